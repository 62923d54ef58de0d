// Checks of the nodelist compiler shared by its tests and its fuzz target,
// which has no test framework: a list given in pieces, everything a compiler
// tells of the lists it took, and the kernels this CPU runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cpu/kernel.h"
#include "nodelist_compiler/nodelist_compiler.h"
#include "nodelist_compiler/nodelist_input.h"

namespace testing_support {

// Gives its text in pieces of the sizes given, over and over, as a pipe may;
// when `hinted`, it knows how long the text is.
class PieceSource final : public nodelist::ByteSource {
 public:
  PieceSource(std::string_view text, std::vector<size_t> pieces, bool hinted = false)
      : text_(text), pieces_(std::move(pieces)), size_(hinted ? text.size() : 0) {}
  long Read(char* into, size_t room) override {
    const size_t n = std::min({room, pieces_[reads_++ % pieces_.size()], text_.size()});
    std::copy_n(text_.data(), n, into);
    text_.remove_prefix(n);
    return static_cast<long>(n);
  }
  const std::string& failure() const override { return failure_; }
  size_t sizeHint() const override { return size_; }

 private:
  std::string_view text_;
  std::vector<size_t> pieces_;
  size_t size_;
  size_t reads_ = 0;
  std::string failure_;
};

// Everything a compiler tells of the lists it took.
struct Outcome {
  std::vector<bool> added;
  std::string data;
  std::vector<std::string> messages;
  std::map<int, int> entriesPerZone;
  std::vector<int> counts;
  bool operator==(const Outcome&) const = default;
};

// All but `added`, which the caller knows, from a compiler done with its lists.
inline void FillOutcome(const nodelist::Compiler& compiler, Outcome& outcome) {
  outcome.data = compiler.data();
  outcome.messages = compiler.messages();
  outcome.entriesPerZone = compiler.entriesPerZone();
  outcome.counts = {compiler.linesSkipped(), compiler.pointsSkipped(),
                    compiler.speedsCapped(), compiler.speedsNotNumbers(),
                    compiler.warningCount(), static_cast<int>(compiler.entryCount())};
}

// The kernels this CPU can run, the portable one first.
inline std::vector<cpu::Kernel> AvailableKernels() {
  std::vector<cpu::Kernel> kernels;
  for (const cpu::Kernel kernel : cpu::kAllKernels) {
    if (cpu::KernelAvailable(kernel)) kernels.push_back(kernel);
  }
  return kernels;
}

}  // namespace testing_support
