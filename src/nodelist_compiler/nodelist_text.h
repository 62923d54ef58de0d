// The weekly text format of nodelists and nodediffs as this program reads it:
// line ends, the first line and its CRC, keywords, and what a text holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/cpu/kernel.h"
#include "nodelist_compiler/nodelist_crc.h"
#include "nodelist_compiler/nodelist_input.h"

namespace nodelist {

// The format allows 157 bytes a line and asks readers to take 1024; a longer
// line is not a nodelist line.
inline constexpr size_t kLineLimit = 1024;

// Where a message points: "NAME:LINE".
std::string Place(std::string_view name, size_t line);

// The list proper: no UTF-8 byte order mark in front, nothing from an
// end-of-file mark (Ctrl-Z) on.
std::string_view ListBody(std::string_view text);

// The first CR or LF from `from` on, or `to`.
const char* FindLineEnd(const char* from, const char* to, cpu::Kernel kernel);

// The lines of a text, as views into it. A line ends at LF, CR LF, CR CR LF
// (left by transfers that add a CR) or a lone CR; the last one needs no end.
class LineSplitter {
 public:
  explicit LineSplitter(std::string_view text) : text_(text) {}
  // The next line without its end; false when the text is used up.
  bool Next(std::string_view& line);
  // The number of the line that Next gave last, counted from 1.
  size_t lineNumber() const { return lineNumber_; }

 private:
  std::string_view text_;
  size_t position_ = 0;
  size_t nextLineFeed_ = 0;  // where the next LF lies; searched again only once passed
  bool lineFeedKnown_ = false;
  size_t lineNumber_ = 0;
};

// The lines of a list read piece by piece, as views into a buffer that holds
// one piece at a time, with the CRC of the lines after the first as the first
// line states it. Line ends, the byte order mark and the end-of-file mark are
// those of LineSplitter and ListBody.
class LineReader {
 public:
  static constexpr size_t kBufferSize = 256 * 1024;
  static constexpr size_t kReadSlack = 128;

  explicit LineReader(ByteSource& source, size_t bufferSize = kBufferSize,
                      cpu::Kernel kernel = cpu::BestKernel());
  // Reads the first piece of the list, all of it when it is small. False when
  // reading failed.
  bool Start();
  // The first piece of the body, to judge the list by before its lines.
  std::string_view start() const;
  // The next line without its end; false at the end or when reading failed.
  // A line longer than the buffer comes cut to its first kLineLimit + 1
  // bytes; `length` is always the line's whole length.
  bool Next(std::string_view& line, size_t& length);
  size_t lineNumber() const { return lineNumber_; }
  // The bytes read after the lines given so far (whole lines, then perhaps
  // the start of one), for a caller that cuts lines itself; empty before the
  // first line. Loads may reach up to kReadSlack bytes past its end.
  std::string_view ahead() const;
  // Passes over the first `bytes` of ahead(): `lines` whole lines, each
  // ended by CR LF, which the CRC counts as they stand.
  void Skip(size_t bytes, size_t lines);
  bool failed() const { return failed_; }
  // Whether the last line given had a line end: not when the list stops
  // inside it, at the end of the file or at the end-of-file mark.
  bool lastLineEnded() const { return lastLineEnded_; }
  // The CRC of the lines after the first, each ended by CR LF, once Next has
  // returned false.
  uint16_t crc() const { return crc_; }

 private:
  void Fill();
  void CountCrc(size_t end);
  void MakeRoom(size_t lineEnd);

  ByteSource& source_;
  const cpu::Kernel kernel_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_;
  size_t begin_ = 0;  // the bytes not yet given as lines: begin_ to end_
  size_t end_ = 0;
  size_t searchFrom_ = 0;  // where the search for the next line end goes on
  bool atEnd_ = false;     // no more bytes will come
  bool failed_ = false;
  bool lastLineEnded_ = true;
  size_t lineNumber_ = 0;
  // The CRC runs over whole stretches of lines that end in CR LF, from
  // crcFrom_ on; other line ends are counted as CR LF one by one.
  bool crcCounting_ = false;  // past the first line
  size_t crcFrom_ = 0;
  uint16_t crc_ = 0;
  size_t carried_ = 0;     // bytes of a long line already read past
  std::string longStart_;  // the start of that line
};

// Cuts a line at its commas into at most `most` fields (at least one), the
// last of them ending at the next comma or at the line's end. Gives how many.
size_t SplitFields(std::string_view line, std::string_view* fields, size_t most,
                   cpu::Kernel kernel = cpu::BestKernel());

// The CRC over the lines after the first, each ended by CR LF: what the first
// line of a list states, whatever line ends the file has now.
uint16_t BodyCrc(std::string_view body);

// The number after the last colon of a list's first line, the CRC it states.
std::optional<long> StatedCrc(std::string_view firstLine);

// A CRC as lists state it: five digits.
std::string CrcText(long crc);

// A whole decimal number of at most 9 digits, or nothing.
std::optional<long> ParseNumber(std::string_view text);

// One command line of a nodediff: A (add the lines that follow), C (copy
// lines of the old list) or D (delete them), with its count of lines.
struct DiffCommand {
  char letter = 0;
  long count = 0;
};
std::optional<DiffCommand> ParseDiffCommand(std::string_view line);

// The first field of a nodelist line.
enum class Keyword { Plain, Zone, Region, Host, Hub, Pvt, Hold, Down, Boss, Point, Unknown };
Keyword ParseKeyword(std::string_view field);

// A NUL byte, or many control characters, near the start.
bool LooksBinary(std::string_view text);
// A comment line, then a nodediff command: no nodelist has one there.
bool LooksLikeNodediff(std::string_view body);

// What a text holds, judged from its first lines (a piece of it will do).
ListKind JudgeText(std::string_view text);

}  // namespace nodelist
