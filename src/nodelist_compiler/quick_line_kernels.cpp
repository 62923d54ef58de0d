#include "nodelist_compiler/quick_line_kernels.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(PATHMERE_SSE2_KERNEL)
#include <emmintrin.h>
#endif
#if defined(PATHMERE_AVX2_KERNEL)
#include <immintrin.h>
// 32-byte vectors and single instructions for the lowest set bit.
#define PATHMERE_WIDE __attribute__((target("avx2,bmi")))
#endif

namespace nodelist {

namespace {

// The text areas of an entry and the unused bytes between them and after
// the last (NUL) make one run of 112 bytes clear of the numbers, where a '_'
// can only be text: a fixed loop the compiler turns into seven vector steps.
constexpr size_t kTextRun = 112;
static_assert(kNameOffset > kNodeOffset + 1 && kNameOffset + kTextRun <= kBaudOffset &&
              kPhoneOffset + kPhoneLength <= kNameOffset + kTextRun);

inline bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127;
}

// The NULs that pad the areas of `fields` and lie between them: as many
// bytes of the text run that are no field's.
size_t Padding(const EntryFields& fields) {
  return kTextRun - std::min(fields.name.size(), kNameLength) -
         std::min(fields.location.size(), kLocationLength) -
         std::min(fields.phone.size(), kPhoneLength);
}

// The text run then holds more control bytes than its padding.
bool HasControlsPortable(const char* entry, const EntryFields& fields) {
  const char* const text = entry + kNameOffset;
  size_t controls = 0;
  for (size_t i = 0; i < kTextRun; ++i) controls += IsControl(text[i]) ? 1 : 0;
  return controls > Padding(fields);
}

bool PutEntryPortable(char* entry, const EntryFields& fields) {
  EncodeEntry(fields, entry);
  SpacesForUnderscores(entry);
  return HasControlsPortable(entry, fields);
}

bool CutLinePortable(const char* line, const char* limit, LineCut& cut) {
  const size_t most = std::min<size_t>(kQuickLineLimit, static_cast<size_t>(limit - line));
  size_t count = 0;
  for (cut.end = 0; cut.end < most && line[cut.end] != '\r' && line[cut.end] != '\n'; ++cut.end) {
    if (line[cut.end] == ',' && count < std::size(cut.comma)) cut.comma[count++] = cut.end;
  }
  for (; count < std::size(cut.comma); ++count) cut.comma[count] = kQuickLineLimit;
  return cut.end + 1 < most && line[cut.end] == '\r' && line[cut.end + 1] == '\n';
}

#if defined(PATHMERE_SSE2_KERNEL)
// The vector kernels store an entry as a word of the numbers before the
// name, the three areas, and a word of the last bytes, the speed among them.
constexpr size_t kTailOffset = kEntrySize - sizeof(uint64_t);
// What PutArea stores of an area: its bytes, then NULs up to a multiple of 16.
constexpr size_t Stored(size_t area) { return (area + 15) / 16 * 16; }
// The stores of each area run into the next, which is stored after it, and
// the last into the tail: together they cover all 125 bytes and none past them.
static_assert(kNodeOffset + 2 <= kNameOffset && kNameOffset == sizeof(uint64_t) &&
              kNameOffset + Stored(kNameLength) >= kLocationOffset &&
              kLocationOffset + Stored(kLocationLength) >= kPhoneOffset &&
              kPhoneOffset + Stored(kPhoneLength) >= kTailOffset &&
              kPhoneOffset + Stored(kPhoneLength) <= kEntrySize && kBaudOffset >= kTailOffset &&
              kBaudOffset + 2 <= kEntrySize);

inline uint64_t Bits(int16_t number) { return uint64_t{static_cast<uint16_t>(number)}; }

// Little-endian, as every processor with SSE2 is.
inline uint64_t HeadWord(const EntryFields& fields) {
  return Bits(fields.zone) << (8 * kZoneOffset) | Bits(fields.net) << (8 * kNetOffset) |
         Bits(fields.node) << (8 * kNodeOffset);
}

inline uint64_t TailWord(const EntryFields& fields) {
  return Bits(fields.baud) << (8 * (kBaudOffset - kTailOffset));
}

// A bit for each of 64 bytes that ends a line, and one for each comma.
inline void FindInSixtyFour(const char* bytes, uint64_t& ends, uint64_t& commas) {
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i comma = _mm_set1_epi8(',');
  const auto sixteen = [&](unsigned i, uint64_t& end, uint64_t& found) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    end = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, carriageReturn), _mm_cmpeq_epi8(v, lineFeed))));
    found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
  };
  uint64_t end[4];
  uint64_t found[4];
  sixteen(0, end[0], found[0]);
  sixteen(1, end[1], found[1]);
  sixteen(2, end[2], found[2]);
  sixteen(3, end[3], found[3]);
  ends = end[0] | end[1] << 16 | end[2] << 32 | end[3] << 48;
  commas = found[0] | found[1] << 16 | found[2] << 32 | found[3] << 48;
}

