// Pathmere: the nodelist search door, on a virtual PC over the host's lines.
#include <exception>
#include <iostream>

#include "doorkit/door.h"
#include "nodesearch/node_search.h"
#include "platform/host/board/command_line.h"
#include "platform/host/board/messages.h"
#include "platform/host/host_pc.h"

namespace {

// The door's reason in the words of the sysop's log.
const char* EndText(doorkit::DoorEnd end) {
  switch (end) {
    case doorkit::DoorEnd::TimeUsedUp:
      return "time used up";
    case doorkit::DoorEnd::Inactivity:
      return "inactivity";
    case doorkit::DoorEnd::CarrierLost:
      return "carrier lost";
    case doorkit::DoorEnd::StartupError:
      return "start-up error";
    case doorkit::DoorEnd::None:
    case doorkit::DoorEnd::Quit:
      break;
  }
  return "quit";
}

// The door on the host machine; the exit code.
int RunDoor(int argc, char** argv) {
  const platform::host::CommandLine command =
      platform::host::ParseCommandLine(argc, argv, std::cout, std::cerr);
  if (command.exitCode) return *command.exitCode;
  platform::host::HostMachine machine(command.options);
  if (!machine.ready()) {
    machine.Finish("start-up error");
    return 0;
  }
  doorkit::Door door(machine.pc());
  int code = 0;
  try {
    nodesearch::NodeSearch search(door);
    search.RunNodeSearch();
  } catch (const platform::ProcessEnd& end) {
    code = end.code;
  }
  machine.Finish(EndText(door.session().end));
  return code;
}

}  // namespace

// Whatever goes wrong, the sysop gets one line and the terminal back: the
// machine is gone, its destructors run, before the handler says a word.
int main(int argc, char** argv) {
  try {
    return RunDoor(argc, argv);
  } catch (const std::exception& error) {
    platform::host::TellSysop(std::string("internal fault: ") + error.what());
  } catch (...) {
    platform::host::TellSysop("internal fault: an unknown exception");
  }
  return 1;
}
