// One reader for each drop file format: each fills a DropFile from the
// file's bytes, with the door information file the kit reads.
#pragma once

#include <optional>
#include <string_view>

#include "platform/host/board/drop_file.h"

namespace platform::host {

// `graphics`, when given, is the sysop's -g: it replaces what the file says.
void ConvertPcBoardSys(DropFile& drop, std::string_view bytes, std::optional<int> graphics);
void ConvertExitInfo(DropFile& drop, std::string_view bytes, std::optional<int> graphics,
                     const DropFileClock& clock);
void ConvertBbsDev(DropFile& drop, std::string_view bytes, std::optional<int> graphics,
                   const DropFileClock& clock);

}  // namespace platform::host
