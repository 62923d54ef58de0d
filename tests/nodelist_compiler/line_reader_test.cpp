#include <gtest/gtest.h>

#include <algorithm>

#include "nodelist_compiler/nodelist_text.h"
#include "nodelist_compiler/tool_support.h"

namespace {

struct Read {
  std::vector<std::string> lines;  // cut as LineReader cuts long ones
  std::vector<size_t> lengths;
  uint16_t crc = 0;
};

Read Whole(std::string_view text) {
  Read read;
  nodelist::LineSplitter lines(nodelist::ListBody(text));
  std::string_view line;
  while (lines.Next(line)) {
    // The test's lines are short, or longer than its buffer of 4096 bytes.
    read.lines.emplace_back(line.substr(0, line.size() > 1000 ? nodelist::kLineLimit + 1 : 1000));
    read.lengths.push_back(line.size());
  }
  read.crc = nodelist::BodyCrc(nodelist::ListBody(text));
  return read;
}

Read InPieces(std::string_view text, size_t piece, size_t buffer, cpu::Kernel kernel) {
  // At most `piece` bytes a read, as a pipe may give them.
  testing_support::PieceSource source(text, {piece});
  nodelist::LineReader reader(source, buffer, kernel);
  Read read;
  EXPECT_TRUE(reader.Start());
  std::string_view line;
  size_t length = 0;
  while (reader.Next(line, length)) {
    read.lines.emplace_back(line);
    read.lengths.push_back(length);
    EXPECT_EQ(reader.lineNumber(), read.lines.size());
  }
  EXPECT_FALSE(reader.failed());
  read.crc = reader.crc();
  return read;
}

// The CRC of the nodelist format, as its definition gives it: one bit at a
// time, polynomial 1021h, from 0.
uint16_t BitwiseCrc(std::string_view bytes) {
  uint16_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<uint16_t>(static_cast<uint8_t>(c) << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

TEST(Crc, AgreesWithTheBitwiseDefinitionAtAnyLengthAndStart) {
  EXPECT_EQ(nodelist::NodelistCrc("123456789"), 0x31C3);  // the standard check value
  std::string bytes;
  for (int i = 0; i < 3000; ++i)
    bytes.push_back(static_cast<char>((i * 167 + 13 + i / 256) & 0xFF));
  // Short runs byte by byte; long ones, folded 64 bytes a step, at every remainder.
  for (size_t start = 0; start < 9; ++start) {
    for (size_t length = 0; start + length <= bytes.size(); length += length < 300 ? 7 : 61) {
      const std::string_view piece = std::string_view(bytes).substr(start, length);
      ASSERT_EQ(nodelist::NodelistCrc(piece), BitwiseCrc(piece)) << start << " " << length;
      // Continued over two parts, split anywhere, as the line reader does.
      const size_t half = length / 3;
      EXPECT_EQ(
          nodelist::UpdateCrc(nodelist::NodelistCrc(piece.substr(0, half)), piece.substr(half)),
          BitwiseCrc(piece));
    }
  }
}

// Fields cut one comma at a time, as the format defines them.
std::vector<std::string> PlainFields(std::string_view line, size_t most) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t comma = line.find(',', start);
    fields.emplace_back(
        line.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos || fields.size() == most) return fields;
    start = comma + 1;
  }
}

// Commas at every place relative to the sixteen-byte steps of the search,
// at the very start and end, next to each other, and bytes above 127; with
// each kernel.
TEST(Fields, CutAtEveryCommaWhereverItFalls) {
  std::vector<std::string> lines = {"", ",", ",,,,,,,,,,", "no comma at all", "\xff,\x80,\x2c\xac"};
  for (size_t at = 0; at < 40; ++at) {
    std::string line(40, 'x');
    line[at] = ',';
    lines.push_back(line);
    line[(at * 7 + 3) % 40] = ',';
    line[(at * 13 + 5) % 40] = ',';
    lines.push_back(line);
  }
  std::string many;
  for (int i = 0; i < 30; ++i) many += std::string(static_cast<size_t>(i % 5), 'y') + ",";
  lines.push_back(many);
  for (const cpu::Kernel kernel : testing_support::AvailableKernels()) {
    SCOPED_TRACE(cpu::KernelName(kernel));
    for (const auto& line : lines) {
      for (size_t most : {1, 2, 7, 100}) {
        std::vector<std::string_view> fields(most);
        const size_t count = nodelist::SplitFields(line, fields.data(), most, kernel);
        EXPECT_EQ(
            std::vector<std::string>(fields.begin(), fields.begin() + static_cast<long>(count)),
            PlainFields(line, most))
            << line << " " << most;
      }
    }
  }
}

// Whatever the pieces a list arrives in and wherever they end (inside a CR
// LF, between the CRs of CR CR LF, inside a line longer than the buffer), the
// lines and the CRC are those of the list read whole, with each kernel.
TEST(LineReader, PiecesGiveTheLinesAndCrcOfTheWholeText) {
  const std::string lines = ";A first line : 12345\r\nZone,1,Z,H,S,P,300\r\n,1,A,H,S,P,9600\r\n";
  const std::string longLine(9000, 'x');
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"CR LF", lines},
      {"LF", ";A first\n,1,A\n,2,B\n"},
      {"lone CR, and CRs at the very end", ";A first\r,1,A\r\r,2,B\r\r"},
      {"CR CR LF", ";A first\r\r\n,1,A\r\r\n,2,B\r\r\n"},
      {"CR CR CR LF", "\r\r\r\n\r\r\r\r\n,1,A"},
      {"mixed, last line without an end", ";A first\r\n,1,A\n,2,B\r,3,C\r\r\n,4,D"},
      {"byte order mark and end-of-file mark", "\xEF\xBB\xBF" + lines + "\x1a,9,junk\r\n"},
      {"lines longer than the buffer, first and later",
       longLine + "\r\n" + lines + longLine + "\r" + longLine + "\r\r\n" + longLine},
      {"empty lines", "\r\n\r\n\n\n"},
      {"nothing", ""},
  };
  for (const auto& [what, text] : texts) {
    const Read whole = Whole(text);
    for (const cpu::Kernel kernel : testing_support::AvailableKernels()) {
      for (size_t piece : {1, 2, 3, 5, 64, 4095, 1 << 20}) {
        SCOPED_TRACE(what + ", pieces of " + std::to_string(piece) + ", " +
                     std::string(cpu::KernelName(kernel)));
        const Read read = InPieces(text, piece, 4096, kernel);
        EXPECT_EQ(read.lines, whole.lines);
        EXPECT_EQ(read.lengths, whole.lengths);
        EXPECT_EQ(read.crc, whole.crc);
      }
    }
  }
}

TEST(LineReader, AFailedReadEndsTheLines) {
  class Failing final : public nodelist::ByteSource {
   public:
    long Read(char* into, size_t room) override {
      if (given_) return -1;
      given_ = true;
      const std::string_view text = ";A first\r\n,1,A\r\n,2,B";
      std::copy_n(text.data(), std::min(room, text.size()), into);
      return static_cast<long>(std::min(room, text.size()));
    }
    const std::string& failure() const override { return failure_; }

   private:
    bool given_ = false;
    std::string failure_ = "cannot read: Input/output error";
  } source;
  nodelist::LineReader reader(source);
  EXPECT_FALSE(reader.Start());
  std::string_view line;
  size_t length = 0;
  std::vector<std::string> lines;
  while (reader.Next(line, length)) lines.emplace_back(line);
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(lines, (std::vector<std::string>{";A first", ",1,A", ",2,B"}));
}

}  // namespace
