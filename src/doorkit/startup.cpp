// Start-up, the door information file and the ways out of the door.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "doorkit/door.h"

namespace doorkit {

namespace {

constexpr uint32_t kDoorInfoLimit = 64 * 1024;  // far more than any board writes

// The processor's interrupt flag: every FOSSIL call is made with interrupts on.
constexpr uint16_t kInterruptFlag = 0x0200;

// Reads a door information file as the kit's line and item rules say.
class DoorInfoReader {
 public:
  explicit DoorInfoReader(std::string bytes) : bytes_(std::move(bytes)) {}

  // A whole line: it ends at a CR (with a LF right after it), or at a LF
  // alone, which is how boards on Linux write the file.
  std::string Line() {
    std::string line;
    while (position_ < bytes_.size()) {
      const char c = bytes_[position_++];
      if (c == '\r') {
        if (position_ < bytes_.size() && bytes_[position_] == '\n') ++position_;
        break;
      }
      if (c == '\n') break;
      line += c;
    }
    return line;
  }

  // One text item: quoted, or up to a comma, CR or LF.
  std::string TextItem() {
    SkipSeparators();
    std::string item;
    if (position_ < bytes_.size() && bytes_[position_] == '"') {
      ++position_;
      while (position_ < bytes_.size() && bytes_[position_] != '"') item += bytes_[position_++];
      if (position_ < bytes_.size()) ++position_;  // the closing quote
      while (position_ < bytes_.size() && bytes_[position_] == ' ') ++position_;
    } else {
      while (position_ < bytes_.size() && bytes_[position_] != ',' && bytes_[position_] != '\r' &&
             bytes_[position_] != '\n') {
        item += bytes_[position_++];
      }
    }
    if (position_ < bytes_.size() && (bytes_[position_] == ',' || bytes_[position_] == '\r')) {
      ++position_;
    }
    return item;
  }

  // One number item: up to a comma, blank, CR or LF.
  std::string NumberItem() {
    SkipSeparators();
    std::string item;
    while (position_ < bytes_.size() && bytes_[position_] != ',' && bytes_[position_] != ' ' &&
           bytes_[position_] != '\r' && bytes_[position_] != '\n') {
      item += bytes_[position_++];
    }
    return item;
  }

 private:
  void SkipSeparators() {
    while (position_ < bytes_.size() &&
           (bytes_[position_] == ' ' || bytes_[position_] == '\r' || bytes_[position_] == '\n')) {
      ++position_;
    }
  }

  std::string bytes_;
  size_t position_ = 0;
};

// NumericValue's reading, with the value wrapped in 32 bits as NumericValue
// gives it, and the whole value, held at 2^40, for a field clamped before it
// is narrowed.
struct NumberRead {
  int32_t value;
  int64_t whole;
};

NumberRead ReadNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // The value wraps as 32 bits do; beside it the whole value, held at a bound
  // far past any field's range, for a field that must clamp before it wraps.
  constexpr int64_t kBound = int64_t{1} << 40;
  uint32_t value = 0;
  int64_t whole = 0;
  const auto add = [&](uint32_t base, uint32_t digit) {
    value = value * base + digit;
    whole = std::min(kBound, whole * base + digit);
  };
  if (i < text.size() && text[i] == '&') {
    // "&H1F": the digits start at the third character.
    for (i += 2; i < text.size(); ++i) {
      const char c = text[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) break;
      add(16, static_cast<uint32_t>(digit));
    }
    return {static_cast<int32_t>(value), whole};
  }
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    add(10, static_cast<uint32_t>(text[i] - '0'));
  }
  return {static_cast<int32_t>(negative ? 0u - value : value), negative ? -whole : whole};
}

}  // namespace

int32_t NumericValue(std::string_view text) { return ReadNumber(text).value; }

std::string DecimalText(int32_t value) { return std::to_string(value); }

int32_t Door::TickSeconds() {
  return static_cast<int32_t>(pc_.PeekDword(platform::kBiosDataSegment, platform::kBdaTicks) /
                              kTicksPerSecond);
}

