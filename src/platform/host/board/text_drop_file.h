// The text drop files whose lines each hold one field (CHAIN.TXT,
// SFDOORS.DAT, CALLINFO.BBS), read from a table of where each field is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/board/drop_file.h"

namespace platform::host {

struct TextDropLayout {
  const char* name;   // the format's name, for messages
  size_t leastLines;  // a file with fewer is refused
  size_t nameLine;
  size_t otherNameLine;  // taken when the name line is empty; 0 for none
  size_t locationLine;   // 0 for none
  size_t securityLine;
  size_t ansiLine;
  const char* ansiYes;  // the ANSI line's two values, in any case
  const char* ansiNo;
  size_t timeLine;
  bool timeInSeconds;  // else minutes
  size_t localLine;
  const char* localValue;  // the local line's value for a local caller, in any case
  size_t portLine;         // a number, or COMn
  size_t boardLine, sysopLine, nodeLine, baudLine;  // 0 for none
};

// The formats read so.
extern const TextDropLayout kChainTxt;
extern const TextDropLayout kSfDoors;
extern const TextDropLayout kCallInfo;

// Reads a file of `layout`; refuses it, the line named, when a line it
// needs is missing or does not hold what it must.
void ConvertTextDropFile(DropFile& drop, std::string_view bytes, std::optional<int> graphics,
                         const TextDropLayout& layout);

}  // namespace platform::host
