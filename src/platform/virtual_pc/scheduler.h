// The idle rule: when a door that polls, as DOS programs do, has made no
// progress for long enough that the PC gives its time back to the host.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// How the PC tells a door that waits from one that works. A door waits by
// polling: it looks at a status, the clock or the keyboard again and again.
// It works when something changes: a key taken, a byte sent or received, a
// file read, a cell of video memory or the cursor changed. Its own thinking
// (the scan's search between two looks at the keys) is invisible here, so
// the PC waits only once nothing has changed for kQuietBeforeWait of host
// time: well under a tick, and far more than the scan spends between two
// reads; meanwhile it waits on the host for the rest of that while, so input
// wakes it at once and nothing spins. The wait ends when input arrives, when
// the line can take pending output, or at the door's deadline: the earliest
// tick at which what its loop checks can change, the next tick when it gave
// none. The PC waits again only once the door has seen that tick: a loop
// that names its deadline has ended its pass (named the next one), any
// other has read the clock. So a waiting loop makes every pass that can see
// something new, whole, on the tick it can see it, and every time counted
// in ticks stays exact.
class Scheduler {
 public:
  // Host time without progress before the PC waits on the host.
  static constexpr std::chrono::microseconds kQuietBeforeWait{2000};
  // Until then the PC waits on the host for at most the rest of that while,
  // from this long after the progress (at once in a loop that has named its
  // deadline), so a caller's answer is seen at once.
  static constexpr std::chrono::microseconds kQuietLookInterval{100};

  // What the PC does at one status poll of the door.
  enum class Pass : uint8_t {
    Go,    // return to the door at once
    Look,  // ask the host what is ready, waiting at most lookTimeout()
    Wait,  // wait on the host until something is ready or the deadline
  };

  // The door changed something: its next polls are work, not waiting, and
  // a deadline it gave before may no longer hold.
  void Progress() {
    progress_ = true;
    deadline_ = kNoDeadline;
    settled_ = false;
    namedBeforeWait_ = false;
  }
  // The door's loop can see nothing new before BIOS tick `tick`; of several
  // the earliest counts, from the door's tick `seen`. It also ends the
  // door's pass.
  void SetDeadline(uint32_t tick, uint32_t seen);
  // The BIOS tick a wait lasts until, then no deadline: the deadline, or the
  // tick after the one the door saw last (`seen`; the host's `now` when the
  // door has not looked since the last wait) when there is none, when the
  // door has seen it already, when `everyTick`, and for the first wait
  // after progress: that may fall anywhere in the door's pass, and only
  // from the next do the door's passes run from one wait to the next. A
  // tick that has come by `now` is due at once: the door has yet to see it.
  uint32_t TakeDeadline(uint32_t seen, uint32_t now, bool everyTick);
  // How long a Look may wait on the host.
  std::chrono::microseconds lookTimeout() const { return lookTimeout_; }
  // The pass for a poll at host time `now`; `newTick` when the BIOS tick
  // has moved since the last look or wait.
  Pass BeforeLook(std::chrono::microseconds now, bool newTick);
  // The host has answered a look, or a wait when `waited`, at host time
  // `now` and BIOS tick `ticks`.
  void AfterLook(bool waited, std::chrono::microseconds now, uint32_t ticks);
  // The door read the clock and, having not just waited, saw its tick.
  void ClockRead() { clockReadSinceWait_ = true; }
  // The door has seen the tick of the last wait: a pass of its loop is over.
  bool PassSeen() const { return namedBeforeWait_ ? deadlineSinceWait_ : clockReadSinceWait_; }
  // The BIOS tick of the last look or wait.
  uint32_t tickOfLastLook() const { return tickOfLastLook_; }

 private:
  bool progress_ = true;
  // Host times, on its steady clock.
  std::chrono::microseconds lastProgress_{0};
  std::chrono::microseconds lastLook_{0};
  std::chrono::microseconds lastPoll_{0};
  std::chrono::microseconds lastWait_{0};
  bool clockReadSinceWait_ = false;
  bool deadlineSinceWait_ = false;
  // The last wait was for a loop that names its deadlines.
  bool namedBeforeWait_ = false;
  uint32_t tickOfLastLook_ = 0xFFFFFFFF;
  static constexpr uint32_t kNoDeadline = 0xFFFFFFFF;
  uint32_t deadline_ = kNoDeadline;
  bool settled_ = false;  // a wait since the last progress
  std::chrono::microseconds lookTimeout_{0};
};

}  // namespace platform
