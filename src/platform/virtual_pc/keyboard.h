// The BIOS keyboard buffer: keys typed at the host's keyboard, read by the
// door through DOS and the BIOS, an extended key as NUL then its scan code.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/virtual_pc/scheduler.h"
#include "platform/virtual_pc/seam.h"

namespace platform {

class Keyboard {
 public:
  static constexpr size_t kBufferSize = 64;  // keys typed ahead at the console

  explicit Keyboard(Scheduler& scheduler) : scheduler_(scheduler) {}

  // A full buffer drops what is typed beyond it.
  void Push(KeyPress key);
  // A key (or the second half of an extended one) is waiting.
  bool Ready() const { return !keys_.empty() || hasPendingScanCode_; }
  // The next byte; only when Ready().
  uint8_t Read();

 private:
  Scheduler& scheduler_;
  std::deque<KeyPress> keys_;
  uint8_t pendingScanCode_ = 0;
  bool hasPendingScanCode_ = false;
};

}  // namespace platform
