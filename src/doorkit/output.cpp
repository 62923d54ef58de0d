// Output to the caller, the local mirror and the status line on row 25.
#include <algorithm>

#include "doorkit/door.h"

namespace doorkit {

namespace {
constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
const std::string kBlankRow(kScreenColumns, ' ');

// The echo keeps to rows 1 to 24; the BIOS counts rows and columns from 0.
constexpr uint8_t kLastEchoRow = 23;
constexpr uint8_t kLastEchoColumn = 79;
// Light grey on black: the local screen as it is cleared.
constexpr uint8_t kClearAttribute = 0x07;

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kFormFeed = 12;

// The adapter's status register, from the CRT controller's base port, and
// its bit that is set during a horizontal retrace.
constexpr uint16_t kCrtStatusOffset = 6;
constexpr uint8_t kHorizontalRetrace = 1;
// Video pages of a colour adapter in text mode: 4 KB each, eight of them.
constexpr int64_t kPageBytes = 4096;
constexpr int64_t kPages = 8;
// The last offset of a video segment; no cell is written past it.
constexpr int64_t kLastSegmentOffset = 0xFFFF;

// Where text-mode cells live, from the BIOS data area.
struct VideoLayout {
  int columns;
  bool monochrome;
  uint16_t segment;
};

VideoLayout Layout(platform::Pc& pc) {
  VideoLayout layout{};
  layout.columns = pc.PeekWord(platform::kBiosDataSegment, platform::kBdaColumns);
  layout.monochrome = (pc.PeekByte(platform::kBiosDataSegment, platform::kBdaEquipment) &
                       platform::kEquipmentVideoMask) == platform::kEquipmentMonochrome;
  layout.segment = layout.monochrome ? platform::kMonoSegment : platform::kColourSegment;
  return layout;
}

// Characters that would fall off the row are dropped, so a long text can
// neither spill into the row above nor past the end of the screen.
bool OnTheRow(int64_t column, int columns) {
  return column >= 1 && column <= std::min(columns, kScreenColumns);
}
}  // namespace

void Door::SendText(std::string_view text) {
  DrawStatusLine(kStatusRefresh);
  SendTextUntimed(text);
}

void Door::SendTextUntimed(std::string_view text) {
  if (!session_.localMode) {
    WaitOutputEmpty();
    WriteBlock(text);
  }
  EchoLocal(text);
}

void Door::SendLine(std::string_view text) {
  std::string line(text);
  line += session_.newlineText;
  SendText(line);
}

void Door::ClearScreen() { SendText(session_.clearText); }

void Door::SendNewlines(int16_t count) {
  for (int16_t i = 0; i < count; ++i) SendText(session_.newlineText);
}

void Door::RingBell() { SendRemote(session_.bellText); }

void Door::AnsiReset() {
  if (session_.ansiGraphics != 0) SendText("\x1b[0;m");
}

void Door::SendRemote(std::string_view text) {
  if (session_.localMode) return;
  WaitOutputEmpty();
  WriteBlock(text);
}

void Door::EchoLocal(std::string_view text) {
  auto guardedOut = [this](uint8_t byte) {
    // Keep the echo off row 25: scroll rows 1 to 24 before a byte would land there.
    const platform::CursorPosition cursor = pc_.BiosReadCursor(0);
    if (cursor.row > kLastEchoRow) {
      pc_.BiosScrollUp(1, 0, {0, 0}, {kLastEchoRow, kLastEchoColumn});
      pc_.BiosSetCursor(0, {kLastEchoRow, 0});
    }
    pc_.DosCharacterOut(byte);
  };
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == kBackspace) {
      pc_.DosCharacterOut(kBackspace);
      pc_.DosCharacterOut(' ');
      guardedOut(kBackspace);
    } else if (byte == kFormFeed) {
      pc_.BiosSetCursor(0, {0, 0});
      ClearLocal();
    } else {
      guardedOut(byte);
    }
  }
}

void Door::ClearWholeLocalScreen() {
  const platform::VideoModeInfo mode = pc_.BiosVideoMode();
  int rows = kScreenRows;
  if (pc_.BiosEgaPresent())
    rows = pc_.PeekByte(platform::kBiosDataSegment, platform::kBdaEgaRows) + 1;
  pc_.BiosScrollUp(0, kClearAttribute, {0, 0},
                   {static_cast<uint8_t>(rows - 1), static_cast<uint8_t>(mode.columns - 1)});
}

void Door::ClearLocal() {
  ClearWholeLocalScreen();
  pc_.BiosSetCursor(0, {0, 0});
  DrawStatusLine(kStatusWhole);
}

int32_t Door::SecondsLeft() {
  return session_.timeAllowed - ElapsedSeconds(session_.startSeconds, TickSeconds());
}