// Cuts a line from the masks of its window. Plain arithmetic, no branch on
// where a comma falls; countr_zero gives 64 for none, and a comma that is
// not there stands at kWindow.
[[gnu::always_inline]] inline bool CutFromMasks(const char* line, size_t most, uint64_t endsLow,
                                                uint64_t commasLow, uint64_t endsHigh,
                                                uint64_t commasHigh, LineCut& cut) {
  // Only the commas before the end count.
  const bool endLow = endsLow != 0;
  const size_t end = endLow ? static_cast<size_t>(std::countr_zero(endsLow))
                            : 64 + static_cast<size_t>(std::countr_zero(endsHigh));
  uint64_t low = commasLow & (endLow ? (uint64_t{1} << end) - 1 : ~uint64_t{0});
  uint64_t high =
      endLow ? 0 : commasHigh & (end < kWindow ? (uint64_t{1} << (end - 64)) - 1 : ~uint64_t{0});
  // One comma after another from the two halves.
#pragma GCC unroll 7
  for (size_t& comma : cut.comma) {
    const uint64_t lowDone = low == 0;
    const auto inLow = static_cast<size_t>(std::countr_zero(low));
    const auto inHigh = 64 + static_cast<size_t>(std::countr_zero(high));
    high &= high - lowDone;
    low &= low - 1;
    comma = inLow + ((inHigh - inLow) & (0 - lowDone));
  }
  // A longer line needs all seven commas in the window, then only its end.
  if (end < kWindow) {
    cut.end = end;
  } else if (cut.comma[6] < kWindow) {
    cut.end =
        static_cast<size_t>(FindLineEnd(line + kWindow, line + most, cpu::Kernel::Sse2) - line);
  } else {
    cut.end = most;
  }
  return cut.end + 1 < most && line[cut.end] == '\r' && line[cut.end + 1] == '\n';
}

bool CutLineSse2(const char* line, const char* limit, LineCut& cut) {
  const size_t most = std::min<size_t>(kQuickLineLimit, static_cast<size_t>(limit - line));
  uint64_t endsLow = 0;
  uint64_t commasLow = 0;
  uint64_t endsHigh = 0;
  uint64_t commasHigh = 0;
  FindInSixtyFour(line, endsLow, commasLow);
  FindInSixtyFour(line + 64, endsHigh, commasHigh);
  return CutFromMasks(line, most, endsLow, commasLow, endsHigh, commasHigh, cut);
}

// From kKept + 48 - kept on, 0xFF for each byte of a field that is kept.
constexpr auto kKept = [] {
  std::array<char, 96> masks{};
  for (size_t i = 0; i < 48; ++i) masks[i] = '\xFF';
  return masks;
}();

// 0xFF for each byte of `bytes` that is a control byte (IsControl).
[[gnu::always_inline]] inline __m128i Controls(__m128i bytes) {
  const __m128i highest = _mm_set1_epi8(31);
  return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highest), bytes),
                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(127)));
}

