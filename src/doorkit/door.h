// The door kit: start-up and the ways out, the door information file, the
// FOSSIL port, output with the local mirror and status line, key and line
// input with the watchdogs, hot-key prompts and display files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc.h"

namespace doorkit {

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

// A day of BIOS ticks in TickSeconds units (1,573,040 / 18).
inline constexpr int32_t kSecondsPerDay = 87391;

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
  int32_t TickSeconds();
  void WaitTicks(int32_t count);
  bool FileExists(std::string_view name);

  // Start-up and exits.
  void DoorStart();
  void GetDoorInfo(int16_t field, std::string& result);
  void SetBell(int16_t on);
  void SetIdleLimit(int16_t minutes);
  [[noreturn]] void DoorExit();
  [[noreturn]] void LostCarrierExit();
  void StartSessionClock();
  [[noreturn]] void ReportStartupError(std::string_view message);

  // The FOSSIL port.
  bool InitPort();
  void DeinitPort();
  void SetDtr(int16_t raise);
  uint16_t PortStatus();
  void CheckCarrier();
  int16_t KeyWaiting();
  bool PeekLocalKey();
  uint16_t OutputEmpty();
  void WaitOutputEmpty();
  void PurgeOutput();
  void PurgeInput();
  std::string ReadBlock();
  void WriteBlock(std::string_view text);
  void HangUp();

  // Output, the local screen and the status line.
  void SendText(std::string_view text);
  void SendLine(std::string_view text);
  void ClearScreen();
  void SendNewlines(int16_t count);
  void RingBell();
  void AnsiReset();
  void SendRemote(std::string_view text);
  void SendTextUntimed(std::string_view text);
  void EchoLocal(std::string_view text);
  void ClearLocal();
  void DrawStatusLine(int16_t mode);
  void StatusMessage(std::string_view text);
  void MinutesLeft(int16_t& value);
  [[noreturn]] void TimeExceeded();
  void VideoWrite(std::string_view text, int16_t row, int16_t column);
  void VideoWriteAttr(std::string_view text, int16_t row, int16_t column, int16_t attribute,
                      int16_t page);

  // Keys and line input.
  std::string GetKey();
  std::string WaitKey();
  std::string LineInput(std::string_view prompt, int16_t maximum);
  void CheckInactivity();

  // Hot-key prompts and display files.
  void ShowText(std::string_view source, int16_t mode, std::string& allowedKeys);
  std::string Prompt(std::string_view text, std::string_view allowedKeys, int16_t kind);
  void ShowFile(std::string_view baseName, std::string_view allowedKeys, int16_t flag,
                std::string& answer);
  void ViewFile(std::string_view name, int16_t flag);
  void ReportMissingFile();

 private:
  platform::FossilRegisters Registers(uint16_t ax) const;
  int32_t SecondsLeft();
  void ClearWholeLocalScreen();
  // The display engine's look for a key after each piece.
  void DisplayKeyCheck(int16_t mode, bool& stop, std::string& lastKey, std::string& allowedKeys);
  void DisplayPause();

  platform::Pc& pc_;
  DoorSession session_;
};

}  // namespace doorkit
