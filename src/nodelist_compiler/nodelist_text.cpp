#include "nodelist_compiler/nodelist_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>

#include "common/text/ascii.h"

// The searches sixteen bytes a step, for the Sse2 and Avx2 kernels.
#if defined(PATHMERE_SSE2_KERNEL)
#include <emmintrin.h>
#endif

namespace nodelist {

namespace {

bool EqualsIgnoringCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text::UpperAscii(text[i]) != upper[i]) return false;
  }
  return true;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A data line of the nodelist format: a keyword, then a node number (or for
// Boss, an address).
bool IsNodelistLine(std::string_view line) {
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) return false;
  const Keyword keyword = ParseKeyword(line.substr(0, comma));
  if (keyword == Keyword::Unknown) return false;
  std::string_view second = line.substr(comma + 1);
  second = second.substr(0, second.find(','));
  if (keyword == Keyword::Boss) return second.find(':') != std::string_view::npos;
  return ParseNumber(second).has_value();
}

}  // namespace

std::string Place(std::string_view name, size_t line) {
  return std::string(name) + ":" + std::to_string(line);
}

std::string_view ListBody(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text.substr(0, text.find('\x1a'));
}

bool LineSplitter::Next(std::string_view& line) {
  if (position_ >= text_.size()) return false;
  if (!lineFeedKnown_ || nextLineFeed_ < position_) {
    const void* found = std::memchr(text_.data() + position_, '\n', text_.size() - position_);
    nextLineFeed_ =
        found ? static_cast<size_t>(static_cast<const char*>(found) - text_.data()) : text_.size();
    lineFeedKnown_ = true;
  }
  const char* start = text_.data() + position_;
  const size_t span = nextLineFeed_ - position_;
  const void* carriageReturn = std::memchr(start, '\r', span);
  ++lineNumber_;
  if (!carriageReturn) {
    line = text_.substr(position_, span);
    position_ = nextLineFeed_ + 1;
    return true;
  }
  const size_t end = static_cast<size_t>(static_cast<const char*>(carriageReturn) - text_.data());
  line = text_.substr(position_, end - position_);
  // CR LF and CR CR LF are one line end; any other CR is one on its own.
  if (text_.substr(end, 2) == "\r\n") {
    position_ = end + 2;
  } else if (text_.substr(end, 3) == "\r\r\n") {
    position_ = end + 3;
  } else {
    position_ = end + 1;
  }
  return true;
}

namespace {

// Room for a whole line of the longest kind and the start of a longer one.
constexpr size_t kSmallestBuffer = 4 * (kLineLimit + 1);

}  // namespace

const char* FindLineEnd(const char* from, const char* to, cpu::Kernel kernel) {
#if defined(PATHMERE_SSE2_KERNEL)
  if (kernel != cpu::Kernel::Portable) {
    const __m128i carriageReturn = _mm_set1_epi8('\r');
    const __m128i lineFeed = _mm_set1_epi8('\n');
    for (; to - from >= 16; from += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const auto found = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, carriageReturn), _mm_cmpeq_epi8(bytes, lineFeed))));
      if (found != 0) return from + std::countr_zero(found);
    }
    while (from < to && *from != '\r' && *from != '\n') ++from;
    return from;
  }
#else
  (void)kernel;
#endif
  const void* lineFeed = std::memchr(from, '\n', static_cast<size_t>(to - from));
  const char* limit = lineFeed ? static_cast<const char*>(lineFeed) : to;
  const void* carriageReturn = std::memchr(from, '\r', static_cast<size_t>(limit - from));
  return carriageReturn ? static_cast<const char*>(carriageReturn) : limit;
}

LineReader::LineReader(ByteSource& source, size_t bufferSize, cpu::Kernel kernel)
    : source_(source),
      kernel_(kernel),
      buffer_(new char[std::max(bufferSize, kSmallestBuffer) + kReadSlack]()),
      capacity_(std::max(bufferSize, kSmallestBuffer)) {}

bool LineReader::Start() {
  while (!atEnd_ && end_ < capacity_) Fill();
  if (std::string_view(buffer_.get(), end_).starts_with("\xEF\xBB\xBF")) begin_ = searchFrom_ = 3;
  return !failed_;
}

std::string_view LineReader::start() const {
  return std::string_view(buffer_.get() + begin_, end_ - begin_);
}