bool HasControlsSse2(const char* entry, const EntryFields& fields) {
  // Counted in each byte lane (each 0xFF taken away adds one), then summed.
  static_assert(kTextRun % 16 == 0);
  const char* const text = entry + kNameOffset;
  __m128i counts = _mm_setzero_si128();
  for (size_t i = 0; i < kTextRun; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    counts = _mm_sub_epi8(counts, Controls(bytes));
  }
  const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  const auto controls = static_cast<size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  return controls > Padding(fields);
}

// A text area of `area` bytes (20 or 40) from `field`, underscores as blanks
// and NUL after the text; the stores go on with NULs up to a multiple of 16.
// The control bytes among those kept are added to `controls`. The loads may
// read up to 47 bytes past the field's start.
[[gnu::always_inline]] inline void PutArea(char* at, const char* field, size_t length, size_t area,
                                           __m128i& controls) {
  const __m128i underscores = _mm_set1_epi8('_');
  const __m128i toBlank = _mm_set1_epi8('_' ^ ' ');
  const char* const keep = kKept.data() + 48 - std::min(length, area);
  for (size_t i = 0; i < area; i += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + i));
    const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + i));
    controls = _mm_or_si128(controls, _mm_and_si128(Controls(bytes), kept));
    bytes = _mm_xor_si128(bytes, _mm_and_si128(_mm_cmpeq_epi8(bytes, underscores), toBlank));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), _mm_and_si128(bytes, kept));
  }
}

bool PutEntrySse2(char* entry, const EntryFields& fields) {
  const uint64_t head = HeadWord(fields);
  const uint64_t tail = TailWord(fields);
  __m128i controls = _mm_setzero_si128();
  std::memcpy(entry, &head, sizeof head);
  PutArea(entry + kNameOffset, fields.name.data(), fields.name.size(), kNameLength, controls);
  PutArea(entry + kLocationOffset, fields.location.data(), fields.location.size(), kLocationLength,
          controls);
  PutArea(entry + kPhoneOffset, fields.phone.data(), fields.phone.size(), kPhoneLength, controls);
  std::memcpy(entry + kTailOffset, &tail, sizeof tail);
  return _mm_movemask_epi8(controls) != 0;
}
#endif  // PATHMERE_SSE2_KERNEL

#if defined(PATHMERE_AVX2_KERNEL)
// A bit for each of 32 bytes that ends a line, and one for each comma.
[[gnu::always_inline]] PATHMERE_WIDE inline void FindInThirtyTwo(const char* bytes, uint64_t& ends,
                                                                 uint64_t& commas) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  ends = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
      _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')))));
  commas = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(','))));
}

PATHMERE_WIDE bool CutLineAvx2(const char* line, const char* limit, LineCut& cut) {
  const size_t most = std::min<size_t>(kQuickLineLimit, static_cast<size_t>(limit - line));
  uint64_t ends[4];
  uint64_t commas[4];
  FindInThirtyTwo(line, ends[0], commas[0]);
  FindInThirtyTwo(line + 32, ends[1], commas[1]);
  FindInThirtyTwo(line + 64, ends[2], commas[2]);
  FindInThirtyTwo(line + 96, ends[3], commas[3]);
  return CutFromMasks(line, most, ends[0] | ends[1] << 32, commas[0] | commas[1] << 32,
                      ends[2] | ends[3] << 32, commas[2] | commas[3] << 32, cut);
}

// The first 32 bytes of an area of `area` bytes, as PutArea makes them.
[[gnu::always_inline]] PATHMERE_WIDE inline void PutThirtyTwo(char* at, std::string_view field,
                                                              size_t area, __m256i& controls) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(field.data()));
  const __m256i kept = _mm256_loadu_si256(
      reinterpret_cast<const __m256i*>(kKept.data() + 48 - std::min(field.size(), area)));
  const __m256i isControl =
      _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(31)), bytes),
                      _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(127)));
  controls = _mm256_or_si256(controls, _mm256_and_si256(isControl, kept));
  const __m256i blanks = _mm256_and_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('_')),
                                          _mm256_set1_epi8('_' ^ ' '));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                      _mm256_and_si256(_mm256_xor_si256(bytes, blanks), kept));
}

