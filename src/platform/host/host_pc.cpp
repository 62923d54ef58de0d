#include "platform/host/host_pc.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

#include "common/confinement/confinement.h"
#include "common/files/find_ignoring_case.h"
#include "platform/host/board/data_file.h"
#include "platform/host/board/messages.h"
#include "platform/host/board/settings.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

constexpr double kTicksPerSecond = static_cast<double>(kTicksPerDay) / 86400.0;
constexpr int kPorts = 9;  // COM1 to COM9: the last digit of the port line

}  // namespace

HostBackends::HostBackends(double clockRate, std::unique_ptr<HostClock> clock)
    : clock_(std::move(clock)),
      clockRate_(clockRate),
      start_(clock_->Now()),
      startTicks_(clock_->SecondsOfDay() * kTicksPerSecond) {}

HostBackends::~HostBackends() = default;

double HostBackends::TicksAt(HostClock::TimePoint at) const {
  const std::chrono::duration<double> elapsed = at - start_;
  // A steady clock from the local time at start: midnight is real, and a
  // clock adjustment does not jump the door's timers.
  return startTicks_ + elapsed.count() * clockRate_ * kTicksPerSecond;
}

uint32_t HostBackends::Ticks() { return Now().ticks; }

uint64_t HostBackends::Microseconds() { return Now().microseconds; }

// One reading of the clock for both: the PC looks at the time between every
// two blocks of a search.
Backends::Time HostBackends::Now() {
  const HostClock::TimePoint now = clock_->Now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - start_);
  return {static_cast<uint64_t>(elapsed.count()),
          static_cast<uint32_t>(static_cast<uint64_t>(TicksAt(now)) % kTicksPerDay)};
}

HostClock::TimePoint HostBackends::TickDue(std::optional<uint32_t> wakeTick,
                                           HostClock::TimePoint now) const {
  const double ticks = TicksAt(now);
  double target = std::floor(ticks) + 1.0;
  if (wakeTick) {
    const auto current = static_cast<uint32_t>(static_cast<uint64_t>(ticks) % kTicksPerDay);
    // The day's count wraps at midnight: ahead by more than half a day is behind.
    const uint32_t ahead = (*wakeTick % kTicksPerDay + kTicksPerDay - current) % kTicksPerDay;
    // A tick that has come is the door's to see: no wait.
    if (ahead == 0 || ahead > kTicksPerDay / 2) return now;
    target = std::floor(ticks) + ahead;
  }
  const std::chrono::duration<double> fromStart((target - startTicks_) /
                                                (clockRate_ * kTicksPerSecond));
  // A little past the tick, so that the door finds it has come.
  return start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(fromStart) +
         std::chrono::microseconds(20);
}

void HostBackends::EnsureConsole(const WaitRequest& request) {
  // The PC reports its first screen at once: from then on the sysop sees
  // every screen, the last one of a start-up error too.
  if (consoleTried_ || !consoleWanted_ || !request.screenChanged || request.callerOnStandardIo)
    return;
  consoleTried_ = true;
  auto console = std::make_unique<Console>();
  if (console->ok()) console_ = std::move(console);
  // A bell the door rang before its first screen still reaches the sysop.
  if (console_ && bellOwed_) console_->Bell();
  bellOwed_ = false;
}

