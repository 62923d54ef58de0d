#include "platform/host/host_pc.h"

#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "platform/host/settings.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

constexpr double kTicksPerSecond = static_cast<double>(kTicksPerDay) / 86400.0;
constexpr int kPorts = 9;  // COM1 to COM9: the last digit of the port line

// Seconds since local midnight, with the fraction.
double LocalSecondsOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
}

}  // namespace

HostBackends::HostBackends(double clockRate)
    : clockRate_(clockRate),
      start_(std::chrono::steady_clock::now()),
      startTicks_(LocalSecondsOfDay() * kTicksPerSecond) {}

HostBackends::~HostBackends() = default;

double HostBackends::TicksNow() const {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  // A steady clock from the local time at start: midnight is real, and a
  // clock adjustment does not jump the door's timers.
  return startTicks_ + elapsed.count() * clockRate_ * kTicksPerSecond;
}

uint32_t HostBackends::Ticks() {
  return static_cast<uint32_t>(static_cast<uint64_t>(TicksNow()) % kTicksPerDay);
}

bool HostBackends::AnyLineOnStandardIo() const {
  for (const HostLine* line : lines_) {
    if (line->active() && line->UsesStandardIo()) return true;
  }
  return false;
}

bool HostBackends::AnyLineActive() const {
  for (const HostLine* line : lines_) {
    if (line->active()) return true;
  }
  return false;
}

void HostBackends::CheckTerminate() const {
  // With a caller, a signal reads as a lost carrier and the door ends in
  // order; without one, nothing would notice it, so end here.
  if (TerminateRequested() && !AnyLineActive()) throw ProcessEnd{0};
}

void HostBackends::EnsureConsole() {
  if (consoleTried_ || AnyLineOnStandardIo()) return;
  consoleTried_ = true;
  auto console = std::make_unique<Console>();
  if (console->ok()) console_ = std::move(console);
}

void HostBackends::Pump(VirtualPc& pc) {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPump_ < std::chrono::milliseconds(2)) return;
  lastPump_ = now;
  CheckTerminate();
  EnsureConsole();
  if (!console_) return;
  console_->ReadKeys(pc);
  if (now - lastDraw_ >= std::chrono::milliseconds(15)) {
    lastDraw_ = now;
    console_->Draw(pc);
  }
}

void HostBackends::Idle(VirtualPc& pc) {
  CheckTerminate();
  EnsureConsole();
  if (console_) {
    console_->Draw(pc);
    lastDraw_ = std::chrono::steady_clock::now();
  }
  std::vector<pollfd> descriptors;
  for (int port = 0; port < static_cast<int>(lines_.size()); ++port) {
    lines_[static_cast<size_t>(port)]->AddPollDescriptors(descriptors, pc.PendingOutput(port) > 0);
  }
  if (console_) descriptors.push_back({console_->descriptor(), POLLIN, 0});
  // Wait until something arrives or the next tick is due.
  const double ticks = TicksNow();
  const double untilNextTick = (std::floor(ticks) + 1.0 - ticks) / (clockRate_ * kTicksPerSecond);
  const int timeout = std::max(1, static_cast<int>(std::ceil(untilNextTick * 1000.0)));
  poll(descriptors.data(), descriptors.size(), timeout);
  if (console_) console_->ReadKeys(pc);
  for (int port = 0; port < static_cast<int>(lines_.size()); ++port) pc.FlushOutput(port);
}

void HostBackends::Bell() {
  if (console_) console_->Bell();
}

void HostBackends::StandardOutput(std::string_view text) {
  if (console_) {
    standardOutput_.append(text);
  } else {
    std::cerr << text << std::flush;
  }
}

int RunOnHost(const std::function<void(Pc&)>& door) {
  InstallSignalHandlers();
  HostBackends backends(ClockRate());
  int code = 0;
  {
    VirtualPc pc(backends, std::filesystem::current_path());
    for (int port = 0; port < kPorts; ++port) {
      std::string error;
      auto setting = LineSettingForPort(port, error);
      if (!setting) {
        std::cerr << "pathmere: " << error << std::endl;
        setting = ParseLineSetting("/nonexistent-line", error);  // refuses to activate
      }
      auto line = std::make_unique<HostLine>(*setting);
      backends.AddLine(line.get());
      pc.AttachLine(port, std::move(line));
    }
    try {
      door(pc);
    } catch (const ProcessEnd& end) {
      code = end.code;
    }
    // What the door sent last still goes out, within reason.
    for (int attempt = 0; attempt < 100; ++attempt) {
      bool pending = false;
      for (int port = 0; port < kPorts; ++port) pending |= !pc.FlushOutput(port);
      if (!pending) break;
      poll(nullptr, 0, 20);
    }
    backends.CloseConsole();
  }
  if (!backends.standardOutput().empty()) std::cerr << backends.standardOutput() << std::flush;
  return code;
}

}  // namespace platform::host
