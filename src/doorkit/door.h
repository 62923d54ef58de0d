// The door kit: start-up and the ways out, the door information file, the
// FOSSIL port, output with the local mirror and status line, key and line
// input with the watchdogs, hot-key prompts and display files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc.h"

namespace doorkit {

// Why the door ended, for a host that keeps a log; the door itself never
// looks at it.
enum class DoorEnd : uint8_t { None, Quit, TimeUsedUp, Inactivity, CarrierLost, StartupError };

// The kit's state for the run; zero or empty until DoorStart fills it.
struct DoorSession {
  std::string bellText;
  std::string newlineText;
  std::string nulText;
  std::string clearText;
  int32_t timeAllowed = 0;   // seconds
  int32_t startSeconds = 0;  // TickSeconds at start-up
  bool localMode = false;
  int16_t portIndex = 0;
  int16_t ansiGraphics = 0;
  int16_t idleLimit = 0;   // seconds
  uint16_t callFlags = 0;  // flags word that goes with every FOSSIL call

  // The door information texts.
  std::string boardName;
  std::string sysopFirstName;
  std::string sysopLastName;
  std::string comPortLine;
  std::string baudLine;
  std::string callerFirstName;
  std::string callerLastName;
  std::string callerLocation;
  std::string graphicsLine;
  std::string securityLevel;

  DoorEnd end = DoorEnd::None;
};

// Field numbers of GetDoorInfo.
enum DoorInfoField : int16_t {
  kReadDoorInfo = 0,
  kCallerFirstName = 1,
  kCallerLastName = 2,
  kCallerLocation = 3,
  kGraphicsLine = 4,
  kSecurityLevel = 5,
  kTimeAllowed = 6,
  kComPortLine = 7,
  kBaudLine = 8,
  kSysopFirstName = 9,
  kSysopLastName = 10,
  kBoardName = 11,
  kPortIndex = 12,
};

// The modes of the display engine, ShowText.
enum DisplayMode : int16_t {
  kTextWaitingForAnswer = 1,  // a text; at its end, waits for an allowed key
  kTextAnswerable = 2,        // a text; an allowed key answers, the end returns
  kTextStoppable = 3,         // a text; P pauses, S stops and answers "S"
  kFileWaitingForAnswer = 4,  // a file; at its end, waits for an allowed key
  kFileAnswerable = 5,        // a file; an allowed key answers, the end returns
  kFileViewStoppable = 6,     // a file under "Press S to Stop or P to Pause."
  kFileViewPausable = 7,      // a file under "Press P to Pause."
};

// The kinds of Prompt, each a mode of ShowText.
enum PromptKind : int16_t {
  kPromptWaiting = 0,     // kTextWaitingForAnswer
  kPromptAnswerable = 1,  // kTextAnswerable; so is any unknown kind
  kPromptStoppable = 2,   // kTextStoppable
};

// The modes of DrawStatusLine.
enum StatusLineMode : int16_t {
  kStatusRefresh = 0,  // the minutes figure, and the end when time is up
  kStatusNothing = 1,
  kStatusWhole = 2,  // the whole line on row 25
};

// The status line: row 25 of the local screen, in one attribute, with the
// caller's name and place, the speed, the security level and the minutes
// left, each from its own column (counted from 1).
inline constexpr int16_t kStatusRow = 25;
inline constexpr int16_t kStatusAttribute = 112;  // black on light grey
inline constexpr int16_t kStatusCallerColumn = 2;
inline constexpr int16_t kStatusSpeedColumn = 40;
inline constexpr int16_t kStatusSecurityColumn = 58;
// "Exceeded" starts two columns before the minutes figure and covers it.
inline constexpr int16_t kStatusTimeUpColumn = 70;
inline constexpr int16_t kStatusMinutesColumn = 72;

// The kit's second: 18 BIOS ticks (the BIOS clock runs at about 18.2 a second).
inline constexpr int32_t kTicksPerSecond = 18;
// A day of BIOS ticks in TickSeconds units (1,573,040 / 18).
inline constexpr int32_t kSecondsPerDay = 87391;

// The kit's waits, in BIOS ticks.
inline constexpr int32_t kHangUpDelayTicks = 54;        // before DTR drops: the last bytes go out
inline constexpr int32_t kDtrLowTicks = 20;             // DTR low long enough to drop the line
inline constexpr int32_t kExitMessageTicks = 18;        // "Returning to BBS" stays a second
inline constexpr int32_t kNoCarrierMessageTicks = 36;   // "NO CARRIER" stays two seconds
inline constexpr int32_t kInactivityMessageTicks = 54;  // the time-out notice, before hanging up

// The inactivity limit: two minutes unless the door sets it, never under
// one, and a warning this long before it runs out.
inline constexpr int16_t kDefaultIdleSeconds = 120;
inline constexpr int16_t kLeastIdleSeconds = 60;
inline constexpr int16_t kIdleWarningSeconds = 30;

// TickSeconds from start to now; a negative difference means midnight passed.
constexpr int32_t ElapsedSeconds(int32_t start, int32_t now) {
  return now - start < 0 ? now - start + kSecondsPerDay : now - start;
}

// Numeric value of a text: blanks, an optional minus, decimal digits; "&"
// makes the rest (from the third character) hexadecimal.
int32_t NumericValue(std::string_view text);
// Decimal text with a minus sign when negative and no blank.
std::string DecimalText(int32_t value);
// Folds a to z to capitals in place; no other byte changes.
void UpperCase(std::string& text);

class Door {
 public:
  explicit Door(platform::Pc& pc) : pc_(pc) {}

