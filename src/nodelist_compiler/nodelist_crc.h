// The CRC-16 that a nodelist's first line states for the lines after it.
#pragma once

#include <cstdint>
#include <string_view>

namespace nodelist {

// The CRC-16 of nodelists (polynomial 1021h), continued from `crc` over `bytes`.
uint16_t UpdateCrc(uint16_t crc, std::string_view bytes);
// The CRC-16 of `bytes` from the start value 0.
inline uint16_t NodelistCrc(std::string_view bytes) { return UpdateCrc(0, bytes); }

}  // namespace nodelist
