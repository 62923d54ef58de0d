// The display engine: texts and files in pieces of 12 bytes with a key check
// after each, hot-key prompts, and display files.
#include <algorithm>

#include "doorkit/door.h"

namespace doorkit {

namespace {
constexpr size_t kPiece = 12;
constexpr int32_t kPauseSeconds = 25;
}  // namespace

void Door::DisplayPause() {
  const int32_t start = TickSeconds();
  PurgeInput();
  for (;;) {
    if (KeyWaiting() != 0) break;
    const int32_t now = TickSeconds();
    const int32_t paused = ElapsedSeconds(start, now);
    if (paused >= kPauseSeconds) break;
    DeadlineInSeconds(now, std::min(kPauseSeconds - paused, OutputWatchSecondsAhead(now)));
  }
  PurgeInput();
}

void Door::DisplayKeyCheck(int16_t mode, bool& stop, std::string& lastKey,
                           std::string& allowedKeys) {
  if (KeyWaiting() == 0) return;
  lastKey = WaitKey();
  UpperCase(lastKey);
  if (lastKey == "P" &&
      (mode == kTextStoppable || mode == kFileViewStoppable || mode == kFileViewPausable)) {
    DisplayPause();
    return;
  }
  if (lastKey == "S" && (mode == kTextStoppable || mode == kFileViewStoppable)) {
    stop = true;
    PurgeOutput();
  }
  if (mode == kFileViewStoppable || mode == kFileViewPausable) return;
  const size_t found = allowedKeys.find(lastKey);
  if (found != std::string::npos) {
    stop = true;
    allowedKeys = allowedKeys.substr(found, 1);
    PurgeOutput();
  }
}

void Door::WaitForAnswer(int16_t mode, bool& stop, std::string& lastKey, std::string& allowedKeys) {
  while (!stop) {
    CheckInactivity();
    DisplayKeyCheck(mode, stop, lastKey, allowedKeys);
  }
}

void Door::ShowText(std::string_view source, int16_t mode, std::string& allowedKeys) {
  UpperCase(allowedKeys);
  DrawStatusLine(kStatusRefresh);
  if (mode >= kTextWaitingForAnswer && mode <= kTextStoppable) {
    ShowTextPieces(source, mode, allowedKeys);
  } else if (mode >= kFileWaitingForAnswer && mode <= kFileViewPausable) {
    ShowFilePieces(std::string(source), mode, allowedKeys);
  }
}

void Door::ShowTextPieces(std::string_view text, int16_t mode, std::string& allowedKeys) {
  bool stop = false;
  std::string lastKey;
  for (size_t position = 0; position < text.size(); position += kPiece) {
    SendText(text.substr(position, kPiece));
    DisplayKeyCheck(mode, stop, lastKey, allowedKeys);
    if (stop) {
      allowedKeys = lastKey;
      break;
    }
  }
  if (mode == kTextWaitingForAnswer && allowedKeys != lastKey) {
    WaitForAnswer(mode, stop, lastKey, allowedKeys);
  }
}

void Door::ShowFilePieces(const std::string& name, int16_t mode, std::string& allowedKeys) {
  if (!FileExists(name + session_.nulText)) {
    ReportMissingFile();
    return;
  }
  if (mode == kFileViewStoppable || mode == kFileViewPausable) {
    ClearScreen();
    SendText("Press ");
    if (mode == kFileViewStoppable) SendText("S to Stop or ");
    SendText("P to Pause");
    SendText(".");
    SendNewlines(2);
  }
  // A file that exists but cannot be opened is reported like a missing one.
  const auto handle = pc_.DosOpen(name);
  if (!handle) {
    ReportMissingFile();
    return;
  }
  bool stop = false;
  std::string lastKey;
  while (!stop) {
    uint8_t piece[kPiece];
    const int32_t got = pc_.DosRead(*handle, piece, kPiece);
    if (got <= 0) break;
    SendText(std::string_view(reinterpret_cast<const char*>(piece), static_cast<size_t>(got)));
    if (KeyWaiting() != 0) DisplayKeyCheck(mode, stop, lastKey, allowedKeys);
  }
  pc_.DosClose(*handle);
  if (mode == kFileWaitingForAnswer) WaitForAnswer(mode, stop, lastKey, allowedKeys);
}

std::string Door::Prompt(std::string_view text, std::string_view allowedKeys, int16_t kind) {
  int16_t mode = kTextAnswerable;
  if (kind == kPromptWaiting) mode = kTextWaitingForAnswer;
  if (kind == kPromptStoppable) mode = kTextStoppable;
  std::string answer(allowedKeys);
  ShowText(text, mode, answer);
  return answer;
}

void Door::ShowFile(std::string_view baseName, std::string_view allowedKeys, int16_t flag,
                    std::string& answer) {
  std::string name;
  if (session_.ansiGraphics != 0) {
    name = std::string(baseName) + ".ANS";
    if (!FileExists(name)) name.clear();
  }
  if (name.empty()) {
    name = std::string(baseName) + ".ASC";
    if (!FileExists(name)) {
      ReportMissingFile();
      return;
    }
  }
  // A flag above 1 shows the file as flag 1 does, without a final wait.
  const int16_t mode = flag <= 0 ? kFileWaitingForAnswer : kFileAnswerable;
  std::string copy(allowedKeys);
  ShowText(name, mode, copy);
  answer = copy;
}

void Door::ViewFile(std::string_view name, int16_t flag) {
  std::string none;
  ShowText(name, flag == 1 ? kFileViewPausable : kFileViewStoppable, none);
}

void Door::ReportMissingFile() {
  SendLine(session_.newlineText + session_.newlineText + "DATA FILE NOT FOUND");
}

}  // namespace doorkit
