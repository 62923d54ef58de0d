// The host's drop-file readers on any bytes, under every name a board gives
// the file, with and without the sysop's graphics setting: what they make
// must be a door information file the kit can read, of the form the format
// gives, and reading the bytes from a file must make the same.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/board/drop_file.h"

namespace {

using platform::host::DropFile;
using platform::host::DropFileFormat;

// A folder of this process's own for the files, gone when it ends.
const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    std::string name = (std::filesystem::temp_directory_path() / "drop_file_fuzz.XXXXXX").string();
    if (!mkdtemp(name.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return std::filesystem::path(name);
  }();
  return folder;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t end; (end = text.find("\r\n")) != std::string_view::npos;) {
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  if (!text.empty()) std::abort();  // every line ends in CR LF
  return lines;
}

void Check(const DropFile& drop, std::string_view bytes, std::optional<int> graphics) {
  if (!drop.refusal.empty()) return;                  // refused: the kit gets nothing of it
  if (drop.port < -1 || drop.port > 8) std::abort();  // local, or COM1 to COM9
  if (drop.format == DropFileFormat::DoorInfo && !graphics) {
    if (drop.doorInfo != bytes) std::abort();  // the kit reads the board's own file
    return;
  }
  const std::vector<std::string> lines = Lines(drop.doorInfo);
  for (const auto& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  if (drop.format != DropFileFormat::DoorInfo) {
    // Written for the kit: twelve lines, the port as COM0 to COM9 on line 4.
    if (lines.size() != 12 || lines[0].empty() || lines[10].empty()) std::abort();
    if (!lines[3].starts_with("COM") || lines[3].size() != 4) std::abort();
    if (drop.port != lines[3][3] - '0' - 1) std::abort();
    if (!lines[4].ends_with(" BAUD,N,8,1") || lines[5] != "0") std::abort();
    if (lines[9] != "0" && lines[9] != "1") std::abort();
  } else if (lines.size() < 10) {
    std::abort();
  }
  if (graphics && lines[9] != std::to_string(*graphics)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const char* const kNames[] = {
      "DORINFO1.DEF", "dorinfo3.def", "LOCAL.DEF",    "DOOR32.SYS",  "door.sys",     "drop.txt",
      "CHAIN.TXT",    "SFDOORS.DAT",  "callinfo.bbs", "PCBOARD.SYS", "EXITINFO.BBS", "BBSDEV.DRP"};
  const platform::host::DropFileClock clock{.now = 1798885230, .secondsOfDay = 37230};
  static const std::optional<int> kGraphics[] = {std::nullopt, 0, 1};
  for (const char* name : kNames) {
    for (const auto graphics : kGraphics) {
      const DropFile drop = platform::host::ConvertDropFile(name, bytes, graphics, clock);
      if (drop.format != platform::host::DropFileFormatOf(name, bytes)) std::abort();
      Check(drop, bytes, graphics);
    }
  }
  // From a file: the same as from memory.
  const std::filesystem::path path = Folder() / kNames[size % std::size(kNames)];
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
  }
  const std::optional<int> graphics = kGraphics[size % std::size(kGraphics)];
  DropFile read;
  std::string error;
  const bool readable = platform::host::ReadDropFile(path, graphics, read, error, clock);
  const DropFile converted = platform::host::ConvertDropFile(path, bytes, graphics, clock);
  // Refused, and only then, with the file named and the reason.
  if (readable != converted.refusal.empty()) std::abort();
  if (!readable && error != path.string() + ": " + converted.refusal) std::abort();
  if (read.doorInfo != converted.doorInfo || read.port != converted.port ||
      read.problems != converted.problems || read.callerName != converted.callerName ||
      read.node != converted.node || read.format != converted.format) {
    std::abort();
  }
  std::filesystem::remove(path);
  return 0;
}