void HostBackends::Wait(const WaitRequest& request, WaitResult& result) {
  EnsureConsole(request);
  if (beforeFirstWait_) std::exchange(beforeFirstWait_, nullptr)();
  descriptors_.clear();
  for (const auto& wanted : request.descriptors) {
    short events = 0;
    if (wanted.read) events |= POLLIN;
    if (wanted.write) events |= POLLOUT;
    descriptors_.push_back({wanted.descriptor, events, 0});
  }
  const size_t keyboard = descriptors_.size();
  if (console_) descriptors_.push_back({console_->descriptor(), POLLIN, 0});
  // The sysop's terminal is waited on only to hand it what it has not taken.
  if (console_ && console_->waitingOutput() >= 0)
    descriptors_.push_back({console_->waitingOutput(), POLLOUT, 0});
  // One reading of the clock for the whole wait: the end is reckoned from
  // the same moment the screen was drawn at.
  const auto now = clock_->Now();
  if (console_ && request.screen &&
      (request.untilTick || now - lastDraw_ >= std::chrono::milliseconds(15))) {
    console_->Draw(*request.screen);
    lastDraw_ = now;
  }
  auto due = request.untilTick ? TickDue(request.wakeTick, now)
                               : now + std::chrono::microseconds(request.timeoutMicroseconds);
  if (request.heldInputMicroseconds)
    due = std::min(due, now + std::chrono::microseconds(*request.heldInputMicroseconds));
  const int ready = clock_->WaitUntil(descriptors_, due);
  if (ready > 0) {
    for (size_t i = 0; i < request.descriptors.size() && i < result.ready.size(); ++i) {
      const short events = descriptors_[i].revents;
      // A hang-up or an error shows as readable: the read then tells which.
      result.ready[i].read = (events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
      result.ready[i].write = (events & (POLLOUT | POLLERR)) != 0;
    }
  }
  if (console_ && (request.untilTick || (ready > 0 && descriptors_[keyboard].revents))) {
    console_->ReadKeys(result.keys);
  }
  if (console_ && ready > 0 && descriptors_.size() > keyboard + 1 && descriptors_.back().revents)
    console_->Flush();
  // A signal that came during the wait ended it early; the PC hears it now.
  result.signal = HangUpReceived()       ? WaitResult::Signal::HangUp
                  : TerminateRequested() ? WaitResult::Signal::End
                                         : WaitResult::Signal::None;
}

void HostBackends::Bell() {
  if (console_ && !standardOutput_.empty()) {
    // Within a start-up error's text: it rings there, after the console.
    bellsInStandardOutput_.push_back(standardOutput_.size());
  } else if (console_) {
    console_->Bell();
  } else if (!consoleTried_) {
    bellOwed_ = true;
  }
}

void HostBackends::StandardOutput(std::string_view text) {
  if (console_) {
    // Kept for after the console; start-up errors are a few lines.
    if (standardOutput_.size() < kStandardOutputLimit)
      standardOutput_.append(text.substr(0, kStandardOutputLimit - standardOutput_.size()));
  } else {
    WriteStandardError(text);
  }
}

void HostBackends::WriteKeptStandardOutput() {
  size_t written = 0;
  for (const size_t bell : bellsInStandardOutput_) {
    WriteStandardError(std::string_view(standardOutput_).substr(written, bell - written));
    written = bell;
    // On the terminal the console was on; a bell nobody hears is no fault.
    const bool rang = write(STDOUT_FILENO, "\a", 1) == 1;
    (void)rang;
  }
  WriteStandardError(std::string_view(standardOutput_).substr(written));
  standardOutput_.clear();
  bellsInStandardOutput_.clear();
}

HostMachine::HostMachine(const DoorOptions& options)
    : options_(options), log_(std::make_shared<CallLog>(options.logFile)) {
  // What start-up finds is logged after the line saying whose call it is.
  log_->HoldNotes();
  SetMessageLog(log_);
  InstallSignalHandlers();
  SetMessageNode(options_.node);
  std::string warning;
  backends_ = std::make_unique<HostBackends>(ClockRate(warning));
  if (!warning.empty()) TellSysop(warning);
  directory_ = std::filesystem::current_path();
  pc_ = std::make_unique<VirtualPc>(*backends_, directory_);
  pc_->SetRecordFossilCalls(false);
  // What the door sent last still goes out, within reason; after a signal
  // only what the lines take at once: whoever sent it will not wait.
  pc_->DrainAtEnd(std::chrono::milliseconds(2000));
  SetUpDropFile(directory_);
  SetUpDataFile(directory_);
  SetUpLines();
  log_->CallStarted(options_.node, drop_.callerName, lineText_, ConfinementText());
  if (options_.confine) backends_->BeforeFirstWait([this] { Confine(); });
}

std::string HostMachine::ConfinementText() const {
  if (!options_.confine) return "not confined (--no-confine)";
  const confinement::Outcome available = confinement::Available();
  return (available.landlockAbi > 0 || available.seccomp ? "confined: " : "not confined: ") +
         available.Describe();
}

void HostMachine::Confine() {
  // The drive's folder holds the door information and display files, and
  // the data file unless one is named; a named one is read where it is.
  confinement::FileAccess files;
  files.readFolders.push_back(directory_);
  if (options_.dataFile) confinement::AddFoldersOf(*options_.dataFile, files.readFolders);
  const confinement::Outcome outcome = confinement::Confine(files, confinement::Calls::Door);
  if (!outcome.problem.empty()) TellSysop("the door is not fully confined: " + outcome.problem);
}

HostMachine::~HostMachine() {
  // Left by an exception, the machine still gives everything back, and the
  // log says why the call ended.
  Finish(std::uncaught_exceptions() > 0 ? "internal fault" : "quit");
}

std::optional<std::filesystem::path> HostMachine::DropFilePath(
    const std::filesystem::path& directory, bool& named) {
  named = true;
  if (options_.dropFile) return std::filesystem::path(*options_.dropFile);
  // Boards that write BBSDEV.DRP say where it is in the environment.
  const char* setting = std::getenv("BBSDEV_DRP");
  if (setting && *setting) {
    const std::filesystem::path path(setting);
    if (path.is_absolute()) return path;
    TellSysop(std::string("BBSDEV_DRP: '") + setting +
              "' is not an absolute path; the door looks in " + directory.string());
  }
  named = false;
  return FindDropFile(directory);
}

void HostMachine::SetUpDropFile(const std::filesystem::path& directory) {
  bool named = false;
  const std::optional<std::filesystem::path> file = DropFilePath(directory, named);
  if (!file) {
    // The door then shows its own start-up error.
    std::string names;
    for (const char* name : kDropFileNames) names += std::string(names.empty() ? "" : ", ") + name;
    TellSysop("no drop file: give its path, set BBSDEV_DRP, or put one of " + names + " in " +
              directory.string());
    return;
  }
  std::string error;
  if (!ReadDropFile(*file, options_.graphics, drop_, error)) {
    TellSysop(error);
    // No other file stands in for the one the board named.
    pc_->HideFile("DORINFO1.DEF");
    pc_->HideFile("LOCAL.DEF");
    return;
  }
  if (options_.node.empty()) {
    options_.node = drop_.node;
    SetMessageNode(options_.node);
  }
  for (const auto& problem : drop_.problems) TellSysop(problem);
  ServeExplicitLine(*file);
  // A door information file in the current directory the kit reads itself,
  // as it always has; every other file it gets as if it were one.
  const bool kitReadsIt =
      !named && drop_.format == DropFileFormat::DoorInfo && !options_.graphics && !localOverridden_;
  if (!kitReadsIt) pc_->MapFileContents("DORINFO1.DEF", drop_.doorInfo);
  // Local mode is the local display itself: only a caller's call goes without.
  if (!drop_.localDisplay && drop_.port >= 0) backends_->SetConsoleWanted(false);
  // Local mode is the sysop at this terminal; a board running the door on
  // pipes would otherwise get a door that shows nothing to anyone.
  if (drop_.port < 0 && !(isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))) {
    TellSysop(file->string() + ": " + drop_.portLine +
              " means local mode, for the sysop at a terminal, but standard input and output "
              "are not a terminal; the door ends");
    ready_ = false;
  }
}

