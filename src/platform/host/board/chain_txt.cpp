// CHAIN.TXT: WWIV's own drop file, also written by Synchronet and Mystic.
#include "platform/host/board/drop_formats.h"
#include "platform/host/board/text_drop_file.h"

namespace platform::host {

namespace {

// Line 3 is the real name (the handle, line 2, when empty); line 16 the
// seconds allowed; line 21 is "KB" for a caller at the board's own keyboard.
constexpr TextDropLayout kChainTxt = {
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

}  // namespace

void ConvertChainTxt(DropFile& drop, std::string_view bytes, std::optional<int> graphics) {
  ConvertTextDropFile(drop, bytes, graphics, kChainTxt);
}

}  // namespace platform::host