  platform::Pc& pc() { return pc_; }
  const DoorSession& session() const { return session_; }

  // Shared helpers.

  // The BIOS tick count divided by 18: the kit's clock.
  int32_t TickSeconds();
  // Waits until the low byte of the tick count has changed `count` times.
  void WaitTicks(int32_t count);
  // True when the named file can be opened for reading.
  bool FileExists(std::string_view name);

  // Start-up and exits.

  // Reads the door information, opens the port or goes local, and prepares
  // both screens; the first call of the kit.
  void DoorStart();
  // Field 0 reads the door information file; the others return its texts.
  void GetDoorInfo(int16_t field, std::string& result);
  // Switches the caller's bell on or off.
  void SetBell(int16_t on);
  // Sets the inactivity limit, at least one minute.
  void SetIdleLimit(int16_t minutes);
  // The way back to the board: message, port closed, a second's wait, exit.
  [[noreturn]] void DoorExit();
  // The carrier is gone: message, a wait, then DoorExit.
  [[noreturn]] void LostCarrierExit();
  // Takes the time allowance and the moment it runs from.
  void StartSessionClock();
  // A failure before the door is set up, on the local screen only; ends.
  [[noreturn]] void ReportStartupError(std::string_view message);

  // The FOSSIL port.

  // Activates the port; true when a driver answered.
  bool InitPort();
  // Deactivates the port.
  void DeinitPort();
  // Raises (nonzero) or lowers DTR.
  void SetDtr(int16_t raise);
  // The driver's status word.
  uint16_t PortStatus();
  // Ends the door when the carrier is gone, or when the line has taken
  // none of the output for the inactivity limit.
  void CheckCarrier();
  // 256 when the caller's byte waits, -1 when a local key does, else 0.
  int16_t KeyWaiting();
  // True when a local key waits; it stays queued.
  bool PeekLocalKey();
  // Nonzero when the driver's output buffer is empty.
  uint16_t OutputEmpty();
  // Waits until the output buffer is empty, within the inactivity limit.
  void WaitOutputEmpty();
  // Drops what still waits to be sent.
  void PurgeOutput();
  // Drops what the caller and the local keyboard typed ahead.
  void PurgeInput();
  // One byte from the caller, or the empty text.
  std::string ReadBlock();
  // Hands the driver the whole text in one call.
  void WriteBlock(std::string_view text);
  // Drops the line: DTR low for a while, then high again.
  void HangUp();

  // Output, the local screen and the status line.

