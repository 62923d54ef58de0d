// The block scan's byte work: finding a value in a block of entries as if
// the block were upper-cased, and upper-casing the entries that hold a
// candidate. Each has SIMD forms, chosen once at run time for this CPU, and
// a portable form that gives the same answers everywhere.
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

// Finds a value in a block of entries: byte for byte, or, with foldCase, in
// the block as FoldEntries would leave it, without folding the block.
class ByteSearcher {
 public:
  ByteSearcher(std::string_view value, bool foldCase);

  // The offset of the first occurrence at or after `start` that lies wholly
  // inside the first `size` bytes of `block`; `size` when there is none, or
  // when the value is empty. `block` begins with an entry.
  size_t Find(const uint8_t* block, size_t size, size_t start) const;

 private:
  std::string value_;
  bool foldCase_;
  SearchKernel kernel_;
};

}  // namespace nodesearch
