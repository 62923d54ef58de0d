// EXITINFO.BBS: the binary drop file of QuickBBS, also written by boards
// that serve its doors: Pascal records, numbers little-endian.
#include <algorithm>
#include <string>

#include "platform/host/board/drop_file_text.h"
#include "platform/host/board/drop_formats.h"

namespace platform::host {

using namespace drop_text;

namespace {

constexpr size_t kBaud = 0;  // a word, 0 at the board's own keyboard
// The user's record follows the system's (168 bytes) and the time log's (71).
constexpr size_t kUser = 2 + 168 + 71;
constexpr size_t kName = kUser + 0;         // String[35]
constexpr size_t kCity = kUser + 36;        // String[25]
constexpr size_t kAttribute = kUser + 119;  // bit 3: ANSI
constexpr size_t kSecurity = kUser + 132;   // a word
// After the user's record (158 bytes), the event (10 bytes), the two mail
// flags and the login's time and date (6 and 9).
constexpr size_t kTimeLimit = kUser + 158 + 10 + 2 + 6 + 9;  // a word, minutes
constexpr size_t kLoginSeconds = kTimeLimit + 2;             // a long word, since midnight
constexpr size_t kLeastBytes = kLoginSeconds + 4;
constexpr int kSecondsPerDay = 86400;

}  // namespace

void ConvertExitInfo(DropFile& drop, std::string_view bytes, std::optional<int> graphics,
                     const DropFileClock& clock) {
  if (bytes.size() < kLeastBytes) {
    drop.refusal = "too short for EXITINFO.BBS: " + std::to_string(bytes.size()) +
                   " bytes, where it has at least " + std::to_string(kLeastBytes);
    return;
  }
  DoorInfoFields fields;
  fields.callerName = PascalString(bytes, kName, 35);
  if (fields.callerName.empty()) {
    drop.refusal = "offset " + std::to_string(kName) + " holds no caller's name";
    return;
  }
  const uint16_t baud = Word(bytes, kBaud);
  fields.comPort = baud == 0 ? "COM0" : "COM1";
  fields.baud = std::to_string(baud);
  fields.location = PascalString(bytes, kCity, 25);
  const bool ansi = (static_cast<unsigned char>(bytes[kAttribute]) & 0x08) != 0;
  fields.graphics = std::to_string(graphics.value_or(ansi ? 1 : 0));
  fields.security = std::to_string(Word(bytes, kSecurity));
  // The call's limit runs from the login: what the door gets is what is left.
  const long limit = Word(bytes, kTimeLimit);
  const uint32_t login = LongWord(bytes, kLoginSeconds);
  long minutes = limit;
  if (login < kSecondsPerDay) {
    long since = clock.secondsOfDay - static_cast<long>(login);
    if (since < 0) since += kSecondsPerDay;  // logged in before midnight
    minutes = std::max(0L, limit - since / 60);
  }
  fields.minutes = std::to_string(minutes);
  drop.port = baud == 0 ? -1 : 0;
  drop.portLine = "the speed at offset 0 (" + std::to_string(baud) + ")";
  drop.callerName = LogName(fields.callerName);
  drop.doorInfo = DoorInfoText(fields);
}

}  // namespace platform::host
