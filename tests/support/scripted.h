// Scripted back ends for the virtual PC: a clock that moves when told, a
// memory line with a caller script, and a rig that runs a door on them.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "doorkit/door.h"
#include "platform/virtual_pc/virtual_pc.h"

namespace testing_support {

class ScriptedBackends : public platform::Backends {
 public:
  uint32_t Ticks() override;
  uint64_t Microseconds() override;
  void Wait(const platform::WaitRequest& request, platform::WaitResult& result) override;
  void Bell() override { ++bells; }

  // Ticks since midnight. They move when the door waits (a wait lasts until
  // the next tick) or when the test moves them.
  uint32_t ticks = 0;
  // Ticks a wait takes.
  uint32_t idleStep = 1;
  // A wait with the door's deadline lasts until that tick instead, tick by
  // tick, unless duringSleep says at one of them that input came.
  bool followDeadlines = false;
  std::function<bool()> duringSleep;
  // The deadlines of those waits.
  std::vector<uint32_t> wakeTicks;
  // Waits and mere looks the PC made; waits that a line's held input ended
  // (before the next tick: the host's microseconds move by what it asked).
  int idleCalls = 0;
  int looks = 0;
  int heldInputWaits = 0;
  int bells = 0;
  // The host's steady time: every look at it takes a microsecond, as a CPU
  // takes time to run the door's loop.
  uint64_t microseconds = 0;
  // Called at every wait, before and after the clock moved.
  std::function<void()> beforeIdle;
  std::function<void()> onIdle;
  // Called at every read of the clock with the value read.
  std::function<void(uint32_t)> onTicks;
  // The signal every wait and look reports, as the host's flags stay set.
  platform::WaitResult::Signal signal = platform::WaitResult::Signal::None;
};

// A caller's line in memory. A script step hands its keys to the door once
// the door has sent the step's trigger text.
class MemoryLine : public platform::Line {
 public:
  size_t Receive(uint8_t* buffer, size_t capacity) override;
  size_t Send(std::string_view bytes) override;
  bool Carrier() override { return carrier; }
  void SetDtr(bool high) override { dtrChanges.push_back(high); }
  void SignalEnding(bool hungUp) override { signalEndings.push_back(hungUp); }

  void When(std::string trigger, std::string keys) {
    script.push_back({std::move(trigger), std::move(keys)});
  }

  std::string received;  // bytes from the caller not yet taken by the driver
  std::string sent;      // every byte the door sent
  bool carrier = true;
  bool acceptOutput = true;
  std::vector<bool> dtrChanges;
  std::vector<bool> signalEndings;  // hungUp of each the PC told
  // Called with every block the line takes.
  std::function<void(std::string_view)> onSend;
  // Drop carrier once the door has sent this text (empty: never).
  std::string dropCarrierAfter;

 private:
  struct Step {
    std::string trigger;
    std::string keys;
  };
  void RunScript();
  std::deque<Step> script;
  size_t scannedUpTo_ = 0;
};

class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  const std::filesystem::path& path() const { return path_; }
  void Write(const std::string& name, const std::string& bytes) const;
  void Remove(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A line held in memory, attached to the PC's port.
MemoryLine& AttachMemoryLine(platform::VirtualPc& pc, int port = 0);

// A door on the virtual PC with scripted back ends.
struct DoorRig {
  DoorRig();
  MemoryLine& AttachLine(int port = 0);
  // Runs body until the door ends; returns the exit code, or -1 when body returned.
  int Run(const std::function<void()>& body);
  // A door information file with the usual values; port and graphics vary.
  static std::string DoorInfo(const std::string& port, const std::string& graphics = "1",
                              const std::string& minutes = "60");

  TempDirectory directory;
  ScriptedBackends backends;
  platform::VirtualPc pc;
  doorkit::Door door;
  MemoryLine* line = nullptr;
};

// The session the kit makes of `doorInfo` when it reads it as its door
// information file, as a converted drop file is shown to it.
doorkit::DoorSession SessionFromDoorInfo(const std::string& doorInfo);

// The FOSSIL function numbers of the calls the PC received.
std::vector<int> FossilFunctions(const platform::VirtualPc& pc);

}  // namespace testing_support
