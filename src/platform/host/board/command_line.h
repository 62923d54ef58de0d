// The door's command line, as boards give it.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "platform/host/board/settings.h"

namespace platform::host {

struct DoorOptions {
  std::optional<std::string> dropFile;  // the board's drop file by path
  std::optional<std::string> dataFile;  // in place of QNL_DAT.BBS
  std::optional<int> graphics;          // 1 ANSI colour, 0 plain, whatever the file says
  // The caller's line (--line), for boards whose door entry sets no
  // environment; the port's PATHMERE_COM<n> wins over it.
  std::optional<LineSetting> line;
  std::string node;     // for messages and the log
  std::string logFile;  // --log, else PATHMERE_LOG
  bool confine = true;  // false: --no-confine
};

struct CommandLine {
  DoorOptions options;
  // Set when the program ends at once: after --help or --version (0), or
  // on a mistake in the command line (2).
  std::optional<int> exitCode;
};

// Reads argv; help and version go to `out`, mistakes to `err`.
CommandLine ParseCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace platform::host
