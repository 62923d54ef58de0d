// The drop files that boards write for a door (DORINFO<n>.DEF, LOCAL.DEF,
// DOOR32.SYS, DOOR.SYS, CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS, PCBOARD.SYS,
// EXITINFO.BBS, BBSDEV.DRP), read by the host and shown to the door kit as
// the door information file it reads.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/board/settings.h"

namespace platform::host {

enum class DropFileFormat {
  DoorInfo,
  Door32,
  DoorSys,
  Chain,
  SfDoors,
  CallInfo,
  PcBoard,
  ExitInfo,
  BbsDev,
};

// The moment a drop file is read, for the times it gives as moments: UTC,
// and the seconds since local midnight.
struct DropFileClock {
  std::time_t now = 0;
  int secondsOfDay = 0;
  static DropFileClock Now();
};

// What a drop file says about the call.
struct DropFile {
  DropFileFormat format = DropFileFormat::DoorInfo;
  std::filesystem::path path;
  // The door information file in the kit's format (lines ending in CR LF).
  std::string doorInfo;
  // The FOSSIL port the caller is on (0 is COM1), or -1 in local mode.
  int port = -1;
  // Where the file says so, quoted for the sysop: line 4 "COM0".
  std::string portLine;
  // A line the file itself names (a DOOR32.SYS handle); the sysop's
  // PATHMERE_COM<n> setting still wins over it.
  std::optional<LineSetting> line;
  std::string node;        // the node number the file names, if any
  std::string callerName;  // first and last name, in UTF-8, for the log
  // False when the board asks for no sysop's console on this call.
  bool localDisplay = true;
  // What is wrong with the file that the sysop should hear of.
  std::vector<std::string> problems;
  // Why the file is refused, the line or field named; empty when it is not.
  std::string refusal;
};

// The format of a drop file, from its name and, where that says nothing,
// from its bytes.
DropFileFormat DropFileFormatOf(std::string_view fileName, std::string_view bytes);

// Reads a drop file. `graphics`, when given, replaces what the file says
// about ANSI colour ("1" colour, "0" plain). False and `error` when the file
// cannot be read, or is refused for what it says.
bool ReadDropFile(const std::filesystem::path& path, std::optional<int> graphics, DropFile& drop,
                  std::string& error, const DropFileClock& clock = DropFileClock::Now());

// Reads a drop file already in memory.
DropFile ConvertDropFile(const std::filesystem::path& path, std::string_view bytes,
                         std::optional<int> graphics,
                         const DropFileClock& clock = DropFileClock::Now());

// A door information file with the COM port line COM<number>.
std::string WithComPort(std::string_view doorInfo, int number);

// The drop file names the door looks for in a folder, in its order.
extern const char* const kDropFileNames[10];

// The drop file of a folder, as the door looks for one without a path: the
// first of kDropFileNames there, names in any case.
std::optional<std::filesystem::path> FindDropFile(const std::filesystem::path& directory);

}  // namespace platform::host
