#include "platform/host/host_clock.h"

#include <algorithm>
#include <ctime>

// Where time_t was made 64-bit on a 32-bit system, glibc's fortified ppoll
// (2.36, Debian 12's) calls the one for 32-bit times with the 64-bit timespec:
// the nanoseconds then read as 0, every wait under a second ends at once and
// the door spins. The 64-bit one is called by its own name there.
#if defined(__USE_TIME_BITS64)
extern "C" int __ppoll64(pollfd* descriptors, nfds_t count, const timespec* timeout,
                         const sigset_t* mask);
#define PATHMERE_PPOLL __ppoll64
#else
#define PATHMERE_PPOLL ppoll
#endif

namespace platform::host {

namespace {

// A 32-bit time_t ends in January 2038: the build asks for glibc's 64 bits.
static_assert(sizeof(time_t) >= 8, "time_t of 32 bits: build with -D_TIME_BITS=64");

class RealClock final : public HostClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }

  double SecondsOfDay() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
  }

  int WaitUntil(std::span<pollfd> descriptors, TimePoint due) override {
    for (;;) {
      auto left = std::max(due - Now(), std::chrono::steady_clock::duration::zero());
      // The kernel lets a poll run late by up to a thousandth of its timeout
      // (a two-hundredth for a niced process, at most 100 ms): a tick late
      // after a minute's sleep. A long wait ends a little early instead, and
      // the rest, waited again, runs late by next to nothing; a short one
      // is late by too little to matter, and waits in one go.
      if (left > std::chrono::milliseconds(250)) left -= left / 128;
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      const timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                             static_cast<long>(nanoseconds % 1000000000)};
      const int ready = PATHMERE_PPOLL(descriptors.data(), descriptors.size(), &timeout, nullptr);
      // However the kernel rounds, a wait that ended before its time with
      // nothing seen waits the rest, and none runs late.
      if (ready != 0 || Now() >= due) return ready;
    }
  }
};

}  // namespace

std::unique_ptr<HostClock> SystemClock() { return std::make_unique<RealClock>(); }

}  // namespace platform::host