  // Sends a text to the caller and the local screen, after the time check.
  void SendText(std::string_view text);
  // SendText with the newline added.
  void SendLine(std::string_view text);
  // Clears the caller's screen and the local one.
  void ClearScreen();
  // Sends `count` newlines, each a send of its own.
  void SendNewlines(int16_t count);
  // The bell, to the caller only.
  void RingBell();
  // Resets the caller's colours when the caller has ANSI.
  void AnsiReset();
  // A text to the caller only: no time check, no echo.
  void SendRemote(std::string_view text);
  // SendText without the time check, for the time-limit exit itself.
  void SendTextUntimed(std::string_view text);
  // The text on the local screen, rows 1 to 24.
  void EchoLocal(std::string_view text);
  // Clears the local screen and draws the status line again.
  void ClearLocal();
  // kStatusRefresh: the minutes figure and the time limit; kStatusWhole: row 25.
  void DrawStatusLine(int16_t mode);
  // A message about centred on the status line.
  void StatusMessage(std::string_view text);
  // A status refresh in the given mode, then the minutes left.
  void MinutesLeft(int16_t& value);
  // The time is used up: bell, message, hang-up, exit.
  [[noreturn]] void TimeExceeded();
  // Characters straight into video memory; attributes stay.
  void VideoWrite(std::string_view text, int16_t row, int16_t column);
  // Characters with one attribute straight into video memory.
  void VideoWriteAttr(std::string_view text, int16_t row, int16_t column, int16_t attribute,
                      int16_t page);

  // Keys and line input.

  // One look at the caller's line and the local keyboard; never waits.
  std::string GetKey();
  // Waits for a key under all three watchdogs.
  std::string WaitKey();
  // An edited line of at most |maximum| characters; negative folds to capitals.
  std::string LineInput(std::string_view prompt, int16_t maximum);
  // Waits until a key waits; warns and hangs up an idle caller.
  void CheckInactivity();

  // Hot-key prompts and display files.

  // The display engine: a text or file in pieces, with keys that answer,
  // pause or stop it (DisplayMode); the answer comes back in allowedKeys.
  void ShowText(std::string_view source, int16_t mode, std::string& allowedKeys);
  // A hot-key question of a PromptKind; returns the answer.
  std::string Prompt(std::string_view text, std::string_view allowedKeys, int16_t kind);
  // A display file, ".ANS" for ANSI callers, else ".ASC".
  void ShowFile(std::string_view baseName, std::string_view allowedKeys, int16_t flag,
                std::string& answer);
  // A file under a line that says how to pause or stop it.
  void ViewFile(std::string_view name, int16_t flag);
  // The message for a display file that is not there.
  void ReportMissingFile();

 private:
  platform::FossilRegisters Registers(uint16_t ax) const;
  // The waiting loops tell the PC the earliest tick at which what they check
  // can change: here `seconds` on from the TickSeconds value `now`. Across
  // midnight a kit second lasts longer, so the tick is early, never late.
  void DeadlineInSeconds(int32_t now, int32_t seconds);
  // Seconds from `now` until the minutes figure or the time limit can change.
  int32_t StatusSecondsAhead(int32_t now) const;
  // Seconds from `now` until the watchdog on output the line does not take
  // can end the call; far ahead when it is not running.
  int32_t OutputWatchSecondsAhead(int32_t now) const;
  int32_t SecondsLeft();
  void ClearWholeLocalScreen();
  void ReadDoorInfo(std::string& lineSix);
  // The display engine's look for a key after each piece.
  void DisplayKeyCheck(int16_t mode, bool& stop, std::string& lastKey, std::string& allowedKeys);
  void DisplayPause();
  // Key checks under the inactivity watchdog until an answer stops the display.
  void WaitForAnswer(int16_t mode, bool& stop, std::string& lastKey, std::string& allowedKeys);
  // ShowText's text modes and file modes.
  void ShowTextPieces(std::string_view text, int16_t mode, std::string& allowedKeys);
  void ShowFilePieces(const std::string& name, int16_t mode, std::string& allowedKeys);

  platform::Pc& pc_;
  DoorSession session_;
  // Since when the driver has held output the line did not take, or -1.
  int32_t outputWaitingSince_ = -1;
};

}  // namespace doorkit
