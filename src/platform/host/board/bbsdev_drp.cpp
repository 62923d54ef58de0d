// BBSDEV.DRP: the drop file that says the caller's character set, 19 lines
// of UTF-8 in a fixed order.
#include <sys/stat.h>

#include <array>
#include <climits>
#include <ctime>
#include <string>

#include "common/text/ascii.h"
#include "platform/host/board/drop_file_text.h"
#include "platform/host/board/drop_formats.h"

namespace platform::host {

using namespace drop_text;

namespace {

constexpr size_t kLines = 19;
constexpr long kReadMajor = 1;
// 35791394 with a 32-bit int: turned into seconds it is 2147483640, which still fits an int, while
// one minute more would not.
constexpr long kMostMinutes = INT_MAX / 60;  // the most the kit holds: no limit
constexpr const char* kLargestSecurity = "65535";

const std::array<const char*, kLines> kLineNames = {
    "format version", "communications type", "its parameter", "user's alias",  "user key",
    "screen width",   "screen height",       "ANSI",          "RIP",           "CTerm version",
    "forced logoff",  "character encoding",  "language",      "BBS software",  "board name",
    "sysop's alias",  "access level",        "node number",   "local display",
};

// Refusals name the line, its meaning and what it holds.
struct Refusal {
  std::string text;
};

class Reader {
 public:
  // Both references are kept, so the drop file and the lines must outlive the reader. Line()
  // checks no range: the list must already hold all 19 lines, which ConvertBbsDev makes sure of
  // first.
  Reader(DropFile& drop, const std::vector<std::string>& lines) : drop_(drop), lines_(lines) {}

  const std::string& Line(size_t number) const { return lines_[number - 1]; }

  // Only the first refusal is kept; a later one changes nothing. The result is false in either
  // case, so a check can return it directly or stand in a chain of conditions that stops there.
  bool Refuse(size_t number, const std::string& why) {
    if (drop_.refusal.empty()) {
      drop_.refusal = "line " + std::to_string(number) + " (" + kLineNames[number - 1] + ") \"" +
                      Line(number) + "\": " + why;
    }
    return false;
  }

  // Capital Y or N and nothing else, not even a space around it. On a refusal `value` keeps what
  // the caller put there.
  bool YesNo(size_t number, bool& value) {
    if (Line(number) != "Y" && Line(number) != "N") return Refuse(number, "not Y or N");
    value = Line(number) == "Y";
    return true;
  }

  bool NotEmpty(size_t number) {
    return !Line(number).empty() || Refuse(number, "must not be empty");
  }

  // Zero passes, so a line that needs more must be tested again by the caller, as the screen width
  // is. A space anywhere refuses the line, whatever WholeNumber makes of it.
  bool Count(size_t number, long& value) {
    const std::optional<long> number_ = WholeNumber(Line(number));
    if (!number_ || *number_ < 0 || Line(number).find(' ') != std::string::npos)
      return Refuse(number, "not a number");
    value = *number_;
    return true;
  }

 private:
  DropFile& drop_;
  const std::vector<std::string>& lines_;
};

bool Digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "2027-01-02T10:30:00Z", seconds optionally with a fraction; UTC only.
std::optional<std::time_t> UtcTime(std::string_view text) {
  // The length comes first because the fixed positions below are read without further checks; 20
  // characters is the shortest form, without a fraction.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':' ||
      (text.back() != 'Z' && text.back() != 'z')) {
    return std::nullopt;
  }
  // What stands between the seconds and the final Z. For "2027-01-02T10:30:00.25Z", 23 characters,
  // it is the 3 from position 19: ".25". A lone "." is refused, as Digits takes no empty text. The
  // fraction is checked but adds nothing to the result.
  const std::string_view fraction = text.substr(19, text.size() - 20);
  if (!fraction.empty() && (fraction[0] != '.' || !Digits(fraction.substr(1)))) {
    return std::nullopt;
  }
  const size_t starts[] = {0, 5, 8, 11, 14, 17};
  const size_t lengths[] = {4, 2, 2, 2, 2, 2};
  long parts[6] = {};
  for (int i = 0; i < 6; ++i) {
    const std::string_view part = text.substr(starts[i], lengths[i]);
    if (!Digits(part)) return std::nullopt;
    parts[i] = Number(part);
  }
  // The day is held only to 1 to 31 here; whether the month has that day is found out after
  // timegm.
  if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 || parts[3] > 23 ||
      parts[4] > 59 || parts[5] > 60) {
    return std::nullopt;
  }
  std::tm time{};
  // A tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0.
  time.tm_year = static_cast<int>(parts[0] - 1900);
  time.tm_mon = static_cast<int>(parts[1] - 1);
  time.tm_mday = static_cast<int>(parts[2]);
  time.tm_hour = static_cast<int>(parts[3]);
  time.tm_min = static_cast<int>(parts[4]);
  time.tm_sec = static_cast<int>(parts[5]);
  // timegm reads the fields as UTC, whatever the host's time zone, and normalizes them in place:
  // 2027-02-30 turns into March 2nd, so tm_mday is 2 and no longer the 30 that was read.
  const std::time_t seconds = timegm(&time);
  // A day the month has not (February 30th) comes back as another.
  if (time.tm_mday != parts[2]) return std::nullopt;
  return seconds;
}