std::string_view LineReader::ahead() const {
  if (!crcCounting_) return {};
  return std::string_view(buffer_.get() + begin_, end_ - begin_);
}

// The CRC stretch from crcFrom_ goes on over lines with CR LF ends.
void LineReader::Skip(size_t bytes, size_t lines) {
  begin_ = searchFrom_ = begin_ + bytes;
  lineNumber_ += lines;
  if (lines > 0) lastLineEnded_ = true;
}

// Reads more after end_; at the end-of-file mark or the end of the source,
// atEnd_.
void LineReader::Fill() {
  if (end_ == capacity_) return;  // MakeRoom always leaves room; a read of 0 would mean the end
  const long n = source_.Read(buffer_.get() + end_, capacity_ - end_);
  if (n <= 0) {
    failed_ = n < 0;
    atEnd_ = true;
    return;
  }
  char* const from = buffer_.get() + end_;
  if (const void* mark = std::memchr(from, '\x1a', static_cast<size_t>(n))) {
    end_ += static_cast<size_t>(static_cast<const char*>(mark) - from);
    atEnd_ = true;
    return;
  }
  end_ += static_cast<size_t>(n);
}

// Adds the bytes from crcFrom_ to `end`, all of them lines with CR LF ends.
void LineReader::CountCrc(size_t end) {
  if (crcCounting_ && end > crcFrom_) {
    crc_ = UpdateCrc(crc_, std::string_view(buffer_.get() + crcFrom_, end - crcFrom_));
  }
  crcFrom_ = end;
}

// Makes room for more of the line at begin_, whose end is not in sight
// before `lineEnd`: moves it to the front or, when it fills the buffer, reads
// past its start.
void LineReader::MakeRoom(size_t lineEnd) {
  CountCrc(begin_);
  size_t drop = begin_;
  if (begin_ == 0 && end_ == capacity_) {
    // A line longer than the buffer: not a nodelist line, so only its start
    // and its length are kept.
    if (carried_ == 0) longStart_.assign(buffer_.get(), std::min(lineEnd, kLineLimit + 1));
    CountCrc(lineEnd);
    carried_ += lineEnd;
    drop = lineEnd;
  }
  std::memmove(buffer_.get(), buffer_.get() + drop, end_ - drop);
  end_ -= drop;
  searchFrom_ -= drop;
  begin_ = 0;
  crcFrom_ = 0;
}

bool LineReader::Next(std::string_view& line, size_t& length) {
  for (;;) {
    char* const buffer = buffer_.get();
    const size_t at =
        static_cast<size_t>(FindLineEnd(buffer + searchFrom_, buffer + end_, kernel_) - buffer);
    // Where the next line starts, once it is known; a CR needs the bytes
    // after it to tell CR LF and CR CR LF from a lone CR.
    std::optional<size_t> next;
    bool crLf = false;
    if (at == end_) {
      if (atEnd_) next = end_;  // the last line needs no end
    } else if (buffer[at] == '\n') {
      next = at + 1;
    } else if (at + 1 < end_ && buffer[at + 1] == '\n') {
      next = at + 2;
      crLf = true;
    } else if (at + 1 < end_ && buffer[at + 1] == '\r') {
      if (at + 2 < end_) {
        next = buffer[at + 2] == '\n' ? at + 3 : at + 1;
      } else if (atEnd_) {
        next = at + 1;
      }
    } else if (at + 1 < end_ || atEnd_) {
      next = at + 1;
    }
    if (!next) {
      searchFrom_ = at;  // the bytes before hold no line end, however the rest comes
      MakeRoom(at);
      Fill();
      continue;
    }
    if (begin_ == end_ && carried_ == 0) {
      CountCrc(end_);
      return false;
    }
    ++lineNumber_;
    lastLineEnded_ = at < end_;
    length = carried_ + (at - begin_);
    line = carried_ > 0 ? std::string_view(longStart_)
                        : std::string_view(buffer + begin_, at - begin_);
    carried_ = 0;
    if (!crcCounting_) {
      crcCounting_ = true;  // the first line states the CRC and is not part of it
      crcFrom_ = *next;
    } else if (!crLf) {
      CountCrc(at);
      crc_ = UpdateCrc(crc_, "\r\n");
      crcFrom_ = *next;
    }
    begin_ = searchFrom_ = *next;
    return true;
  }
}

