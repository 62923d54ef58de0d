#include "platform/virtual_pc/scheduler.h"

#include "platform/pc.h"

namespace platform {

namespace {
// Ticks from `from` to `to` on the day's clock; past half a day counts as
// behind, not ahead.
uint32_t TicksAhead(uint32_t from, uint32_t to) {
  return (to + kTicksPerDay - from % kTicksPerDay) % kTicksPerDay;
}
constexpr uint32_t kHalfDay = kTicksPerDay / 2;
}  // namespace

void Scheduler::SetDeadline(uint32_t tick, uint32_t seen) {
  tick %= kTicksPerDay;
  deadlineSinceWait_ = true;
  if (deadline_ == kNoDeadline) {
    deadline_ = tick;
    return;
  }
  // Behind the door's tick counts as earliest: it is due at once.
  const uint32_t ahead = TicksAhead(seen, tick);
  const uint32_t current = TicksAhead(seen, deadline_);
  const auto rank = [](uint32_t a) { return a > kHalfDay ? 0 : a + 1; };
  if (rank(ahead) < rank(current)) deadline_ = tick;
}

uint32_t Scheduler::TakeDeadline(uint32_t seen, uint32_t now, bool everyTick) {
  const uint32_t deadline = deadline_;
  deadline_ = kNoDeadline;
  namedBeforeWait_ = deadline != kNoDeadline;
  // A door that has not looked since the last wait sees the host's tick next.
  if (!clockReadSinceWait_ && !deadlineSinceWait_) seen = now;
  const uint32_t next = (seen % kTicksPerDay + 1) % kTicksPerDay;
  if (deadline == kNoDeadline || !settled_ || everyTick) return next;
  // One the door has seen already is the next tick, as a wait always lasts till then.
  const uint32_t ahead = TicksAhead(seen, deadline);
  return ahead == 0 || ahead > kHalfDay ? next : deadline;
}

Scheduler::Pass Scheduler::BeforeLook(std::chrono::microseconds now, bool newTick) {
  lookTimeout_ = {};
  const auto sincePoll = now - lastPoll_;
  lastPoll_ = now;
  if (progress_) {
    progress_ = false;
    lastProgress_ = now;
    return Pass::Go;
  }
  const auto quiet = now - lastProgress_;
  // A loop that never reads the clock still waits, after a short while.
  if (quiet >= kQuietBeforeWait && (PassSeen() || now - lastWait_ >= kQuietBeforeWait)) {
    return Pass::Wait;
  }
  // Within the short while a door that polls in a loop waits on the host
  // for the rest of it: input ends that wait at once, and nothing spins. A
  // door that thought long since its last poll only looks, as it is busy.
  // A loop that named its deadline since the progress, and polls again
  // soon, is waiting, not thinking: it waits at once. Once the short while
  // is over it has only to read the clock before the PC waits.
  const bool looping =
      deadline_ != kNoDeadline && quiet < kQuietBeforeWait && sincePoll < kQuietLookInterval;
  if (looping || (quiet >= kQuietLookInterval && now - lastLook_ >= kQuietLookInterval)) {
    const auto sinceWait = now - lastWait_;
    if (sincePoll < kQuietLookInterval) {
      lookTimeout_ = quiet < kQuietBeforeWait       ? kQuietBeforeWait - quiet
                     : sinceWait < kQuietBeforeWait ? kQuietBeforeWait - sinceWait
                                                    : std::chrono::microseconds{0};
    }
    return Pass::Look;
  }
  // A look without waiting, once a tick while busy.
  if (newTick) return Pass::Look;
  return Pass::Go;
}

void Scheduler::AfterLook(bool waited, std::chrono::microseconds now, uint32_t ticks) {
  lastLook_ = now;
  if (waited) {
    settled_ = true;
    lastWait_ = now;
    clockReadSinceWait_ = false;
    deadlineSinceWait_ = false;
  }
  tickOfLastLook_ = ticks;
}

}  // namespace platform
