// CALLINFO.BBS: the drop file of the Wildcat! 2 line of boards.
#include "platform/host/board/drop_formats.h"
#include "platform/host/board/text_drop_file.h"

namespace platform::host {

namespace {

// Line 5 is the minutes left, line 6 COLOR or MONO, line 28 LOCAL or
// REMOTE, line 29 the port as COMn.
constexpr TextDropLayout kCallInfo = {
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

}  // namespace

void ConvertCallInfo(DropFile& drop, std::string_view bytes, std::optional<int> graphics) {
  ConvertTextDropFile(drop, bytes, graphics, kCallInfo);
}

}  // namespace platform::host