// The IANA names (and their common spellings) of the encodings the door serves.
std::optional<bool> IsUtf8Encoding(std::string_view name) {
  // Three answers: true for UTF-8, false for CP437, and none for another name, which ConvertBbsDev
  // refuses. Upper case first, so the spelling's case does not matter.
  const std::string upper = text::UpperAscii(name);
  if (upper == "UTF-8" || upper == "UTF8" || upper == "CSUTF8") return true;
  for (const char* cp437 : {"IBM437", "CP437", "IBM-437", "CP-437", "437", "CSPC8CODEPAGE437"}) {
    if (upper == cp437) return false;
  }
  return std::nullopt;
}

// Looks at the characters only, not at how the tag is built. An empty tag passes, so the language
// line may be left blank.
bool LanguageTag(std::string_view tag) {
  for (char c : tag) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-') return false;
  }
  return true;
}

// The caller's line for a socket the board handed over: the descriptor, when
// it is open in the door and a socket.
bool SocketLine(Reader& reader, long descriptor, LineSetting& setting) {
  const std::optional<struct stat> status = StatusOfOpenDescriptor(descriptor);
  if (!status) {
    return reader.Refuse(
        3, "descriptor " + std::to_string(descriptor) + " is not open in the door's process");
  }
  if (!S_ISSOCK(status->st_mode)) {
    return reader.Refuse(3, "descriptor " + std::to_string(descriptor) + " is not a socket");
  }
  setting.kind = LineSetting::Kind::Descriptor;
  setting.descriptor = static_cast<int>(descriptor);
  // The board did the telnet work: the door answers, and offers nothing.
  setting.telnet = true;
  setting.offerOptions = false;
  setting.text = "BBSDEV.DRP socket " + std::to_string(descriptor);
  return true;
}

bool ReadLine(Reader& reader, DropFile& drop, bool utf8) {
  const std::string& type = reader.Line(2);
  const std::string& parameter = reader.Line(3);
  drop.port = 0;
  if (type == "local" || type == "stdio") {
    if (!parameter.empty()) return reader.Refuse(3, "the type " + type + " takes no parameter");
    if (type == "local") {
      drop.port = -1;
      return true;
    }
  } else if (type == "serial" || type == "winserial" || type == "uart" || type == "fossil") {
    return reader.Refuse(2,
                         "the door has no serial line from this file; give the caller's "
                         "line with --line or PATHMERE_COM1");
  } else if (type != "socket") {
    return reader.Refuse(2, "not local, stdio, socket or a serial type");
  }
  LineSetting setting = StandardIoLine();
  if (type == "socket") {
    long descriptor = 0;
    if (!reader.Count(3, descriptor) || !SocketLine(reader, descriptor, setting)) return false;
  }
  setting.utf8 = utf8;
  setting.vt = utf8;
  drop.line = setting;
  return true;
}

}  // namespace

