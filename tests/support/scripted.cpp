#include "support/scripted.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace testing_support {

uint32_t ScriptedBackends::Ticks() {
  if (onTicks) onTicks(ticks);
  return ticks;
}

uint64_t ScriptedBackends::Microseconds() { return ++microseconds; }

void ScriptedBackends::Wait(const platform::WaitRequest& request, platform::WaitResult& result) {
  result.signal = signal;
  const uint64_t held = request.heldInputMicroseconds.value_or(UINT64_MAX);
  if (!request.untilTick) {
    ++looks;
    microseconds += std::min(request.timeoutMicroseconds, held);
    return;
  }
  ++idleCalls;
  if (beforeIdle) beforeIdle();
  if (request.heldInputMicroseconds) {
    ++heldInputWaits;
    microseconds += held;
    if (onIdle) onIdle();
    return;
  }
  if (followDeadlines && request.wakeTick) {
    wakeTicks.push_back(*request.wakeTick);
    while (ticks != *request.wakeTick) {
      ticks = (ticks + 1) % platform::kTicksPerDay;
      if (duringSleep && duringSleep()) break;
    }
  } else {
    ticks = (ticks + idleStep) % platform::kTicksPerDay;
  }
  if (onIdle) onIdle();
}

void MemoryLine::RunScript() {
  while (!script.empty()) {
    const size_t found = sent.find(script.front().trigger, scannedUpTo_);
    if (found == std::string::npos) break;
    scannedUpTo_ = found + script.front().trigger.size();
    received += script.front().keys;
    script.pop_front();
  }
  if (!dropCarrierAfter.empty() && sent.find(dropCarrierAfter) != std::string::npos)
    carrier = false;
}

size_t MemoryLine::Receive(uint8_t* buffer, size_t capacity) {
  RunScript();
  const size_t count = std::min(capacity, received.size());
  std::copy_n(received.begin(), count, buffer);
  received.erase(0, count);
  return count;
}

size_t MemoryLine::Send(std::string_view bytes) {
  if (!acceptOutput) return 0;
  sent.append(bytes);
  if (onSend) onSend(bytes);
  return bytes.size();
}

TempDirectory::TempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pathmere-test-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDirectory::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path_ / name, std::ios::binary) << bytes;
}

void TempDirectory::Remove(const std::string& name) const { std::filesystem::remove(path_ / name); }

DoorRig::DoorRig() : pc(backends, directory.path()), door(pc) {}

doorkit::DoorSession SessionFromDoorInfo(const std::string& doorInfo) {
  DoorRig rig;
  rig.pc.MapFileContents("DORINFO1.DEF", doorInfo);
  std::string lineSix;
  rig.door.GetDoorInfo(doorkit::kReadDoorInfo, lineSix);
  return rig.door.session();
}

MemoryLine& AttachMemoryLine(platform::VirtualPc& pc, int port) {
  auto owned = std::make_unique<MemoryLine>();
  MemoryLine& line = *owned;
  pc.AttachLine(port, std::move(owned));
  return line;
}

MemoryLine& DoorRig::AttachLine(int port) {
  line = &AttachMemoryLine(pc, port);
  return *line;
}

int DoorRig::Run(const std::function<void()>& body) {
  try {
    body();
  } catch (const platform::ProcessEnd& end) {
    return end.code;
  }
  return -1;
}

std::string DoorRig::DoorInfo(const std::string& port, const std::string& graphics,
                              const std::string& minutes) {
  return "Quayside Relay\r\nWren\r\nCastell\r\n" + port + "\r\n38400 BAUD,N,8,1\r\n0\r\nIlse\r\n" +
         "Marlow\r\nTilbury, ON\r\n" + graphics + "\r\n50\r\n" + minutes + "\r\n";
}

std::vector<int> FossilFunctions(const platform::VirtualPc& pc) {
  std::vector<int> functions;
  for (const auto& call : pc.fossilCalls()) functions.push_back(call.function);
  return functions;
}

}  // namespace testing_support
