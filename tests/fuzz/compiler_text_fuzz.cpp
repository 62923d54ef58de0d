// The compiler's text reader on any bytes, as a list given to it. The same
// bytes read whole and in small pieces (as a pipe gives them), through the
// quick path for ordinary lines or the general path alone, with each kernel
// this CPU has (the portable one among them), must compile to the same
// entries, messages and counts; the line reader with its smallest buffer
// must give the lines and CRC of the list split in memory, and each line's
// fields must be those cut one comma at a time, with each kernel too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nodelist_compiler/nodelist_compiler.h"
#include "nodelist_compiler/nodelist_text.h"

namespace {

// Gives the text in pieces of varying small sizes.
class PieceSource final : public nodelist::ByteSource {
 public:
  explicit PieceSource(std::string_view text) : text_(text) {}
  long Read(char* into, size_t room) override {
    static constexpr size_t kPieces[] = {1, 2, 3, 7, 64, 509};
    const size_t n = std::min({room, kPieces[reads_++ % std::size(kPieces)], text_.size()});
    std::copy_n(text_.data(), n, into);
    text_.remove_prefix(n);
    return static_cast<long>(n);
  }
  const std::string& failure() const override { return failure_; }

 private:
  std::string_view text_;
  size_t reads_ = 0;
  std::string failure_;
};

// The fields of a line cut one comma at a time, as the format defines them.
void CheckFields(std::string_view line, cpu::Kernel kernel) {
  std::string_view fields[7];
  const size_t count = nodelist::SplitFields(line, fields, std::size(fields), kernel);
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t comma = line.find(',', start);
    const std::string_view expected =
        line.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (fields[i] != expected) std::abort();
    if (comma == std::string_view::npos) {
      if (i + 1 != count) std::abort();
      return;
    }
    start = comma + 1;
  }
  if (count != std::size(fields)) std::abort();
}

void CheckLineReader(std::string_view text, cpu::Kernel kernel) {
  PieceSource source(text);
  nodelist::LineReader reader(source, 0, kernel);  // the smallest buffer it takes
  reader.Start();
  nodelist::LineSplitter whole(nodelist::ListBody(text));
  std::string_view line;
  std::string_view expected;
  size_t length = 0;
  while (reader.Next(line, length)) {
    if (!whole.Next(expected) || length != expected.size() || !expected.starts_with(line)) {
      std::abort();
    }
    CheckFields(line, kernel);
  }
  if (whole.Next(expected) || reader.crc() != nodelist::BodyCrc(nodelist::ListBody(text))) {
    std::abort();
  }
}

// Everything a compiler tells of the lists it took.
struct Outcome {
  bool added = false;
  std::string data;
  std::vector<std::string> messages;
  std::map<int, int> entriesPerZone;
  std::vector<int> counts;
  bool operator==(const Outcome&) const = default;
};

Outcome Compile(nodelist::Compiler& compiler, nodelist::ByteSource& source) {
  Outcome outcome;
  outcome.added = compiler.AddList("LIST", source);
  compiler.CheckDuplicates();
  outcome.data = compiler.data();
  outcome.messages = compiler.messages();
  outcome.entriesPerZone = compiler.entriesPerZone();
  outcome.counts = {compiler.linesSkipped(), compiler.pointsSkipped(),
                    compiler.speedsCapped(), compiler.speedsNotNumbers(),
                    compiler.warningCount(), static_cast<int>(compiler.entryCount())};
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nodelist::Compiler general;
  general.UseGeneralPathOnly();
  nodelist::TextSource generalSource(text);
  const Outcome expected = Compile(general, generalSource);

  nodelist::Compiler whole;
  nodelist::TextSource wholeSource(text);
  // In pieces, into the smallest buffer: line ends at its edges.
  nodelist::Compiler pieces;
  pieces.ReadInPiecesOf(0);
  PieceSource piecesSource(text);
  if (Compile(whole, wholeSource) != expected || Compile(pieces, piecesSource) != expected) {
    std::abort();
  }
  for (const cpu::Kernel kernel : cpu::kAllKernels) {
    if (!cpu::KernelAvailable(kernel)) continue;
    for (const bool generalOnly : {false, true}) {
      nodelist::Compiler compiler;
      compiler.UseKernel(kernel);
      if (generalOnly) compiler.UseGeneralPathOnly();
      nodelist::TextSource source(text);
      if (Compile(compiler, source) != expected) std::abort();
    }
    CheckLineReader(text, kernel);
  }
  return 0;
}