// Works in two halves: every check that can refuse comes first, and the door's fields are filled
// in only after the last has passed. A refused file thus leaves a reason in `drop.refusal` and no
// door info text from here.
void ConvertBbsDev(DropFile& drop, std::string_view bytes, std::optional<int> graphics,
                   const DropFileClock& clock) {
  std::vector<std::string> lines = Lines(bytes);
  if (lines.size() < kLines) {
    drop.refusal = "too short for BBSDEV.DRP: " + std::to_string(lines.size()) +
                   " lines, without line " + std::to_string(lines.size() + 1) + " (" +
                   kLineNames[lines.size()] + ")";
    return;
  }
  lines.resize(kLines);  // a later minor version's lines are not read
  Reader reader(drop, lines);
  // Lines the door makes no use of are checked too. After this loop the names can be converted to
  // CP437 knowing that they decode.
  for (size_t number = 1; number <= kLines; ++number) {
    if (!DecodeUtf8(lines[number - 1])) {
      reader.Refuse(number, "not UTF-8");
      return;
    }
  }
  const std::string& version = reader.Line(1);
  // The mark is valid UTF-8 and passes the loop above; without this test the file would be refused
  // for a version number that looks right on screen.
  if (version.starts_with("\xEF\xBB\xBF")) {
    reader.Refuse(1, "begins with a byte order mark, which the file must not have");
    return;
  }
  const size_t dot = version.find('.');
  // Split at the first dot, with digits needed on both sides: "1.0" passes, "1." and "1.2.3" do
  // not. The minor number is not compared, so 1.7 is read like 1.0.
  if (dot == std::string::npos || !Digits(version.substr(0, dot)) ||
      !Digits(version.substr(dot + 1))) {
    reader.Refuse(1, "not a version MAJOR.MINOR");
    return;
  }
  if (Number(version.substr(0, dot)) != kReadMajor) {
    reader.Refuse(1, "the door reads version " + std::to_string(kReadMajor) + ".x only");
    return;
  }
  long width = 0, height = 0, access = 0, node = 0;
  bool ansi = false, rip = false, display = true;
  const std::optional<bool> utf8 = IsUtf8Encoding(reader.Line(12));
  if (!reader.NotEmpty(4) || !reader.NotEmpty(5) || !reader.Count(6, width) ||
      !reader.Count(7, height) || !reader.YesNo(8, ansi) || !reader.YesNo(9, rip) ||
      !reader.NotEmpty(12) || !reader.NotEmpty(15) || !reader.YesNo(19, display) ||
      !reader.Count(18, node)) {
    return;
  }
  if (width == 0) {
    reader.Refuse(6, "a screen has a width");
    return;
  }
  if (!utf8) {
    reader.Refuse(12, "the door serves UTF-8 and IBM437 (CP437) terminals only");
    return;
  }
  if (!LanguageTag(reader.Line(13))) {
    reader.Refuse(13, "not a language tag");
    return;
  }
  const std::string& level = reader.Line(17);
  // "sysop" skips the number and leaves `access` at 0; the security field below then takes 65535
  // in its place.
  if (level != "sysop" && !reader.Count(17, access)) return;
  long minutes = kMostMinutes;
  if (!reader.Line(11).empty()) {
    const std::optional<std::time_t> logoff = UtcTime(reader.Line(11));
    if (!logoff) {
      reader.Refuse(11, "not a time in UTC such as 2027-01-02T10:30:00Z");
      return;
    }
    // Tested before the subtraction, so the minutes are never negative. A logoff at this very
    // second is let through with 0 minutes.
    if (*logoff < clock.now) {
      reader.Refuse(11, "already past");
      return;
    }
    // Rounded down, so the caller is not promised time beyond the logoff: 119 seconds left give 1
    // minute.
    minutes = std::min<long>((*logoff - clock.now) / 60, kMostMinutes);
  }
  // The last check that can refuse, and the only one that also writes the port and line into
  // `drop`.
  if (!ReadLine(reader, drop, *utf8)) return;
  // A small screen is no refusal: 132 x 24 adds a problem to the list and the conversion goes on.
  if (width < 80 || height < 25) {
    drop.problems.push_back(drop.path.string() + ": the caller's screen is " +
                            std::to_string(width) + " x " + std::to_string(height) +
                            "; the door's screens are 80 x 25");
  }
  DoorInfoFields fields;
  fields.boardName = Utf8ToCp437(reader.Line(15));
  fields.sysopName = Utf8ToCp437(reader.Line(16));
  fields.comPort = drop.port < 0 ? "COM0" : "COM1";
  fields.baud = "0";
  fields.callerName = Utf8ToCp437(reader.Line(4));
  // A value given by the caller of this function wins over the file's ANSI line.
  fields.graphics = std::to_string(graphics.value_or(ansi ? 1 : 0));
  fields.security = level == "sysop" ? kLargestSecurity : std::to_string(access);
  fields.minutes = std::to_string(minutes);
  drop.node = std::to_string(node);
  drop.localDisplay = display;
  drop.portLine = LineName(2, reader.Line(2));
  // Kept in UTF-8 as the file has it, unlike the CP437 copy in the door info.
  drop.callerName = reader.Line(4);
  drop.doorInfo = DoorInfoText(fields);
}

}  // namespace platform::host
