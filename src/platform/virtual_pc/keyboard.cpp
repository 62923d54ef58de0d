#include "platform/virtual_pc/keyboard.h"

namespace platform {

void Keyboard::Push(KeyPress key) {
  if (keys_.size() >= kBufferSize) return;
  keys_.push_back(key);
  scheduler_.Progress();
}

uint8_t Keyboard::Read() {
  if (hasPendingScanCode_) {
    hasPendingScanCode_ = false;
    return pendingScanCode_;
  }
  const KeyPress key = keys_.front();
  keys_.pop_front();
  if (key.character == 0) {
    pendingScanCode_ = key.scanCode;
    hasPendingScanCode_ = true;
  }
  return key.character;
}

}  // namespace platform
