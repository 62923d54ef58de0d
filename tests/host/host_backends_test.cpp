#include <gtest/gtest.h>

#include <cmath>

#include "platform/host/host_pc.h"

namespace {

using platform::kTicksPerDay;
using platform::host::HostBackends;
using platform::host::HostClock;
using std::chrono::microseconds;

constexpr double kTicksPerSecond = kTicksPerDay / 86400.0;

// A clock that stands still until the host waits: a wait moves it to its end.
class MovedClock final : public HostClock {
 public:
  explicit MovedClock(double secondsOfDay) : secondsOfDay_(secondsOfDay) {}
  TimePoint Now() override { return now; }
  double SecondsOfDay() override { return secondsOfDay_; }
  int WaitUntil(std::span<pollfd>, TimePoint due) override {
    waits.push_back(due - now);
    if (due > now) now = due;
    return 0;
  }

  TimePoint now{std::chrono::hours(1000)};
  std::vector<TimePoint::duration> waits;

 private:
  double secondsOfDay_;
};

struct Host {
  Host(double secondsOfDay, double rate)
      : clock(new MovedClock(secondsOfDay)), backends(rate, std::unique_ptr<HostClock>(clock)) {}
  // Waits until BIOS tick `wake`; returns how long the host slept.
  HostClock::TimePoint::duration Until(std::optional<uint32_t> wake,
                                       std::optional<uint64_t> held = {}) {
    platform::WaitRequest request;
    request.untilTick = true;
    request.wakeTick = wake;
    request.heldInputMicroseconds = held;
    platform::WaitResult result;
    backends.Wait(request, result);
    return clock->waits.back();
  }
  MovedClock* clock;
  HostBackends backends;
};

double Seconds(HostClock::TimePoint::duration d) {
  return std::chrono::duration<double>(d).count();
}

TEST(HostWait, SleepsToTheDeadlineTickOnItsOwnClock) {
  struct Case {
    const char* what;
    double secondsOfDay;  // at the start
    double rate;
    uint32_t wake;
    double ticksSlept;  // from the start; 0: no sleep at all
    uint32_t ticksAfter;
  };
  const double start = 86399.5 * kTicksPerSecond;  // tick 1,573,030.9, half a second to midnight
  const Case cases[] = {
      {"just before midnight", 86399.5, 1, kTicksPerDay - 1, kTicksPerDay - 1 - start,
       kTicksPerDay - 1},
      {"past midnight", 86399.5, 1, 5, kTicksPerDay + 5 - start, 5},
      {"at midnight", 86399.5, 1, 0, kTicksPerDay - start, 0},
      {"one already gone", 86399.5, 1, kTicksPerDay - 20, 0, kTicksPerDay - 10},
      {"one that has come", 86399.5, 1, kTicksPerDay - 10, 0, kTicksPerDay - 10},
      {"gone, before midnight, seen after it", 0.2, 1, kTicksPerDay - 2, 0, 3},
      {"at clock rate 60", 3600.0, 60, 65600, 65600 - 3600.0 * kTicksPerSecond, 65600},
      {"at clock rate 0.5", 3600.0, 0.5, 65560, 65560 - 3600.0 * kTicksPerSecond, 65560},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host(c.secondsOfDay, c.rate);
    const double slept = Seconds(host.Until(c.wake));
    if (c.ticksSlept == 0) {
      EXPECT_EQ(slept, 0) << "a tick that has come is the door's at once";
    } else {
      // A few microseconds past the tick, never before it.
      const double expected = c.ticksSlept / (c.rate * kTicksPerSecond);
      EXPECT_GT(slept, expected);
      EXPECT_LT(slept, expected + 1e-4);
    }
    EXPECT_EQ(host.backends.Ticks(), c.ticksAfter);
  }
}

TEST(HostWait, WithoutADeadlineTheNextTickAndHeldInputComesFirst) {
  Host host(43200.01, 1);  // just after noon: tick 786,520.18
  EXPECT_EQ(host.backends.Ticks(), 786520u);
  EXPECT_NEAR(Seconds(host.Until(std::nullopt)),
              (786521 - 43200.01 * kTicksPerSecond) / kTicksPerSecond, 1e-4);
  EXPECT_EQ(host.backends.Ticks(), 786521u);
  const uint64_t before = host.backends.Microseconds();
  // A lone Escape due in 50 ms ends a sleep to a tick a minute away.
  EXPECT_NEAR(Seconds(host.Until(786521 + 1092, 50000)), 0.05, 1e-6);
  EXPECT_EQ(host.backends.Ticks(), 786521u);
  EXPECT_EQ(host.backends.Microseconds() - before, 50000u);
}

}  // namespace
