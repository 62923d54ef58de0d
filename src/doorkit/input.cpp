// Keys from the caller and the local keyboard, line input, and the
// inactivity watchdog under every wait for a key.
#include <algorithm>

#include "common/text/ascii.h"
#include "doorkit/door.h"

namespace doorkit {

namespace {
// The keys line input acts on.
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kDelete = 127;  // terminals send it for Backspace
constexpr uint8_t kNoCharacter = 255;
}  // namespace

void UpperCase(std::string& text) { text::UpperAsciiInPlace(text); }

std::string Door::GetKey() {
  CheckCarrier();
  DrawStatusLine(kStatusRefresh);
  std::string remote;
  if (!session_.localMode) remote = ReadBlock();
  if (pc_.DosConsoleStatus()) {
    // The local key wins; a remote byte read in the same poll is not kept.
    std::string key(1, static_cast<char>(pc_.DosConsoleInput()));
    if (key[0] == '\0') key += static_cast<char>(pc_.DosConsoleInput());
    return key;
  }
  return remote;
}

std::string Door::WaitKey() {
  DrawStatusLine(kStatusRefresh);
  std::string key;
  while (key.empty()) {
    CheckInactivity();
    key = GetKey();
  }
  return key;
}

void Door::CheckInactivity() {
  const int32_t start = TickSeconds();
  bool warned = false;
  bool keyWaiting = false;
  while (!keyWaiting) {
    // Taken at the top of the pass: a key in this pass does not undo its end.
    const int32_t now = TickSeconds();
    const int32_t idle = ElapsedSeconds(start, now);
    DrawStatusLine(kStatusRefresh);
    keyWaiting = KeyWaiting() != 0;
    if (idle > session_.idleLimit - kIdleWarningSeconds && !warned) {
      RingBell();
      RingBell();
      SendLine(session_.newlineText + session_.newlineText +
               "**** Warning - inactivity time out in 30 seconds!");
      warned = true;
    }
    if (idle > session_.idleLimit) {
      if (session_.end == DoorEnd::None) session_.end = DoorEnd::Inactivity;
      SendLine(session_.newlineText + "**** User inactivity time out, hanging up..." +
               session_.newlineText);
      WaitTicks(kInactivityMessageTicks);
      HangUp();
      DoorExit();
    }
    if (keyWaiting) break;
    int32_t ahead = std::min(StatusSecondsAhead(now), session_.idleLimit + 1 - idle);
    if (!warned) ahead = std::min(ahead, session_.idleLimit - kIdleWarningSeconds + 1 - idle);
    DeadlineInSeconds(now, std::min(ahead, OutputWatchSecondsAhead(now)));
  }
}

std::string Door::LineInput(std::string_view prompt, int16_t maximum) {
  DrawStatusLine(kStatusRefresh);
  if (!prompt.empty()) SendText(prompt);
  std::string text;
  bool upper = false;
  int32_t limit = maximum;
  if (limit < 0) {
    limit = -limit;
    upper = true;
  }
  for (;;) {
    CheckInactivity();
    std::string key = GetKey();
    if (key.empty()) continue;
    if (upper) UpperCase(key);
    const auto first = static_cast<uint8_t>(key[0]);
    // The upper half of the code page holds the letters of real names
    // (Växjö); 255 is no character.
    if (first == kNoCharacter) continue;
    if (first == kEnter) {
      SendText(session_.newlineText);
      return text;
    }
    if (first == kEscape) {
      SendText(std::string(text.size(), '\x08'));
      text.clear();
    } else if (first == kBackspace || first == kDelete) {
      if (!text.empty()) {
        text.pop_back();
        SendText("\x08");
      }
    } else if (static_cast<int32_t>(text.size()) < limit) {
      SendText(key);
      text += key;
    }
  }
}

}  // namespace doorkit
