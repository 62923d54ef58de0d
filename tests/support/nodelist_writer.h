// Writes nodelist data files entry by entry, for test fixtures.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

struct Entry {
  int16_t zone = 1;
  int16_t net = 240;
  int16_t node = 1;
  std::string name;
  std::string location;
  std::string phone;
  int16_t baud = 9600;
};

// The 125 bytes of one entry; text areas padded with NUL, cut to size.
std::string EntryBytes(const Entry& entry);

}  // namespace testing_support
