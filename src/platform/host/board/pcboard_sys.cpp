// PCBOARD.SYS: the binary drop file of PCBoard 14.5 and later, fields at
// fixed offsets, numbers little-endian.
#include <string>

#include "common/text/ascii.h"
#include "platform/host/board/drop_file_text.h"
#include "platform/host/board/drop_formats.h"

namespace platform::host {

using namespace drop_text;

namespace {

constexpr size_t kLeastBytes = 128;   // the block every version writes
constexpr size_t kDisplay = 0;        // "-1" or " 0"
constexpr size_t kGraphics = 11;      // Y, N or 7 (7E1: no ANSI)
constexpr size_t kConnectSpeed = 18;  // 5 bytes, "Local" at the board's keyboard
constexpr size_t kFirstName = 25;     // 15 bytes
constexpr size_t kFullName = 84;      // 25 bytes
constexpr size_t kMinutesLeft = 109;  // a signed word
constexpr size_t kNode = 111;         // a byte, blank without a network
constexpr size_t kComPort = 125;      // 0 for none, 1 to 8, as a digit or a byte

std::string OffsetName(size_t offset, std::string_view value) {
  return "offset " + std::to_string(offset) + " \"" + std::string(value) + "\"";
}

}  // namespace

void ConvertPcBoardSys(DropFile& drop, std::string_view bytes, std::optional<int> graphics) {
  if (bytes.size() < kLeastBytes) {
    drop.refusal = "too short for PCBOARD.SYS: " + std::to_string(bytes.size()) +
                   " bytes, where it has at least " + std::to_string(kLeastBytes);
    return;
  }
  const std::string display(bytes.substr(kDisplay, 2));
  if (display != "-1" && display != " 0") {
    drop.refusal = OffsetName(kDisplay, display) + " is neither -1 nor 0: not a PCBOARD.SYS";
    return;
  }
  const char mode = bytes[kGraphics];
  if (mode != 'Y' && mode != 'N' && mode != '7') {
    drop.refusal =
        OffsetName(kGraphics, std::string(1, mode)) + " is not a graphics mode (Y, N or 7)";
    return;
  }
  DoorInfoFields fields;
  fields.callerName = Field(bytes, kFullName, 25);
  if (fields.callerName.empty()) fields.callerName = Field(bytes, kFirstName, 15);
  if (fields.callerName.empty()) {
    drop.refusal = "offset " + std::to_string(kFullName) + " holds no caller's name";
    return;
  }
  const std::string speed = Field(bytes, kConnectSpeed, 5);
  const bool local = text::UpperAscii(speed) == "LOCAL";
  const auto port = static_cast<unsigned char>(bytes.size() > kComPort ? bytes[kComPort] : 0);
  const long portNumber = port >= '0' && port <= '9' ? port - '0' : port;
  fields.comPort = local ? "COM0" : ComLineFor(portNumber);
  fields.baud = std::to_string(local ? 0 : Number(speed));
  fields.graphics = std::to_string(graphics.value_or(mode == 'Y' ? 1 : 0));
  // The security level is the users file's, not the drop file's.
  fields.security = "0";
  fields.minutes = std::to_string(SignedWord(bytes, kMinutesLeft));
  if (bytes.size() > kNode && bytes[kNode] != ' ' && bytes[kNode] != '\0') {
    drop.node = std::to_string(static_cast<unsigned char>(bytes[kNode]));
  }
  drop.port = PortOfComLine(fields.comPort);
  drop.portLine = local ? OffsetName(kConnectSpeed, speed)
                        : "the comm port at offset " + std::to_string(kComPort);
  drop.callerName = LogName(fields.callerName);
  drop.doorInfo = DoorInfoText(fields);
}

}  // namespace platform::host