void Door::DrawStatusLine(int16_t mode) {
  if (mode == kStatusRefresh) {
    const int32_t seconds = SecondsLeft();
    VideoWrite(DecimalText(seconds / 60 + 1) + " min. ", kStatusRow, kStatusMinutesColumn);
    if (seconds <= 0) TimeExceeded();
    return;
  }
  if (mode != kStatusWhole) return;
  std::string baud, first, last, security, location;
  GetDoorInfo(kBaudLine, baud);
  GetDoorInfo(kCallerFirstName, first);
  GetDoorInfo(kCallerLastName, last);
  GetDoorInfo(kSecurityLevel, security);
  GetDoorInfo(kCallerLocation, location);
  VideoWriteAttr(kBlankRow, kStatusRow, 1, kStatusAttribute, 0);
  VideoWrite(first + " " + last + ", " + location, kStatusRow, kStatusCallerColumn);
  VideoWrite("Sec=" + security, kStatusRow, kStatusSecurityColumn);
  VideoWrite(session_.localMode ? std::string("LOCAL") : baud, kStatusRow, kStatusSpeedColumn);
}

void Door::StatusMessage(std::string_view text) {
  VideoWrite(kBlankRow, kStatusRow, 1);
  const int column = (kScreenColumns - static_cast<int>(text.size())) / 2;
  VideoWrite(text, kStatusRow, static_cast<int16_t>(std::max(column, -32768)));
}

void Door::MinutesLeft(int16_t& value) {
  DrawStatusLine(value);
  value = static_cast<int16_t>(SecondsLeft() / 60 + 1);
}

void Door::TimeExceeded() {
  if (session_.end == DoorEnd::None) session_.end = DoorEnd::TimeUsedUp;
  VideoWrite("Exceeded  ", kStatusRow, kStatusTimeUpColumn);
  RingBell();
  SendTextUntimed(session_.newlineText + "****  TIME LIMIT EXCEEDED -- CALL BACK TOMORROW  ****" +
                  session_.newlineText);
  SendTextUntimed("");
  HangUp();
  DoorExit();
}

void Door::VideoWrite(std::string_view text, int16_t row, int16_t column) {
  if (text.empty()) return;
  const VideoLayout layout = Layout(pc_);
  const uint16_t statusPort = static_cast<uint16_t>(
      pc_.PeekWord(platform::kBiosDataSegment, platform::kBdaCrtBase) + kCrtStatusOffset);
  if (row < 1 || row > kScreenRows) return;
  for (size_t i = 0; i < text.size(); ++i) {
    const int64_t cellColumn = column + static_cast<int64_t>(i);
    if (!OnTheRow(cellColumn, layout.columns)) continue;
    const int64_t cell = ((row - 1) * layout.columns + (cellColumn - 1)) * 2;
    if (cell > kLastSegmentOffset) continue;  // never outside the video segment
    const auto offset = static_cast<uint16_t>(cell);
    if (layout.monochrome) {
      // Store only during a horizontal retrace, so the adapter shows no snow.
      pc_.DisableInterrupts();
      while (pc_.InPort(statusPort) & kHorizontalRetrace) {
      }
      while (!(pc_.InPort(statusPort) & kHorizontalRetrace)) {
      }
      pc_.PokeByte(layout.segment, offset, static_cast<uint8_t>(text[i]));
      pc_.EnableInterrupts();
    } else {
      pc_.PokeByte(layout.segment, offset, static_cast<uint8_t>(text[i]));
    }
  }
}

void Door::VideoWriteAttr(std::string_view text, int16_t row, int16_t column, int16_t attribute,
                          int16_t page) {
  if (text.empty()) return;
  const VideoLayout layout = Layout(pc_);
  const int64_t pageOffset = layout.monochrome ? 0 : static_cast<int64_t>(page) * kPageBytes;
  if (row < 1 || row > kScreenRows || pageOffset < 0 || pageOffset >= kPages * kPageBytes) return;
  for (size_t i = 0; i < text.size(); ++i) {
    const int64_t cellColumn = column + static_cast<int64_t>(i);
    if (!OnTheRow(cellColumn, layout.columns)) continue;
    const int64_t offset = pageOffset + ((row - 1) * layout.columns + (cellColumn - 1)) * 2;
    if (offset + 1 > kLastSegmentOffset) continue;
    pc_.PokeByte(layout.segment, static_cast<uint16_t>(offset), static_cast<uint8_t>(text[i]));
    pc_.PokeByte(layout.segment, static_cast<uint16_t>(offset + 1),
                 static_cast<uint8_t>(attribute));
  }
}

}  // namespace doorkit
