#include "nodesearch/block_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "nodesearch/nodelist_file.h"

#if defined(__x86_64__) || defined(_M_X64)
#define PATHMERE_X86_64 1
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
    const bool number = (offset >= kZoneOffset && offset < kNodeOffset + 2) ||
                        offset == kBaudOffset || offset == kBaudOffset + 1;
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

// Scans with memchr for the first byte, then compares the rest.
size_t FindPortable(const uint8_t* text, size_t size, const uint8_t* value, size_t length) {
  if (length == 0 || length > size) return size;
  const uint8_t* const lastStart = text + (size - length);
  for (const uint8_t* at = text; at <= lastStart; ++at) {
    at = static_cast<const uint8_t*>(
        std::memchr(at, value[0], static_cast<size_t>(lastStart - at) + 1));
    if (at == nullptr) break;
    if (std::memcmp(at + 1, value + 1, length - 1) == 0) return static_cast<size_t>(at - text);
  }
  return size;
}

#ifdef PATHMERE_X86_64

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

size_t FindSse2(const uint8_t* text, size_t size, const uint8_t* value, size_t length) {
  constexpr size_t kWidth = 16;
  if (length == 0 || length > size) return size;
  const __m128i first = _mm_set1_epi8(static_cast<char>(value[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(value[length - 1]));
  size_t at = 0;
  for (; at + length - 1 + kWidth <= size; at += kWidth) {
    const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + length - 1));
    auto hits = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(starts, first), _mm_cmpeq_epi8(ends, last))));
    while (hits != 0) {
      const size_t candidate = at + static_cast<size_t>(std::countr_zero(hits));
      if (length <= 2 || std::memcmp(text + candidate + 1, value + 1, length - 2) == 0) {
        return candidate;
      }
      hits &= hits - 1;
    }
  }
  return at + FindPortable(text + at, size - at, value, length);
}

__attribute__((target("avx2"))) size_t FindAvx2(const uint8_t* text, size_t size,
                                                const uint8_t* value, size_t length) {
  constexpr size_t kWidth = 32;
  if (length == 0 || length > size) return size;
  const __m256i first = _mm256_set1_epi8(static_cast<char>(value[0]));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(value[length - 1]));
  size_t at = 0;
  for (; at + length - 1 + kWidth <= size; at += kWidth) {
    const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
    const __m256i ends =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + length - 1));
    auto hits = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(starts, first), _mm256_cmpeq_epi8(ends, last))));
    while (hits != 0) {
      const size_t candidate = at + static_cast<size_t>(std::countr_zero(hits));
      if (length <= 2 || std::memcmp(text + candidate + 1, value + 1, length - 2) == 0) {
        return candidate;
      }
      hits &= hits - 1;
    }
  }
  return at + FindSse2(text + at, size - at, value, length);
}

#endif  // PATHMERE_X86_64

SearchKernel& Active() {
  static SearchKernel kernel = BestKernel();
  return kernel;
}

}  // namespace

bool KernelAvailable(SearchKernel kernel) {
  switch (kernel) {
    case SearchKernel::Portable:
      return true;
#ifdef PATHMERE_X86_64
    case SearchKernel::Sse2:
      return true;
    case SearchKernel::Avx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
    case SearchKernel::Sse2:
    case SearchKernel::Avx2:
      return false;
#endif
  }
  return false;
}

SearchKernel BestKernel() {
  for (SearchKernel kernel : {SearchKernel::Avx2, SearchKernel::Sse2}) {
    if (KernelAvailable(kernel)) return kernel;
  }
  return SearchKernel::Portable;
}

SearchKernel ActiveKernel() { return Active(); }

void UseKernel(SearchKernel kernel) { Active() = KernelAvailable(kernel) ? kernel : BestKernel(); }

std::string_view KernelName(SearchKernel kernel) {
  switch (kernel) {
    case SearchKernel::Portable:
      return "Portable";
    case SearchKernel::Sse2:
      return "Sse2";
    case SearchKernel::Avx2:
      return "Avx2";
  }
  return "";
}

void FoldEntries(const uint8_t* from, uint8_t* to, size_t bytes) {
  switch (Active()) {
#ifdef PATHMERE_X86_64
    case SearchKernel::Avx2:
      return FoldAvx2(from, to, bytes);
    case SearchKernel::Sse2:
      return FoldSse2(from, to, bytes);
#endif
    default:
      return FoldPortable(from, to, bytes);
  }
}

ByteSearcher::ByteSearcher(std::string_view value) : value_(value), kernel_(Active()) {}

size_t ByteSearcher::Find(const uint8_t* text, size_t size, size_t start) const {
  if (start >= size || value_.empty()) return size;
  const auto* value = reinterpret_cast<const uint8_t*>(value_.data());
  const uint8_t* from = text + start;
  const size_t rest = size - start;
  switch (kernel_) {
#ifdef PATHMERE_X86_64
    case SearchKernel::Avx2:
      return start + FindAvx2(from, rest, value, value_.size());
    case SearchKernel::Sse2:
      return start + FindSse2(from, rest, value, value_.size());
#endif
    default:
      return start + FindPortable(from, rest, value, value_.size());
  }
}

}  // namespace nodesearch