void Door::WaitTicks(int32_t count) {
  int64_t remaining = count < 0 ? -static_cast<int64_t>(count) : count;
  uint8_t last = pc_.PeekByte(platform::kBiosDataSegment, platform::kBdaTicks);
  while (remaining > 0) {
    const uint32_t ticks = pc_.PeekDword(platform::kBiosDataSegment, platform::kBdaTicks);
    const auto now = static_cast<uint8_t>(ticks);
    if (now != last) {
      last = now;
      --remaining;
    }
    // Every tick changes the byte it counts.
    if (remaining > 0) pc_.SetNextDeadline((ticks + 1) % platform::kTicksPerDay);
  }
}

void Door::DeadlineInSeconds(int32_t now, int32_t seconds) {
  const int64_t second = static_cast<int64_t>(now) + std::max(seconds, 0);
  pc_.SetNextDeadline(static_cast<uint32_t>(second * kTicksPerSecond % platform::kTicksPerDay));
}

int32_t Door::StatusSecondsAhead(int32_t now) const {
  const int32_t left = session_.timeAllowed - ElapsedSeconds(session_.startSeconds, now);
  // The figure is left / 60 + 1; at 0 the time is up.
  return left <= 0 ? 0 : std::min(left % 60 + 1, left);
}

int32_t Door::OutputWatchSecondsAhead(int32_t now) const {
  if (session_.localMode || outputWaitingSince_ < 0) return kSecondsPerDay;
  return session_.idleLimit + 1 - ElapsedSeconds(outputWaitingSince_, now);
}

bool Door::FileExists(std::string_view name) {
  const auto handle = pc_.DosOpen(name);
  if (!handle) return false;
  pc_.DosClose(*handle);
  return true;
}

void Door::DoorStart() {
  session_.bellText = std::string(1, '\x07');
  session_.newlineText = "\n\r";
  session_.nulText = std::string(1, '\0');
  session_.clearText = std::string(1, '\x0C');
  session_.idleLimit = kDefaultIdleSeconds;
  std::string lineSix;
  GetDoorInfo(kReadDoorInfo, lineSix);
  StartSessionClock();
  std::string graphics;
  GetDoorInfo(kGraphicsLine, graphics);
  session_.ansiGraphics = static_cast<int16_t>(NumericValue(graphics));
  session_.localMode = session_.portIndex == -1;
  if (!session_.localMode) {
    session_.callFlags = kInterruptFlag;
    if (!InitPort())
      ReportStartupError("Needs a REVISION 5 FOSSIL COMMUNICATION DRIVER to operate.");
  }
  ClearWholeLocalScreen();
  pc_.BiosSetCursor(0, {0, 0});
  DrawStatusLine(kStatusNothing);
  DrawStatusLine(kStatusWhole);
  ClearScreen();
}

namespace {

// The texts of the door information file by field number of GetDoorInfo.
constexpr std::pair<DoorInfoField, std::string DoorSession::*> kDoorInfoTexts[] = {
    {kCallerFirstName, &DoorSession::callerFirstName},
    {kCallerLastName, &DoorSession::callerLastName},
    {kCallerLocation, &DoorSession::callerLocation},
    {kGraphicsLine, &DoorSession::graphicsLine},
    {kSecurityLevel, &DoorSession::securityLevel},
    {kComPortLine, &DoorSession::comPortLine},
    {kBaudLine, &DoorSession::baudLine},
    {kSysopFirstName, &DoorSession::sysopFirstName},
    {kSysopLastName, &DoorSession::sysopLastName},
    {kBoardName, &DoorSession::boardName},
};

}  // namespace

void Door::GetDoorInfo(int16_t field, std::string& result) {
  switch (field) {
    case kReadDoorInfo:
      ReadDoorInfo(result);
      return;
    case kTimeAllowed:
      result = DecimalText(session_.timeAllowed);
      return;
    case kPortIndex:
      result = DecimalText(session_.portIndex);
      return;
    default:
      for (const auto& [number, text] : kDoorInfoTexts) {
        if (number == field) result = session_.*text;
      }
      return;
  }
}

