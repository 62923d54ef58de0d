/*
 * Cuts the raw bytes of drop files into lines, numbers, names and binary fields, and builds the
 * door information text from the values found. A text reader such as ConvertDoor32 splits with
 * Lines, picks with LineOf, fills a DoorInfoFields and hands it to DoorInfoText. Short or
 * malformed input mostly yields an empty text, 0 or nullopt in place of an error, so a reader can
 * ask for a field before it knows that it is there.
 */
#include "platform/host/board/drop_file_text.h"

#include <fcntl.h>

#include <climits>

#include "common/text/cp437.h"

namespace platform::host::drop_text {

namespace {

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// The result points into the argument and is good only while that text lives, so callers copy it
// to a string before the statement that made a temporary ends.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::vector<std::string> Lines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  // Tells a last line without an ending from the nothing after one: "A\r\n\r\nB" gives "A", "" and
  // "B", while "A\n" gives one line. CheckHoldsCaller relies on that count.
  bool open = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
      open = false;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) lines.push_back(std::move(line));
  return lines;
}

std::string LineOf(const std::vector<std::string>& lines, size_t number) {
  return number >= 1 && number <= lines.size() ? lines[number - 1] : std::string();
}

std::string TrimmedLine(const std::vector<std::string>& lines, size_t number) {
  return std::string(Trimmed(LineOf(lines, number)));
}

std::string LineName(size_t number, std::string_view value) {
  return "line " + std::to_string(number) + " " + Quote(value);
}

long Number(std::string_view text) {
  text = Trimmed(text);
  long value = 0;
  bool negative = false;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // The bound stops after nine significant digits, so the value stays within 999999999 and fits a
  // 32-bit long: "12345678901" reads as 123456789. Other text ends the number, as in "57600 bps".
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

std::optional<long> WholeNumber(std::string_view text) {
  text = Trimmed(text);
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  // Nine digits are what Number takes in whole, so it cuts nothing off below. A minus sign alone
  // is empty by now and is refused.
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const long value = Number(text);
  return negative ? -value : value;
}

std::pair<std::string, std::string> SplitName(std::string_view name) {
  name = Trimmed(name);
  const size_t blank = name.find(' ');
  if (blank == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, blank)), std::string(Trimmed(name.substr(blank + 1)))};
}

std::string SecurityItem(std::string_view text) {
  std::string item;
  for (char c : Trimmed(text)) {
    if (c != ',' && c != '"') item += c;
  }
  return item.empty() ? "0" : item;
}

int PortOfComLine(std::string_view line) {
  // "COM2" gives 1 and "COM0" gives -1, the value for local mode, as does a line that is empty or
  // ends in something other than a digit.
  if (line.empty() || line.back() < '0' || line.back() > '9') return -1;
  return line.back() - '0' - 1;
}

std::string ComLineFor(long number) {
  return number >= 1 && number <= 9 ? "COM" + std::to_string(number) : "COM1";
}

LineSetting StandardIoLine() {
  LineSetting setting;
  setting.kind = LineSetting::Kind::Stdio;
  setting.offerOptions = false;
  setting.text = "standard I/O";
  return setting;
}

std::optional<struct stat> StatusOfOpenDescriptor(long descriptor) {
  if (descriptor < 0 || descriptor > INT_MAX) return std::nullopt;
  struct stat status {};
  if (fcntl(static_cast<int>(descriptor), F_GETFD) < 0 ||
      fstat(static_cast<int>(descriptor), &status) != 0) {
    return std::nullopt;
  }
  return status;
}

std::string DoorInfoText(const DoorInfoFields& fields) {
  const auto [sysopFirst, sysopLast] = SplitName(fields.sysopName);
  const auto [callerFirst, callerLast] = SplitName(fields.callerName);
  const std::string lines[] = {
      fields.boardName.empty() ? "the BBS" : fields.boardName,
      sysopFirst,
      sysopLast,
      fields.comPort,
      fields.baud + " BAUD,N,8,1",
      "0",
      callerFirst,
      callerLast,
      fields.location,
      fields.graphics,
      fields.security,
      fields.minutes,
  };
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

void CheckHoldsCaller(DropFile& drop, size_t lineCount, size_t nameLine, size_t minutesLine,
                      bool hasMinutes) {
  std::string missing;
  // The name is judged by the line count alone, the minutes by what the reader found, since their
  // place can vary. The note does not stop the conversion.
  if (lineCount < nameLine) missing = "the caller's name (line " + std::to_string(nameLine) + ")";
  if (!hasMinutes) {
    missing += std::string(missing.empty() ? "" : " and ") + "the minutes left (line " +
               std::to_string(minutesLine) + ")";
  }
  if (missing.empty()) return;
  drop.problems.push_back(drop.path.string() + ": too short to hold a caller: " +
                          std::to_string(lineCount) + " lines, without " + missing);
}

std::optional<std::u32string> DecodeUtf8(std::string_view bytes) {
  std::u32string characters;
  for (size_t at = 0; at < bytes.size();) {
    char32_t character = 0;
    const size_t length = text::DecodeUtf8Character(bytes.substr(at), character);
    if (length == 0) return std::nullopt;
    characters += character;
    at += length;
  }
  return characters;
}

std::string Utf8ToCp437(std::string_view bytes) {
  std::string text;
  // Malformed input gives an empty text, not a row of '?'.
  for (char32_t character : DecodeUtf8(bytes).value_or(U"")) {
    if (character < 0x20 || character == 0x7F) {
      text += '?';  // a control character would act on the caller's terminal
    } else if (character < 0x80) {
      text += static_cast<char>(character);
    } else {
      const uint8_t byte = text::UnicodeToCp437(character);
      text += byte ? static_cast<char>(byte) : '?';
    }
  }
  return text;
}

std::string LogName(std::string_view name) {
  // One malformed byte is enough to have the whole name read as CP437, where 0x81 is "ü"; plain
  // ASCII passes unchanged.
  if (DecodeUtf8(name)) return std::string(name);
  std::string text;
  for (char c : name) text::AppendUtf8(text::Cp437ToUnicode(static_cast<uint8_t>(c)), text);
  return text;
}

uint16_t Word(std::string_view bytes, size_t offset) {
  if (offset + 2 > bytes.size()) return 0;
  // Bytes 34 12 in hex give 0x1234. The casts keep a byte of 0x80 or more from turning negative
  // and filling the high bits.
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                               static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

int16_t SignedWord(std::string_view bytes, size_t offset) {
  return static_cast<int16_t>(Word(bytes, offset));
}

uint32_t LongWord(std::string_view bytes, size_t offset) {
  return Word(bytes, offset) | static_cast<uint32_t>(Word(bytes, offset + 2)) << 16;
}

std::string Field(std::string_view bytes, size_t offset, size_t length) {
  if (offset >= bytes.size()) return "";
  std::string_view field = bytes.substr(offset, length);
  while (!field.empty() && (field.back() == ' ' || field.back() == '\0')) field.remove_suffix(1);
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  return std::string(field);
}

std::string PascalString(std::string_view bytes, size_t offset, size_t capacity) {
  if (offset >= bytes.size()) return "";
  // A length byte above the capacity is held to it, so 200 with a capacity of 35 reads 35 bytes;
  // substr shortens that again at the end of the file.
  const size_t length = std::min<size_t>(static_cast<unsigned char>(bytes[offset]), capacity);
  return std::string(Trimmed(bytes.substr(offset + 1, length)));
}

}  // namespace platform::host::drop_text