// PutEntrySse2 with 32-byte vectors where an area takes them: the name
// whole, the 40-byte areas in 32 bytes and then 16.
PATHMERE_WIDE bool PutEntryAvx2(char* entry, const EntryFields& fields) {
  static_assert(Stored(kNameLength) == 32 && Stored(kLocationLength) == 32 + 16 &&
                Stored(kPhoneLength) == 32 + 16);
  const uint64_t head = HeadWord(fields);
  const uint64_t tail = TailWord(fields);
  const auto rest = [](std::string_view field) { return std::max<size_t>(field.size(), 32) - 32; };
  __m256i controls = _mm256_setzero_si256();
  __m128i moreControls = _mm_setzero_si128();
  std::memcpy(entry, &head, sizeof head);
  PutThirtyTwo(entry + kNameOffset, fields.name, kNameLength, controls);
  PutThirtyTwo(entry + kLocationOffset, fields.location, kLocationLength, controls);
  PutArea(entry + kLocationOffset + 32, fields.location.data() + 32, rest(fields.location),
          kLocationLength - 32, moreControls);
  PutThirtyTwo(entry + kPhoneOffset, fields.phone, kPhoneLength, controls);
  PutArea(entry + kPhoneOffset + 32, fields.phone.data() + 32, rest(fields.phone),
          kPhoneLength - 32, moreControls);
  std::memcpy(entry + kTailOffset, &tail, sizeof tail);
  return !_mm256_testz_si256(controls, controls) || _mm_movemask_epi8(moreControls) != 0;
}
#endif  // PATHMERE_AVX2_KERNEL

}  // namespace

const QuickLineKernel& QuickLineKernelFor(cpu::Kernel kernel) {
  static constexpr QuickLineKernel kPortable = {CutLinePortable, PutEntryPortable, false};
  switch (kernel) {
#if defined(PATHMERE_AVX2_KERNEL)
    case cpu::Kernel::Avx2: {
      // Only on x86-64, which is little-endian.
      static constexpr QuickLineKernel kAvx2 = {CutLineAvx2, PutEntryAvx2, true};
      return kAvx2;
    }
#endif
#if defined(PATHMERE_SSE2_KERNEL)
    case cpu::Kernel::Sse2: {
      static constexpr QuickLineKernel kSse2 = {CutLineSse2, PutEntrySse2, true};
      return kSse2;
    }
#endif
    default:
      return kPortable;
  }
}

void SpacesForUnderscores(char* entry) {
  char* const text = entry + kNameOffset;
  for (size_t i = 0; i < kTextRun; ++i) text[i] = text[i] == '_' ? ' ' : text[i];
}

bool HasControls(cpu::Kernel kernel, const char* entry, const EntryFields& fields) {
#if defined(PATHMERE_SSE2_KERNEL)
  if (kernel != cpu::Kernel::Portable) return HasControlsSse2(entry, fields);
#else
  (void)kernel;
#endif
  return HasControlsPortable(entry, fields);
}

int BlankControls(char* entry, const EntryFields& fields) {
  int blanked = 0;
  const auto area = [&](size_t offset, size_t length, std::string_view field) {
    char* const text = entry + offset;
    for (size_t i = 0; i < std::min(field.size(), length); ++i) {
      if (IsControl(text[i])) {
        text[i] = ' ';
        ++blanked;
      }
    }
  };
  area(kNameOffset, kNameLength, fields.name);
  area(kLocationOffset, kLocationLength, fields.location);
  area(kPhoneOffset, kPhoneLength, fields.phone);
  return blanked;
}

}  // namespace nodelist
