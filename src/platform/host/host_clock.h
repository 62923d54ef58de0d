// The host's time as the machine sees it: a steady clock to wait by, the
// wall clock's time of day to start the BIOS count from, and a wait on
// descriptors until a time on the steady clock. A test gives its own.
#pragma once

#include <poll.h>

#include <chrono>
#include <memory>
#include <span>

namespace platform::host {

class HostClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~HostClock() = default;
  // Steady time: never adjusted, never backwards.
  virtual TimePoint Now() = 0;
  // Seconds since local midnight, with the fraction.
  virtual double SecondsOfDay() = 0;
  // Waits until one of `descriptors` is ready or `due` has come; what
  // ppoll(2) returns: the ready count, 0 at `due`, -1 on an error.
  virtual int WaitUntil(std::span<pollfd> descriptors, TimePoint due) = 0;
};

// The real clocks: CLOCK_MONOTONIC, the local time of CLOCK_REALTIME, ppoll.
std::unique_ptr<HostClock> SystemClock();

}  // namespace platform::host
