// The two halves of the block scan that touch every byte: upper-casing a
// block of entries and finding a value in it. Each has a SIMD form, chosen
// once at run time for this CPU, and a portable form that gives the same
// answers everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nodesearch {

enum class SearchKernel { Portable, Sse2, Avx2 };

// Whether this CPU (and this build) can run the kernel.
bool KernelAvailable(SearchKernel kernel);
// The fastest available kernel.
SearchKernel BestKernel();
// The kernel that folds and searches from now on; starts as BestKernel().
// Tests use it to run the same cases on every kernel.
SearchKernel ActiveKernel();
void UseKernel(SearchKernel kernel);
std::string_view KernelName(SearchKernel kernel);

// Upper-cases a to z in `bytes` bytes of whole entries from `from` into
// `to` (which may be `from`); the number fields (zone, net, node, baud)
// keep their stored bytes.
void FoldEntries(const uint8_t* from, uint8_t* to, size_t bytes);

// A fixed run of bytes to find, compared byte for byte.
class ByteSearcher {
 public:
  explicit ByteSearcher(std::string_view value);

  // The offset of the first occurrence at or after `start` that lies wholly
  // inside the first `size` bytes of `text`; `size` when there is none, or
  // when the value is empty.
  size_t Find(const uint8_t* text, size_t size, size_t start) const;

 private:
  std::string value_;
  SearchKernel kernel_;
};

}  // namespace nodesearch
