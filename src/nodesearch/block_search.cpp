#include "nodesearch/block_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/cpu/kernel.h"
#include "nodesearch/nodelist_file.h"

// The scan's SIMD forms come as a pair, for x86-64.
#if defined(PATHMERE_AVX2_KERNEL)
#include <immintrin.h>
#endif

namespace nodesearch {

namespace {

// What folding subtracts from a lower-case letter at each offset of an
// entry: 32, or 0 where a number field keeps its bytes. The pattern runs
// on past one entry so that a vector starting anywhere in an entry can load
// its part of the pattern in one piece.
constexpr size_t kWidest = 32;
constexpr std::array<uint8_t, kEntrySize + kWidest> kFoldBits = [] {
  std::array<uint8_t, kEntrySize + kWidest> bits{};
  for (size_t i = 0; i < bits.size(); ++i) {
    const size_t offset = i % kEntrySize;
    const bool number = (offset >= kZoneOffset && offset < kZoneOffset + kAddressBytes) ||
                        (offset >= kBaudOffset && offset < kBaudOffset + kBaudBytes);
    bits[i] = number ? 0 : 32;
  }
  return bits;
}();

bool IsLower(uint8_t byte) { return static_cast<uint8_t>(byte - 'a') < 26; }

void FoldPortable(const uint8_t* from, uint8_t* to, size_t bytes) {
  for (size_t entry = 0; entry < bytes; entry += kEntrySize) {
    const size_t length = std::min(kEntrySize, bytes - entry);
    for (size_t i = 0; i < length; ++i) {
      const uint8_t byte = from[entry + i];
      to[entry + i] = IsLower(byte) ? static_cast<uint8_t>(byte - kFoldBits[i]) : byte;
    }
  }
}

// What the search looks for. With folding, the filter ORs 20h into the
// text wherever the value holds a capital, which makes A and a alike and
// nothing else; Matches() then applies the fold rule exactly, number fields
// included, so the filter only ever lets through too much.
struct Pattern {
  const uint8_t* value;
  size_t length;
  bool foldCase;
  uint8_t first, last;                // the value's first and last bytes as the filter sees them
  uint8_t firstCaseBit, lastCaseBit;  // 20h where that byte is a capital and folding is on
};

Pattern MakePattern(std::string_view value, bool foldCase) {
  Pattern pattern{
      reinterpret_cast<const uint8_t*>(value.data()), value.size(), foldCase, 0, 0, 0, 0};
  if (value.empty()) return pattern;
  auto caseBit = [&](uint8_t byte) -> uint8_t {
    return foldCase && byte >= 'A' && byte <= 'Z' ? 0x20 : 0;
  };
  const auto first = static_cast<uint8_t>(value.front());
  const auto last = static_cast<uint8_t>(value.back());
  pattern.firstCaseBit = caseBit(first);
  pattern.lastCaseBit = caseBit(last);
  pattern.first = first | pattern.firstCaseBit;
  pattern.last = last | pattern.lastCaseBit;
  return pattern;
}

// Whether the value lies at `at` of the block as the folded block would hold it.
bool Matches(const uint8_t* block, size_t at, const Pattern& pattern) {
  if (!pattern.foldCase) return std::memcmp(block + at, pattern.value, pattern.length) == 0;
  size_t offset = at % kEntrySize;
  for (size_t i = 0; i < pattern.length; ++i) {
    uint8_t byte = block[at + i];
    if (IsLower(byte)) byte = static_cast<uint8_t>(byte - kFoldBits[offset]);
    if (byte != pattern.value[i]) return false;
    if (++offset == kEntrySize) offset = 0;
  }
  return true;
}

// Every kernel returns the first place in [start, size - length] where the
// value lies, or size.

// One place at a time: for the last few places, where no whole word fits.
size_t FindBytewise(const uint8_t* block, size_t size, size_t start, const Pattern& pattern) {
  if (pattern.length > size) return size;
  const size_t lastStart = size - pattern.length;
  for (size_t at = start; at <= lastStart; ++at) {
    if ((block[at] | pattern.firstCaseBit) == pattern.first &&
        (block[at + pattern.length - 1] | pattern.lastCaseBit) == pattern.last &&
        Matches(block, at, pattern)) {
      return at;
    }
  }
  return size;
}

// The vector filter in a 64-bit word: eight places a turn, their first and
// last bytes compared at once. A byte of the two XORs' OR is zero exactly
// where both bytes fit.
constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHighs = 0x8080808080808080;

inline uint64_t LoadWord(const uint8_t* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// 80h in each zero byte of `word` and nothing else; the quicker test
// (word - 1s) & ~word & 80hs is nonzero just when some byte is zero, but
// a borrow can mark a 01h byte above a zero one too.
inline uint64_t ZeroBytes(uint64_t word) {
  return ~(((word & ~kHighs) + ~kHighs) | word | ~kHighs);
}

constexpr size_t kNoMatch = ~size_t{0};

// The places of a word whose byte of `misses` is zero, tested in full.
inline size_t MatchInWord(const uint8_t* block, size_t at, uint64_t misses,
                          const Pattern& pattern) {
  constexpr size_t kWidth = sizeof(uint64_t);
  for (uint64_t hits = ZeroBytes(misses); hits != 0;) {
    // The word's first byte is its lowest on little-endian machines, its highest on big.
    size_t index;
    if constexpr (std::endian::native == std::endian::little) {
      index = static_cast<size_t>(std::countr_zero(hits)) / 8;
      hits &= hits - 1;
    } else {
      index = static_cast<size_t>(std::countl_zero(hits)) / 8;
      hits &= ~(uint64_t{0x80} << (8 * (kWidth - 1 - index)));
    }
    if (Matches(block, at + index, pattern)) return at + index;
  }
  return kNoMatch;
}

// kCaseBits: whether either end of the value is a capital under folding;
// without, the ORs are left out of the hot loop.
template <bool kCaseBits>
size_t FindWords(const uint8_t* block, size_t size, size_t start, const Pattern& pattern) {
  constexpr size_t kWidth = sizeof(uint64_t);
  constexpr size_t kWords = 8;
  const uint64_t first = kOnes * pattern.first;
  const uint64_t last = kOnes * pattern.last;
  const uint64_t firstCase = kOnes * pattern.firstCaseBit;
  const uint64_t lastCase = kOnes * pattern.lastCaseBit;
  const size_t endOffset = pattern.length - 1;
  auto missesAt = [&](size_t at) {
    if constexpr (kCaseBits) {
      return ((LoadWord(block + at) | firstCase) ^ first) |
             ((LoadWord(block + at + endOffset) | lastCase) ^ last);
    } else {
      return (LoadWord(block + at) ^ first) | (LoadWord(block + at + endOffset) ^ last);
    }
  };
  auto maybeZero = [](uint64_t misses) { return (misses - kOnes) & ~misses; };
  size_t at = start;
  // Eight words a turn: one test of the joined quick tests for 64 places.
  for (; at + endOffset + kWords * kWidth <= size; at += kWords * kWidth) {
    uint64_t misses[kWords];
    uint64_t any = 0;
    for (size_t word = 0; word < kWords; ++word) {
      misses[word] = missesAt(at + word * kWidth);
      any |= maybeZero(misses[word]);
    }
    if ((any & kHighs) == 0) continue;
    for (size_t word = 0; word < kWords; ++word) {
      const size_t found = MatchInWord(block, at + word * kWidth, misses[word], pattern);
      if (found != kNoMatch) return found;
    }
  }
  for (; at + endOffset + kWidth <= size; at += kWidth) {
    const size_t found = MatchInWord(block, at, missesAt(at), pattern);
    if (found != kNoMatch) return found;
  }
  return FindBytewise(block, size, at, pattern);
}

size_t FindPortable(const uint8_t* block, size_t size, size_t start, const Pattern& pattern) {
  return pattern.firstCaseBit != 0 || pattern.lastCaseBit != 0
             ? FindWords<true>(block, size, start, pattern)
             : FindWords<false>(block, size, start, pattern);
}

#if defined(PATHMERE_AVX2_KERNEL)

// The vector forms load 16 or 32 bytes at a time with unaligned loads.
// A letter test in signed bytes: byte - 'a' + 128 lands below -128 + 26
// exactly for a to z.

// Folds the 16 bytes at `at`, which lie at `phase` within their entry.
inline void FoldVectorSse2(const uint8_t* from, uint8_t* to, size_t at, size_t phase) {
  const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
  const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kFoldBits.data() + phase));
  const __m128i shifted = _mm_add_epi8(text, _mm_set1_epi8(static_cast<char>(128 - 'a')));
  const __m128i lower = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + 26)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                   _mm_sub_epi8(text, _mm_and_si128(lower, bits)));
}

