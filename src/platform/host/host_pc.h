// The real program's back ends: the wall clock, the waits on the lines and
// the keyboard, the sysop's console, and the lines chosen by the host settings.
#pragma once

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/board/call_log.h"
#include "platform/host/board/command_line.h"
#include "platform/host/board/drop_file.h"
#include "platform/host/console/console.h"
#include "platform/host/host_clock.h"
#include "platform/host/line/lines.h"
#include "platform/virtual_pc/virtual_pc.h"

namespace platform::host {

class HostBackends final : public Backends {
 public:
  // The BIOS clock runs `clockRate` times as fast as `clock`'s, from the
  // local time of day at start.
  explicit HostBackends(double clockRate, std::unique_ptr<HostClock> clock = SystemClock());
  ~HostBackends() override;

  uint32_t Ticks() override;
  uint64_t Microseconds() override;
  Time Now() override;
  void Wait(const WaitRequest& request, WaitResult& result) override;
  void Bell() override;
  void StandardOutput(std::string_view text) override;

  void CloseConsole() { console_.reset(); }
  // Runs `run` once, at the first wait, once the sysop's console had its
  // chance to start: the door has read nothing from a caller yet.
  void BeforeFirstWait(std::function<void()> run) { beforeFirstWait_ = std::move(run); }
  // False: the call runs without the sysop's console, as the board asked.
  void SetConsoleWanted(bool wanted) { consoleWanted_ = wanted; }
  // Writes what the door wrote to standard output while the console was up
  // (a start-up error) on standard error, now the console is gone; a bell
  // rung within it rings at its place, on the sysop's terminal.
  void WriteKeptStandardOutput();

 private:
  static constexpr size_t kStandardOutputLimit = 16 * 1024;

  // BIOS ticks since the midnight before the start (past a day at the next
  // midnight), with the fraction, at steady time `at`.
  double TicksAt(HostClock::TimePoint at) const;
  // When a wait until tick `wakeTick` (the next one when none) ends, from steady time `now`.
  HostClock::TimePoint TickDue(std::optional<uint32_t> wakeTick, HostClock::TimePoint now) const;
  // The terminal is the sysop's from the first screen, unless a caller's line is on it.
  void EnsureConsole(const WaitRequest& request);

  std::unique_ptr<HostClock> clock_;
  double clockRate_;
  HostClock::TimePoint start_;
  double startTicks_ = 0;
  std::unique_ptr<Console> console_;
  bool consoleTried_ = false;
  bool consoleWanted_ = true;
  bool bellOwed_ = false;
  HostClock::TimePoint lastDraw_{};
  std::vector<pollfd> descriptors_;
  std::string standardOutput_;
  std::function<void()> beforeFirstWait_;
  std::vector<size_t> bellsInStandardOutput_;  // where in it the bells rang
};

// The machine on the host: the lines from the host settings and the drop
// file, the back ends with the sysop's console, and the virtual PC with the
// board's drop file and the data file shown to DOS; and the sysop's log.
// The PC goes first and the lines last, giving their terminals back. main()
// runs the door on pc(), turns a ProcessEnd into the exit code, then calls
// Finish() with the door's reason.
class HostMachine {
 public:
  explicit HostMachine(const DoorOptions& options);
  ~HostMachine();
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  Pc& pc() { return *pc_; }
  // False when the door must not run at all; the sysop has been told why.
  bool ready() const { return ready_; }
  // The PC goes (it has sent what the door sent last as the door ended), the
  // end goes to the log ("quit", "time used up", ...; a signal and a missing
  // data file say so instead), and the terminals are given back.
  void Finish(std::string_view reason);

 private:
  // The drop file named on the command line or in BBSDEV_DRP (`named`), or
  // the one found in `directory`.
  std::optional<std::filesystem::path> DropFilePath(const std::filesystem::path& directory,
                                                    bool& named);
  void SetUpDropFile(const std::filesystem::path& directory);
  void ServeExplicitLine(const std::filesystem::path& file);
  void SetUpDataFile(const std::filesystem::path& directory);
  void SetUpLines();
  // What the call line says of the confinement.
  std::string ConfinementText() const;
  void Confine();

  DoorOptions options_;
  std::filesystem::path directory_;
  std::vector<std::unique_ptr<HostLine>> lines_;
  std::unique_ptr<HostBackends> backends_;
  std::unique_ptr<VirtualPc> pc_;
  DropFile drop_;
  bool dataFileMissing_ = false;
  bool ready_ = true;
  bool localOverridden_ = false;  // an explicit line setting beat the file's local mode
  std::string lineText_ = "the local console";
  std::shared_ptr<CallLog> log_;
  bool finished_ = false;
};

}  // namespace platform::host