void HostMachine::ServeExplicitLine(const std::filesystem::path& file) {
  // A DOOR32.SYS or BBSDEV.DRP that says local mode while the sysop names the
  // caller's line (a board that writes comm type 0 whatever the line): the
  // line wins. A DORINFO's COM0 is the sysop's own local call, as it was.
  const bool lineMayWin =
      drop_.format == DropFileFormat::Door32 || drop_.format == DropFileFormat::BbsDev;
  if (drop_.port >= 0 || !lineMayWin) return;
  std::string name;
  for (int port = 0; port < kPorts && name.empty(); ++port) {
    std::string error;
    // --line is COM1's setting; PATHMERE_COM1 wins over it.
    const bool given = LineSettingForPort(port, error) || !error.empty();
    if (given || (port == 0 && options_.line)) {
      drop_.port = port;
      name = given ? LineSettingName(port) : "--line " + options_.line->text;
    }
  }
  if (name.empty()) return;
  drop_.doorInfo = WithComPort(drop_.doorInfo, drop_.port + 1);
  localOverridden_ = true;
  TellSysop(file.string() + ": " + drop_.portLine + " means local mode, but " + name +
            " gives the caller's line: the caller is served on COM" +
            std::to_string(drop_.port + 1));
}

void HostMachine::SetUpDataFile(const std::filesystem::path& directory) {
  std::filesystem::path path;
  if (options_.dataFile) {
    path = *options_.dataFile;
    pc_->MapFile("QNL_DAT.BBS", path);
  } else {
    // The file the drive finds, else whatever stands in its place, to say why.
    path = files::FindIgnoringCase(directory, "QNL_DAT.BBS")
               .value_or(DataFileEntry(directory, "QNL_DAT.BBS"));
  }
  const DataFileCheck check = CheckDataFile(path, options_.dataFile.has_value());
  dataFileMissing_ = !check.opens;
  if (!check.problem.empty()) TellSysop(check.problem);
}

