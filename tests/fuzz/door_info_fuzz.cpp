// The door's start-up from a board's drop file: the host reads it in one of
// its formats and the kit reads what the host makes of it.
#include <cstdint>
#include <string_view>

#include "platform/host/board/drop_file.h"
#include "support/scripted.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the name the board gave the file and a graphics setting.
  static const char* const kNames[] = {"DORINFO1.DEF", "DOOR32.SYS", "DOOR.SYS", "drop.txt"};
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::optional<int> graphics;
  if (data[0] & 4) graphics = (data[0] >> 3) & 1;
  const auto drop = platform::host::ConvertDropFile(kNames[data[0] % 4], bytes, graphics);
  testing_support::DoorRig rig;
  rig.pc.MapFileContents("DORINFO1.DEF", drop.doorInfo);
  for (int port = 0; port < 9; ++port) rig.AttachLine(port);  // every port answers
  rig.Run([&] { rig.door.DoorStart(); });
  return 0;
}
