// SFDOORS.DAT: the drop file of the Spitfire line of boards.
#include "platform/host/board/drop_formats.h"
#include "platform/host/board/text_drop_file.h"

namespace platform::host {

namespace {

// Line 2 is the caller's full name, line 5 the speed (0 for a local
// caller), line 7 the minutes left, line 10 TRUE for ANSI.
constexpr TextDropLayout kSfDoors = {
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

}  // namespace

void ConvertSfDoors(DropFile& drop, std::string_view bytes, std::optional<int> graphics) {
  ConvertTextDropFile(drop, bytes, graphics, kSfDoors);
}

}  // namespace platform::host