void HostMachine::SetUpLines() {
  for (int port = 0; port < kPorts; ++port) {
    std::string error;
    std::optional<LineSetting> setting = LineSettingForPort(port, error);
    if (!error.empty()) {
      // A line made up in its place would only fail later, and less clearly.
      TellSysop(error + "; COM" + std::to_string(port + 1) + " has no line");
      continue;
    }
    // The sysop's --line, then the drop file's handle, are the caller's line.
    if (!setting && port == drop_.port) setting = options_.line ? options_.line : drop_.line;
    if (!setting) setting = ParseLineSetting("stdio", error);
    if (port == drop_.port) lineText_ = DescribeLine(*setting);
    auto line = std::make_unique<HostLine>(*setting, "COM" + std::to_string(port + 1));
    // The caller of a listening line is waited for before the door runs.
    if (ready_ && port == drop_.port && line->listens()) line->WaitForCaller();
    pc_->AttachLine(port, *line);
    lines_.push_back(std::move(line));
  }
}

void HostMachine::Finish(std::string_view reason) {
  if (finished_) return;
  finished_ = true;
  // The PC goes first: what the door sent last it has passed on as the
  // program ended (when it did not, it does so now, as it goes).
  pc_.reset();
  backends_->CloseConsole();
  // The first reason decided stands: a caller who hangs up while the door
  // says the time is up ended by the time limit.
  const bool undecided = reason == "quit" || reason == "carrier lost";
  if (undecided && HangUpReceived()) {
    reason = "hang-up";
  } else if (undecided && TerminateRequested()) {
    reason = "signal";
  } else if (dataFileMissing_ && reason == "quit") {
    reason = "start-up error";  // the door said so to the caller, then returned
  }
  log_->CallEnded(options_.node, reason);
  // A signal the PC did not hear in time still tells the lines what they
  // may send as they go: after a hang-up nobody reads it.
  if (TerminateRequested()) {
    for (const auto& line : lines_) line->SignalEnding(HangUpReceived());
  }
  lines_.clear();  // the lines give their terminals back
  backends_->WriteKeptStandardOutput();
}

}  // namespace platform::host