void FoldSse2(const uint8_t* from, uint8_t* to, size_t bytes) {
  constexpr size_t kWidth = 16;
  if (bytes < kWidth) return FoldPortable(from, to, bytes);
  size_t phase = 0;
  size_t at = 0;
  for (; at + kWidth <= bytes; at += kWidth) {
    FoldVectorSse2(from, to, at, phase);
    phase += kWidth;
    if (phase >= kEntrySize) phase -= kEntrySize;
  }
  // The last vector overlaps bytes already folded; folding twice changes nothing.
  if (at < bytes) FoldVectorSse2(from, to, bytes - kWidth, (bytes - kWidth) % kEntrySize);
}

__attribute__((target("avx2"))) inline void FoldVectorAvx2(const uint8_t* from, uint8_t* to,
                                                           size_t at, size_t phase) {
  const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at));
  const __m256i bits =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFoldBits.data() + phase));
  const __m256i shifted = _mm256_add_epi8(text, _mm256_set1_epi8(static_cast<char>(128 - 'a')));
  const __m256i lower = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 26)), shifted);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at),
                      _mm256_sub_epi8(text, _mm256_and_si256(lower, bits)));
}

__attribute__((target("avx2"))) void FoldAvx2(const uint8_t* from, uint8_t* to, size_t bytes) {
  constexpr size_t kWidth = 32;
  if (bytes < kWidth) return FoldSse2(from, to, bytes);
  size_t phase = 0;
  size_t at = 0;
  for (; at + kWidth <= bytes; at += kWidth) {
    FoldVectorAvx2(from, to, at, phase);
    phase += kWidth;
    if (phase >= kEntrySize) phase -= kEntrySize;
  }
  if (at < bytes) FoldVectorAvx2(from, to, bytes - kWidth, (bytes - kWidth) % kEntrySize);
}

