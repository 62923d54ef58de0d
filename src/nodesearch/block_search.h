// The block scan's byte work: finding a value in a block of entries as if
// the block were upper-cased, and upper-casing the entries that hold a
// candidate. Each has SIMD forms and a portable form that gives the same
// answers everywhere, one of them chosen as cpu/kernel.h chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/cpu/kernel.h"

namespace nodesearch {

// The kernel that folds and searches from now on; starts as the CPU's best.
// Tests use it to run the same cases on every kernel.
cpu::Kernel ActiveKernel();
void UseKernel(cpu::Kernel kernel);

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
  cpu::Kernel kernel_;
};

}  // namespace nodesearch
