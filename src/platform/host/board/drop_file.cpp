/*
 * Turns the drop file a board leaves for a call into one DropFile, whatever its format, with the
 * call given as door information text. ReadDropFile loads the bytes and passes them to
 * ConvertDropFile, which picks a format by name or content and runs its converter. The converters
 * fill a DropFile whose path is already set, because their messages name it. An entry in
 * `problems` leaves the call usable, while a refusal makes ReadDropFile return false.
 */
#include "platform/host/board/drop_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files/find_ignoring_case.h"
#include "common/text/ascii.h"
#include "platform/host/board/drop_file_text.h"
#include "platform/host/board/drop_formats.h"
#include "platform/host/board/text_drop_file.h"

namespace platform::host {

namespace {

constexpr size_t kDropFileLimit = 64 * 1024;  // far more than any board writes

using namespace drop_text;

// The caller's line for a DOOR32.SYS handle: the descriptor itself when the
// door holds it open, otherwise standard I/O, where boards on Linux put the
// caller (their handles are their own).
LineSetting LineOfHandle(DropFile& drop, long type, long handle) {
  LineSetting setting = StandardIoLine();
  const std::optional<struct stat> status =
      handle >= 0 && handle <= 65535 ? StatusOfOpenDescriptor(handle) : std::nullopt;
  if (!status) return setting;
  const bool socket = S_ISSOCK(status->st_mode);
  if (!socket && !S_ISCHR(status->st_mode) && !S_ISFIFO(status->st_mode)) {
    drop.problems.push_back(drop.path.string() + ": handle " + std::to_string(handle) +
                            " is not a connection; the caller is taken to be on standard I/O");
    return setting;
  }
  // A board that already did the telnet work leaves its IAC bytes to us.
  setting.telnet = type == 2 && socket;
  // Handles 0 to 2 are the standard streams themselves, so the setting stays Stdio for them. The
  // telnet flag is set before this test and holds there too: type 2 with a socket on handle 0
  // gives Stdio with telnet on.
  if (handle > 2) {
    setting.kind = LineSetting::Kind::Descriptor;
    setting.descriptor = static_cast<int>(handle);
    setting.text = "DOOR32.SYS handle " + std::to_string(handle);
  }
  return setting;
}

// The file is in the kit's format already, so without a graphics setting its bytes go through
// untouched, and the lines are split only for the port, the name and the checks.
void ConvertDoorInfo(DropFile& drop, std::string_view bytes, std::optional<int> graphics) {
  std::vector<std::string> lines = Lines(bytes);
  drop.port = PortOfComLine(LineOf(lines, 4));
  drop.portLine = LineName(4, LineOf(lines, 4));
  drop.callerName = LogName(Trimmed(LineOf(lines, 7) + " " + LineOf(lines, 8)));
  const std::string line11 = LineOf(lines, 11);
  const size_t comma = line11.find(',');
  const bool minutesOnLine11 =
      comma != std::string::npos && !Trimmed(std::string_view(line11).substr(comma + 1)).empty();
  CheckHoldsCaller(drop, lines.size(), 7, 12,
                   minutesOnLine11 || !Trimmed(LineOf(lines, 12)).empty());
  if (!graphics) {
    drop.doorInfo = std::string(bytes);
    return;
  }
  // The sysop's graphics setting replaces line 10; the rest stays as written.
  if (lines.size() < 10) lines.resize(10);
  lines[9] = std::to_string(*graphics);
  for (const auto& line : lines) drop.doorInfo += line + "\r\n";
}

void ConvertDoor32(DropFile& drop, std::string_view bytes, std::optional<int> graphics) {
  const std::vector<std::string> lines = Lines(bytes);
  const long type = Number(LineOf(lines, 1));
  drop.portLine = "comm type \"" + LineOf(lines, 1) + "\" on line 1";
  DoorInfoFields fields;
  fields.boardName = std::string(Trimmed(LineOf(lines, 4)));
  fields.comPort = type == 0 ? "COM0" : "COM1";
  fields.baud = std::to_string(Number(LineOf(lines, 3)));
  fields.callerName = std::string(Trimmed(LineOf(lines, 6)));
  if (fields.callerName.empty()) fields.callerName = std::string(Trimmed(LineOf(lines, 7)));
  fields.security = SecurityItem(LineOf(lines, 8));
  fields.minutes = std::string(Trimmed(LineOf(lines, 9)));
  const bool ansi = Number(LineOf(lines, 10)) >= 1;  // ANSI, Avatar, RIP and more: colour
  fields.graphics = std::to_string(graphics.value_or(ansi ? 1 : 0));
  drop.node = std::string(Trimmed(LineOf(lines, 11)));
  drop.callerName = LogName(fields.callerName);
  drop.port = type == 0 ? -1 : 0;
  if (type != 0) drop.line = LineOfHandle(drop, type, Number(LineOf(lines, 2)));
  CheckHoldsCaller(drop, lines.size(), 6, 9, !fields.minutes.empty());
  drop.doorInfo = DoorInfoText(fields);
}

void ConvertDoorSys(DropFile& drop, std::string_view bytes, std::optional<int> graphics) {
  const std::vector<std::string> lines = Lines(bytes);
  DoorInfoFields fields;
  // "COM2:" is port 2; "COM0:" is local.
  drop.portLine = LineName(1, LineOf(lines, 1));
  std::string port = text::UpperAscii(Trimmed(LineOf(lines, 1)));
  if (!port.empty() && port.back() == ':') port.pop_back();
  // "com2:" has become "COM2" here and gives 2. Text that does not start with COM counts as 0,
  // which is local.
  const long number = port.starts_with("COM") ? Number(port.substr(3)) : 0;
  if (number > 9) {
    drop.problems.push_back(drop.path.string() + ": " + port +
                            ": the door serves COM1 to COM9; the caller is taken to be on COM1");
  }
  // Beyond 9 the number cannot be kept, since PortOfComLine looks at the last digit only and would
  // take "COM12" for COM2.
  fields.comPort = number <= 0 ? "COM0" : number > 9 ? "COM1" : "COM" + std::to_string(number);
  fields.baud = std::to_string(Number(LineOf(lines, 2)));
  fields.callerName = std::string(Trimmed(LineOf(lines, 10)));
  fields.location = std::string(Trimmed(LineOf(lines, 11)));
  fields.security = SecurityItem(LineOf(lines, 15));
  fields.minutes = std::string(Trimmed(LineOf(lines, 19)));
  const bool ansi = text::UpperAscii(Trimmed(LineOf(lines, 20))) == "GR";
  fields.graphics = std::to_string(graphics.value_or(ansi ? 1 : 0));
  fields.sysopName = std::string(Trimmed(LineOf(lines, 35)));
  drop.node = std::string(Trimmed(LineOf(lines, 4)));
  drop.callerName = LogName(fields.callerName);
  drop.port = PortOfComLine(fields.comPort);
  CheckHoldsCaller(drop, lines.size(), 10, 19, !fields.minutes.empty());
  drop.doorInfo = DoorInfoText(fields);
}

}  // namespace

DropFileFormat DropFileFormatOf(std::string_view fileName, std::string_view bytes) {
  const std::string name = text::UpperAscii(fileName);
  if (name == "DOOR32.SYS") return DropFileFormat::Door32;
  if (name == "DOOR.SYS") return DropFileFormat::DoorSys;
  if (name == "LOCAL.DEF" || (name.starts_with("DORINFO") && name.ends_with(".DEF"))) {
    return DropFileFormat::DoorInfo;
  }
  if (name == "CHAIN.TXT") return DropFileFormat::Chain;
  if (name == "SFDOORS.DAT") return DropFileFormat::SfDoors;
  if (name == "CALLINFO.BBS") return DropFileFormat::CallInfo;
  if (name == "PCBOARD.SYS") return DropFileFormat::PcBoard;
  if (name == "EXITINFO.BBS") return DropFileFormat::ExitInfo;
  if (name == "BBSDEV.DRP") return DropFileFormat::BbsDev;
  // A name that says nothing: DOOR.SYS begins with its port ("COM1:"),
  // DOOR32.SYS with a comm type of 0 to 2, BBSDEV.DRP with its version
  // ("1.0"), DORINFO with the board's name.
  const std::vector<std::string> lines = Lines(bytes.substr(0, 4096));
  const std::string first = text::UpperAscii(Trimmed(LineOf(lines, 1)));
  if (first.starts_with("COM") && first.ends_with(":")) return DropFileFormat::DoorSys;
  // Both sides of the first dot must be whole numbers, so "1.0" passes and a board called "St.
  // Olaf" does not. The 19 lines are counted in the first 4096 bytes.
  const size_t dot = first.find('.');
  if (dot != std::string::npos && WholeNumber(first.substr(0, dot)) &&
      WholeNumber(first.substr(dot + 1)) && lines.size() >= 19) {
    return DropFileFormat::BbsDev;
  }
  // A lone digit could also be a board's name, so nine lines must be there too, up to the minutes
  // that ConvertDoor32 checks for.
  if ((first == "0" || first == "1" || first == "2") && lines.size() >= 9) {
    return DropFileFormat::Door32;
  }
  return DropFileFormat::DoorInfo;
}

// Both members come from one reading of the clock, so they describe the same instant; 01:02:03
// local time gives 3723 seconds.
DropFileClock DropFileClock::Now() {
  DropFileClock clock;
  clock.now = std::time(nullptr);
  std::tm local{};
  localtime_r(&clock.now, &local);
  clock.secondsOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return clock;
}

DropFile ConvertDropFile(const std::filesystem::path& path, std::string_view bytes,
                         std::optional<int> graphics, const DropFileClock& clock) {
  DropFile drop;
  drop.path = path;
  drop.format = DropFileFormatOf(path.filename().string(), bytes);
  switch (drop.format) {
    case DropFileFormat::DoorInfo:
      ConvertDoorInfo(drop, bytes, graphics);
      break;
    case DropFileFormat::Door32:
      ConvertDoor32(drop, bytes, graphics);
      break;
    case DropFileFormat::DoorSys:
      ConvertDoorSys(drop, bytes, graphics);
      break;
    case DropFileFormat::Chain:
      ConvertTextDropFile(drop, bytes, graphics, kChainTxt);
      break;
    case DropFileFormat::SfDoors:
      ConvertTextDropFile(drop, bytes, graphics, kSfDoors);
      break;
    case DropFileFormat::CallInfo:
      ConvertTextDropFile(drop, bytes, graphics, kCallInfo);
      break;
    case DropFileFormat::PcBoard:
      ConvertPcBoardSys(drop, bytes, graphics);
      break;
    case DropFileFormat::ExitInfo:
      ConvertExitInfo(drop, bytes, graphics, clock);
      break;
    case DropFileFormat::BbsDev:
      ConvertBbsDev(drop, bytes, graphics, clock);
      break;
  }
  return drop;
}

std::string WithComPort(std::string_view doorInfo, int number) {
  std::vector<std::string> lines = Lines(doorInfo);
  if (lines.size() < 4) lines.resize(4);
  lines[3] = "COM" + std::to_string(number);
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// On a failed open, check or read, `drop` keeps its former content; on a refusal it is already
// filled in, though the result is false.
bool ReadDropFile(const std::filesystem::path& path, std::optional<int> graphics, DropFile& drop,
                  std::string& error, const DropFileClock& clock) {
  const std::string prefix = path.string() + ": cannot read the drop file: ";
  // Opened without waiting and checked before it is read: a FIFO or a device
  // in its place would hold the door for ever, or act on the device.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    error = prefix + std::strerror(errno);
    return false;
  }
  struct stat status {};
  // The open descriptor is examined, not the path, so the file checked is the very one read below.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = prefix + (S_ISDIR(status.st_mode)    ? "it is a folder"
                      : S_ISFIFO(status.st_mode) ? "it is a FIFO, not a regular file"
                                                 : "it is not a regular file");
    close(descriptor);
    return false;
  }
  std::string bytes(kDropFileLimit, '\0');
  size_t got = 0;
  // A read may deliver less than asked, so it repeats until the end of the file or a full buffer;
  // a longer file is converted from its first 64 KiB. An interrupted read is tried again.
  while (got < bytes.size()) {
    const ssize_t n = read(descriptor, bytes.data() + got, bytes.size() - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = prefix + std::strerror(errno);
      close(descriptor);
      return false;
    }
  }
  close(descriptor);
  // Without this cut the unused zero bytes would reach the converters as content.
  bytes.resize(got);
  drop = ConvertDropFile(path, bytes, graphics, clock);
  if (!drop.refusal.empty()) {
    error = path.string() + ": " + drop.refusal;
    return false;
  }
  return true;
}

// BBSDEV.DRP first: it alone says the caller's character set. The others in
// the order the door has always looked for them, then the rest.
const char* const kDropFileNames[10] = {
    "BBSDEV.DRP", "DORINFO1.DEF", "LOCAL.DEF",    "DOOR32.SYS",  "DOOR.SYS",
    "CHAIN.TXT",  "SFDOORS.DAT",  "CALLINFO.BBS", "PCBOARD.SYS", "EXITINFO.BBS",
};

std::optional<std::filesystem::path> FindDropFile(const std::filesystem::path& directory) {
  // The order decides when several are present: DORINFO1.DEF wins over DOOR.SYS. Other DORINFO
  // numbers are not looked for here.
  for (const char* name : kDropFileNames) {
    if (auto found = files::FindIgnoringCase(directory, name)) return found;
  }
  return std::nullopt;
}

}  // namespace platform::host
