// The real program's back ends: the wall clock, waits on the line and the
// keyboard, the sysop's console, and the lines chosen by the host settings.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/console.h"
#include "platform/host/lines.h"
#include "platform/virtual_pc/virtual_pc.h"

namespace platform::host {

class HostBackends final : public Backends {
 public:
  explicit HostBackends(double clockRate);
  ~HostBackends() override;

  uint32_t Ticks() override;
  void Pump(VirtualPc& pc) override;
  void Idle(VirtualPc& pc) override;
  void Bell() override;
  void StandardOutput(std::string_view text) override;

  void AddLine(HostLine* line) { lines_.push_back(line); }
  // Text written to standard output while the console was up, for after it.
  const std::string& standardOutput() const { return standardOutput_; }
  void CloseConsole() { console_.reset(); }

 private:
  double TicksNow() const;
  void EnsureConsole();
  bool AnyLineOnStandardIo() const;
  bool AnyLineActive() const;
  void CheckTerminate() const;

  double clockRate_;
  std::chrono::steady_clock::time_point start_;
  double startTicks_ = 0;
  std::vector<HostLine*> lines_;
  std::unique_ptr<Console> console_;
  bool consoleTried_ = false;
  std::chrono::steady_clock::time_point lastPump_{};
  std::chrono::steady_clock::time_point lastDraw_{};
  std::string standardOutput_;
};

// Runs `door` on a virtual PC with the host's back ends in the current
// directory; returns the program's exit code.
int RunOnHost(const std::function<void(Pc&)>& door);

}  // namespace platform::host
