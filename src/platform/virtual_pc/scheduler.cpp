#include "platform/virtual_pc/scheduler.h"

namespace platform {

Scheduler::Pass Scheduler::BeforeLook(uint64_t now, bool newTick) {
  if (progress_) {
    progress_ = false;
    lastProgress_ = now;
    return Pass::Go;
  }
  const uint64_t quiet = now - lastProgress_;
  // A loop that never reads the clock still waits, after a short while.
  if (quiet >= kQuietBeforeWait && (clockReadSinceWait_ || now - lastWait_ >= kQuietBeforeWait)) {
    return Pass::Wait;
  }
  // A look: once a tick while busy, often just before a wait.
  if (newTick || (quiet >= kQuietLookInterval && now - lastLook_ >= kQuietLookInterval)) {
    return Pass::Look;
  }
  return Pass::Go;
}

void Scheduler::AfterLook(bool waited, uint64_t now, uint32_t ticks) {
  lastLook_ = now;
  if (waited) {
    lastWait_ = now;
    clockReadSinceWait_ = false;
  }
  tickOfLastLook_ = ticks;
}

}  // namespace platform
