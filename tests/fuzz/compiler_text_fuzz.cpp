// The compiler's text reader on any bytes, as a list given to it. The same
// bytes read whole and in small pieces (as a pipe gives them), through the
// quick path for ordinary lines or the general path alone, with each kernel
// this CPU has (the portable one among them), must compile to the same
// entries, messages and counts; the line reader with its smallest buffer
// must give the lines and CRC of the list split in memory, and each line's
// fields must be those cut one comma at a time, with each kernel too.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "nodelist_compiler/compiler_check.h"
#include "nodelist_compiler/nodelist_compiler.h"
#include "nodelist_compiler/nodelist_text.h"

namespace {

using namespace testing_support;

// Pieces of varying small sizes.
const std::vector<size_t> kPieces = {1, 2, 3, 7, 64, 509};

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
  PieceSource source(text, kPieces);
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

Outcome Compile(nodelist::Compiler& compiler, nodelist::ByteSource& source) {
  Outcome outcome;
  outcome.added = {compiler.AddList("LIST", source)};
  compiler.CheckDuplicates();
  FillOutcome(compiler, outcome);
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
  PieceSource piecesSource(text, kPieces);
  if (Compile(whole, wholeSource) != expected || Compile(pieces, piecesSource) != expected) {
    std::abort();
  }
  for (const cpu::Kernel kernel : AvailableKernels()) {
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