void Door::ReadDoorInfo(std::string& lineSix) {
  std::string name;
  if (FileExists("dorinfo1.def")) {
    name = "dorinfo1.def";
  } else if (FileExists("local.def")) {
    name = "local.def";
  } else {
    ReportStartupError("DORINFO1.DEF or LOCAL.DEF not found.");
  }
  std::string bytes;
  if (const auto handle = pc_.DosOpen(name)) {
    uint8_t buffer[512];
    int32_t got = 0;
    while (bytes.size() < kDoorInfoLimit &&
           (got = pc_.DosRead(*handle, buffer, sizeof buffer)) > 0) {
      bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    pc_.DosClose(*handle);
  }
  DoorInfoReader reader(std::move(bytes));
  session_.boardName = reader.Line();
  session_.sysopFirstName = reader.Line();
  session_.sysopLastName = reader.Line();
  session_.comPortLine = reader.Line();
  session_.baudLine = reader.Line();
  lineSix = reader.Line();
  session_.callerFirstName = reader.Line();
  session_.callerLastName = reader.Line();
  session_.callerLocation = reader.Line();
  session_.graphicsLine = reader.Line();
  session_.securityLevel = reader.TextItem();
  // Minutes beyond what 32 bits of seconds hold are the most they can hold,
  // not a time limit wrapped round to one long past.
  constexpr int32_t kMostMinutes = std::numeric_limits<int32_t>::max() / 60;
  const int64_t minutes =
      std::clamp<int64_t>(ReadNumber(reader.NumberItem()).whole, -kMostMinutes, kMostMinutes);
  session_.timeAllowed = static_cast<int32_t>(minutes) * 60;
  const std::string_view port = session_.comPortLine;
  const int32_t digit = port.empty() ? 0 : NumericValue(port.substr(port.size() - 1));
  session_.portIndex = static_cast<int16_t>(digit - 1);
}

void Door::SetBell(int16_t on) { session_.bellText = on ? std::string(1, '\x07') : std::string(); }

void Door::SetIdleLimit(int16_t minutes) {
  const int16_t seconds = static_cast<int16_t>(minutes * 60);
  session_.idleLimit = seconds < kLeastIdleSeconds ? kLeastIdleSeconds : seconds;
}

void Door::StartSessionClock() {
  std::string seconds;
  GetDoorInfo(kTimeAllowed, seconds);
  session_.timeAllowed = NumericValue(seconds);
  session_.startSeconds = TickSeconds();
}

void Door::DoorExit() {
  if (session_.end == DoorEnd::None) session_.end = DoorEnd::Quit;
  StatusMessage("    Returning to BBS, One moment...");
  DeinitPort();
  WaitTicks(kExitMessageTicks);
  pc_.EndProcess(0);
  std::abort();  // a Pc whose program end returned is broken
}

void Door::LostCarrierExit() {
  // A carrier lost while the door already ends for a reason of its own
  // leaves that reason standing.
  if (session_.end == DoorEnd::None) session_.end = DoorEnd::CarrierLost;
  StatusMessage("NO CARRIER, Communication lost");
  WaitTicks(kNoCarrierMessageTicks);
  DoorExit();
}

void Door::ReportStartupError(std::string_view message) {
  session_.end = DoorEnd::StartupError;
  ClearWholeLocalScreen();
  pc_.BiosSetCursor(0, {0, 0});
  pc_.DosWriteStandardOutput("\r\n");
  pc_.DosWriteStandardOutput("ERROR: ");
  pc_.BiosTeletype(7);
  pc_.DosWriteStandardOutput(std::string(message) + "\r\n");
  pc_.EndProcess(0);
  std::abort();  // a Pc whose program end returned is broken
}

}  // namespace doorkit
