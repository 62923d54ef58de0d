#include "platform/host/board/text_drop_file.h"

#include "common/text/ascii.h"
#include "platform/host/board/drop_file_text.h"

namespace platform::host {

using namespace drop_text;

namespace {

bool Is(std::string_view value, const char* wanted) {
  return text::UpperAscii(Trimmed(value)) == text::UpperAscii(wanted);
}

}  // namespace

void ConvertTextDropFile(DropFile& drop, std::string_view bytes, std::optional<int> graphics,
                         const TextDropLayout& layout) {
  const std::vector<std::string> lines = Lines(bytes);
  if (lines.size() < layout.leastLines) {
    drop.refusal = "too short for " + std::string(layout.name) + ": " +
                   std::to_string(lines.size()) + " lines, where it has at least " +
                   std::to_string(layout.leastLines);
    return;
  }
  DoorInfoFields fields;
  fields.callerName = TrimmedLine(lines, layout.nameLine);
  if (fields.callerName.empty() && layout.otherNameLine) {
    fields.callerName = TrimmedLine(lines, layout.otherNameLine);
  }
  if (fields.callerName.empty()) {
    drop.refusal = "line " + std::to_string(layout.nameLine) + " holds no caller's name";
    return;
  }
  const std::string ansi = LineOf(lines, layout.ansiLine);
  if (!Is(ansi, layout.ansiYes) && !Is(ansi, layout.ansiNo)) {
    drop.refusal =
        LineName(layout.ansiLine, ansi) + " is neither " + layout.ansiYes + " nor " + layout.ansiNo;
    return;
  }
  const std::string time = LineOf(lines, layout.timeLine);
  const std::optional<long> amount = WholeNumber(time);
  if (!amount) {
    drop.refusal = LineName(layout.timeLine, time) + " is not a number of " +
                   (layout.timeInSeconds ? "seconds" : "minutes");
    return;
  }
  const bool local = Is(LineOf(lines, layout.localLine), layout.localValue);
  const std::string port = text::UpperAscii(TrimmedLine(lines, layout.portLine));
  const long portNumber = Number(port.starts_with("COM") ? port.substr(3) : port);
  fields.comPort = local ? "COM0" : ComLineFor(portNumber);
  fields.minutes = std::to_string(layout.timeInSeconds ? *amount / 60 : *amount);
  fields.graphics = std::to_string(graphics.value_or(Is(ansi, layout.ansiYes) ? 1 : 0));
  fields.security = SecurityItem(LineOf(lines, layout.securityLine));
  if (layout.locationLine) fields.location = TrimmedLine(lines, layout.locationLine);
  if (layout.boardLine) fields.boardName = TrimmedLine(lines, layout.boardLine);
  if (layout.sysopLine) fields.sysopName = TrimmedLine(lines, layout.sysopLine);
  const long baud = layout.baudLine ? Number(LineOf(lines, layout.baudLine)) : 0;
  fields.baud = std::to_string(baud > 0 ? baud : 0);
  if (layout.nodeLine) drop.node = TrimmedLine(lines, layout.nodeLine);
  drop.port = PortOfComLine(fields.comPort);
  drop.portLine = LineName(layout.localLine, LineOf(lines, layout.localLine));
  if (!local) drop.portLine = LineName(layout.portLine, LineOf(lines, layout.portLine));
  drop.callerName = LogName(fields.callerName);
  drop.doorInfo = DoorInfoText(fields);
}

// CHAIN.TXT: WWIV's own drop file, also written by Synchronet and Mystic.
// Line 3 is the real name (the handle, line 2, when empty); line 16 the
// seconds allowed; line 21 is "KB" for a caller at the board's own keyboard.
const TextDropLayout kChainTxt = {
    .name = "CHAIN.TXT",
    .leastLines = 24,
    .nameLine = 3,
    .otherNameLine = 2,
    .locationLine = 0,
    .securityLine = 11,
    .ansiLine = 14,
    .ansiYes = "1",
    .ansiNo = "0",
    .timeLine = 16,
    .timeInSeconds = true,
    .localLine = 21,
    .localValue = "KB",
    .portLine = 22,
    .boardLine = 23,
    .sysopLine = 24,
    .nodeLine = 0,
    .baudLine = 21,
};

// SFDOORS.DAT: the drop file of the Spitfire line of boards.
// Line 2 is the caller's full name, line 5 the speed (0 for a local
// caller), line 7 the minutes left, line 10 TRUE for ANSI.
const TextDropLayout kSfDoors = {
    .name = "SFDOORS.DAT",
    .leastLines = 11,
    .nameLine = 2,
    .otherNameLine = 4,
    .locationLine = 32,
    .securityLine = 11,
    .ansiLine = 10,
    .ansiYes = "TRUE",
    .ansiNo = "FALSE",
    .timeLine = 7,
    .timeInSeconds = false,
    .localLine = 5,
    .localValue = "0",
    .portLine = 6,
    .boardLine = 0,
    .sysopLine = 0,
    .nodeLine = 24,
    .baudLine = 5,
};

// CALLINFO.BBS: the drop file of the Wildcat! 2 line of boards.
// Line 5 is the minutes left, line 6 COLOR or MONO, line 28 LOCAL or
// REMOTE, line 29 the port as COMn.
const TextDropLayout kCallInfo = {
    .name = "CALLINFO.BBS",
    .leastLines = 29,
    .nameLine = 1,
    .otherNameLine = 0,
    .locationLine = 3,
    .securityLine = 4,
    .ansiLine = 6,
    .ansiYes = "COLOR",
    .ansiNo = "MONO",
    .timeLine = 5,
    .timeInSeconds = false,
    .localLine = 28,
    .localValue = "LOCAL",
    .portLine = 29,
    .boardLine = 0,
    .sysopLine = 0,
    .nodeLine = 35,
    .baudLine = 31,
};

}  // namespace platform::host
