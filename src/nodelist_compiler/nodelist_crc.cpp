#include "nodelist_compiler/nodelist_crc.h"

#include <array>
#include <cstddef>

// Carry-less multiplication folds the CRC over long runs; it needs a check at
// run time, since not every x86-64 processor has it.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nodelist {

namespace {

// The CRC sixteen bytes a step: table k holds the CRC of a byte followed by
// k zero bytes, so the sixteen lookups of a step do not wait on each other.
constexpr auto kCrcTables = [] {
  std::array<std::array<uint16_t, 256>, 16> tables{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    auto crc = static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    tables[0][byte] = crc;
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      const uint16_t before = tables[k - 1][byte];
      tables[k][byte] = static_cast<uint16_t>((before << 8) ^ tables[0][before >> 8]);
    }
  }
  return tables;
}();

// The CRC by the tables, continued from `crc`.
uint16_t TableCrc(uint16_t crc, const uint8_t* byte, size_t left) {
  const auto& t = kCrcTables;
  for (; left >= 16; byte += 16, left -= 16) {
    crc = static_cast<uint16_t>(t[15][(crc >> 8) ^ byte[0]] ^ t[14][(crc & 0xFF) ^ byte[1]] ^
                                t[13][byte[2]] ^ t[12][byte[3]] ^ t[11][byte[4]] ^ t[10][byte[5]] ^
                                t[9][byte[6]] ^ t[8][byte[7]] ^ t[7][byte[8]] ^ t[6][byte[9]] ^
                                t[5][byte[10]] ^ t[4][byte[11]] ^ t[3][byte[12]] ^ t[2][byte[13]] ^
                                t[1][byte[14]] ^ t[0][byte[15]]);
  }
  for (; left > 0; ++byte, --left) {
    crc = static_cast<uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ *byte]);
  }
  return crc;
}

#if defined(__x86_64__)
// x^power modulo the CRC's polynomial.
constexpr uint64_t PowerModulo(unsigned power) {
  uint32_t rest = 1;
  for (unsigned i = 0; i < power; ++i) {
    rest <<= 1;
    if (rest & 0x10000) rest ^= 0x11021;
  }
  return rest;
}

constexpr size_t kFoldedFrom = 256;  // bytes; shorter runs are quicker by the tables

#define PATHMERE_FOLDING __attribute__((target("pclmul,ssse3")))

// Sixteen bytes as a polynomial of degree below 128, the first byte highest.
PATHMERE_FOLDING inline __m128i FoldedBlock(const uint8_t* bytes) {
  const __m128i reversed = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), reversed);
}

// `state` times x^(distance) plus `next`, reduced to 128 bits but not below:
// `powers` holds x^(distance + 64) and x^(distance) modulo the polynomial.
PATHMERE_FOLDING inline __m128i Fold(__m128i state, __m128i powers, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(state, powers, 0x11),
                                     _mm_clmulepi64_si128(state, powers, 0x00)),
                       next);
}

// The CRC of a long run: four lanes of sixteen bytes folded with carry-less
// multiplication, 64 bytes a step, into sixteen bytes of the same remainder,
// whose CRC the tables then take with the bytes left over.
PATHMERE_FOLDING uint16_t FoldedCrc(uint16_t crc, const uint8_t* byte, size_t left) {
  const __m128i byOne = _mm_set_epi64x(PowerModulo(192), PowerModulo(128));
  const __m128i byFour = _mm_set_epi64x(PowerModulo(576), PowerModulo(512));
  // The CRC so far counts as if it stood over the first two bytes.
  __m128i lane0 =
      _mm_xor_si128(FoldedBlock(byte), _mm_set_epi16(static_cast<short>(crc), 0, 0, 0, 0, 0, 0, 0));
  __m128i lane1 = FoldedBlock(byte + 16);
  __m128i lane2 = FoldedBlock(byte + 32);
  __m128i lane3 = FoldedBlock(byte + 48);
  byte += 64;
  left -= 64;
  for (; left >= 64; byte += 64, left -= 64) {
    lane0 = Fold(lane0, byFour, FoldedBlock(byte));
    lane1 = Fold(lane1, byFour, FoldedBlock(byte + 16));
    lane2 = Fold(lane2, byFour, FoldedBlock(byte + 32));
    lane3 = Fold(lane3, byFour, FoldedBlock(byte + 48));
  }
  __m128i state = Fold(Fold(Fold(lane0, byOne, lane1), byOne, lane2), byOne, lane3);
  for (; left >= 16; byte += 16, left -= 16) state = Fold(state, byOne, FoldedBlock(byte));
  alignas(16) uint8_t folded[16];
  const __m128i reversed = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(state, reversed));
  return TableCrc(TableCrc(0, folded, sizeof folded), byte, left);
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return can;
}
#endif

}  // namespace

uint16_t UpdateCrc(uint16_t crc, std::string_view bytes) {
  const auto* byte = reinterpret_cast<const uint8_t*>(bytes.data());
#if defined(__x86_64__)
  if (bytes.size() >= kFoldedFrom && CanFold()) return FoldedCrc(crc, byte, bytes.size());
#endif
  return TableCrc(crc, byte, bytes.size());
}

}  // namespace nodelist