// Candidate places are where the value's first and last bytes both sit at
// the right distance; only those are compared in full.

size_t FindSse2(const uint8_t* block, size_t size, size_t start, const Pattern& pattern) {
  constexpr size_t kWidth = 16;
  const __m128i first = _mm_set1_epi8(static_cast<char>(pattern.first));
  const __m128i last = _mm_set1_epi8(static_cast<char>(pattern.last));
  const __m128i firstCase = _mm_set1_epi8(static_cast<char>(pattern.firstCaseBit));
  const __m128i lastCase = _mm_set1_epi8(static_cast<char>(pattern.lastCaseBit));
  const size_t endOffset = pattern.length - 1;
  size_t at = start;
  for (; at + endOffset + kWidth <= size; at += kWidth) {
    const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
    const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at + endOffset));
    auto hits = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(starts, firstCase), first),
                                        _mm_cmpeq_epi8(_mm_or_si128(ends, lastCase), last))));
    for (; hits != 0; hits &= hits - 1) {
      const size_t candidate = at + static_cast<size_t>(std::countr_zero(hits));
      if (Matches(block, candidate, pattern)) return candidate;
    }
  }
  return FindPortable(block, size, at, pattern);
}

__attribute__((target("avx2"))) inline uint32_t HitsAvx2(const uint8_t* at, size_t endOffset,
                                                         __m256i first, __m256i last,
                                                         __m256i firstCase, __m256i lastCase) {
  const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i ends = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + endOffset));
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(starts, firstCase), first),
                       _mm256_cmpeq_epi8(_mm256_or_si256(ends, lastCase), last))));
}

__attribute__((target("avx2"))) size_t FindAvx2(const uint8_t* block, size_t size, size_t start,
                                                const Pattern& pattern) {
  constexpr size_t kWidth = 32;
  const __m256i first = _mm256_set1_epi8(static_cast<char>(pattern.first));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(pattern.last));
  const __m256i firstCase = _mm256_set1_epi8(static_cast<char>(pattern.firstCaseBit));
  const __m256i lastCase = _mm256_set1_epi8(static_cast<char>(pattern.lastCaseBit));
  const size_t endOffset = pattern.length - 1;
  size_t at = start;
  // Two vectors a turn: one test of the joined hits for 64 places.
  for (; at + endOffset + 2 * kWidth <= size; at += 2 * kWidth) {
    uint64_t hits = HitsAvx2(block + at, endOffset, first, last, firstCase, lastCase) |
                    static_cast<uint64_t>(
                        HitsAvx2(block + at + kWidth, endOffset, first, last, firstCase, lastCase))
                        << kWidth;
    for (; hits != 0; hits &= hits - 1) {
      const size_t candidate = at + static_cast<size_t>(std::countr_zero(hits));
      if (Matches(block, candidate, pattern)) return candidate;
    }
  }
  return FindSse2(block, size, at, pattern);
}

#endif  // PATHMERE_AVX2_KERNEL

cpu::Kernel& Active() {
  static cpu::Kernel kernel = cpu::BestKernel();
  return kernel;
}

}  // namespace

cpu::Kernel ActiveKernel() { return Active(); }

void UseKernel(cpu::Kernel kernel) {
  Active() = cpu::KernelAvailable(kernel) ? kernel : cpu::BestKernel();
}

void FoldEntries(const uint8_t* from, uint8_t* to, size_t bytes) {
  switch (Active()) {
#if defined(PATHMERE_AVX2_KERNEL)
    case cpu::Kernel::Avx2:
      return FoldAvx2(from, to, bytes);
    case cpu::Kernel::Sse2:
      return FoldSse2(from, to, bytes);
#endif
    default:
      return FoldPortable(from, to, bytes);
  }
}

ByteSearcher::ByteSearcher(std::string_view value, bool foldCase)
    : value_(value), foldCase_(foldCase), kernel_(Active()) {}

size_t ByteSearcher::Find(const uint8_t* block, size_t size, size_t start) const {
  if (start >= size || value_.empty()) return size;
  const Pattern pattern = MakePattern(value_, foldCase_);
  switch (kernel_) {
#if defined(PATHMERE_AVX2_KERNEL)
    case cpu::Kernel::Avx2:
      return FindAvx2(block, size, start, pattern);
    case cpu::Kernel::Sse2:
      return FindSse2(block, size, start, pattern);
#endif
    default:
      return FindPortable(block, size, start, pattern);
  }
}

}  // namespace nodesearch