size_t SplitFields(std::string_view line, std::string_view* fields, size_t most,
                   cpu::Kernel kernel) {
  size_t count = 0;
  size_t start = 0;
  // Ends a field at the comma at `comma`; true once `most` are cut.
  const auto cut = [&](size_t comma) {
    fields[count++] = std::string_view(line.data() + start, comma - start);
    start = comma + 1;
    return count == most;
  };
#if defined(PATHMERE_SSE2_KERNEL)
  if (kernel != cpu::Kernel::Portable) {
    const __m128i commas = _mm_set1_epi8(',');
    size_t block = 0;
    for (; block + 16 <= line.size(); block += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + block));
      for (auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, commas)));
           found != 0; found &= found - 1) {
        if (cut(block + static_cast<size_t>(std::countr_zero(found)))) return count;
      }
    }
    for (size_t at = block; at < line.size(); ++at) {
      if (line[at] == ',' && cut(at)) return count;
    }
    fields[count++] = std::string_view(line.data() + start, line.size() - start);
    return count;
  }
#else
  (void)kernel;
#endif
  for (size_t comma; (comma = line.find(',', start)) != std::string_view::npos;) {
    if (cut(comma)) return count;
  }
  fields[count++] = std::string_view(line.data() + start, line.size() - start);
  return count;
}

uint16_t BodyCrc(std::string_view body) {
  LineSplitter lines(body);
  std::string_view line;
  lines.Next(line);
  uint16_t crc = 0;
  while (lines.Next(line)) crc = UpdateCrc(UpdateCrc(crc, line), "\r\n");
  return crc;
}

std::string CrcText(long crc) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%05ld", crc);
  return digits;
}

std::optional<long> ParseNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<long> StatedCrc(std::string_view firstLine) {
  const size_t colon = firstLine.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = TrimRight(firstLine.substr(colon + 1));
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  return ParseNumber(digits);
}

std::optional<DiffCommand> ParseDiffCommand(std::string_view line) {
  line = TrimRight(line);
  if (line.size() < 2 || (line[0] != 'A' && line[0] != 'C' && line[0] != 'D')) return std::nullopt;
  const auto count = ParseNumber(line.substr(1));
  if (!count) return std::nullopt;
  return DiffCommand{line[0], *count};
}

Keyword ParseKeyword(std::string_view field) {
  static constexpr std::pair<std::string_view, Keyword> kKeywords[] = {
      {"", Keyword::Plain},      {"ZONE", Keyword::Zone}, {"REGION", Keyword::Region},
      {"HOST", Keyword::Host},   {"HUB", Keyword::Hub},   {"PVT", Keyword::Pvt},
      {"HOLD", Keyword::Hold},   {"DOWN", Keyword::Down}, {"BOSS", Keyword::Boss},
      {"POINT", Keyword::Point},
  };
  for (const auto& [word, keyword] : kKeywords) {
    if (EqualsIgnoringCase(field, word)) return keyword;
  }
  return Keyword::Unknown;
}

bool LooksBinary(std::string_view text) {
  size_t controls = 0;
  const size_t sample = std::min<size_t>(text.size(), 65536);
  for (size_t i = 0; i < sample; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) return true;
    if (c < 32 && c != '\r' && c != '\n' && c != '\t' && c != 26) ++controls;
  }
  return controls * 20 > sample;
}

bool LooksLikeNodediff(std::string_view body) {
  LineSplitter lines(body);
  std::string_view first;
  std::string_view second;
  return lines.Next(first) && first.starts_with(';') && lines.Next(second) &&
         ParseDiffCommand(second).has_value();
}

ListKind JudgeText(std::string_view text) {
  const std::string_view body = ListBody(text);
  if (LooksBinary(body)) return ListKind::Other;
  if (LooksLikeNodediff(body)) return ListKind::Nodediff;
  LineSplitter lines(body);
  std::string_view line;
  int dataLines = 0;
  int nodelistLines = 0;
  while (dataLines < 50 && lines.Next(line)) {
    if (line.empty() || line[0] == ';') continue;
    ++dataLines;
    if (IsNodelistLine(line)) ++nodelistLines;
  }
  return nodelistLines > 0 && nodelistLines * 2 > dataLines ? ListKind::Nodelist : ListKind::Other;
}

}  // namespace nodelist
