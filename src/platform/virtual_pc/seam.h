// The seam between the virtual PC and what runs it (the host program or a
// test). It runs one way: the PC asks, the back ends answer, and nothing
// they are handed outlives the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/pc.h"

namespace platform {

struct KeyPress {
  uint8_t character = 0;  // 0 for an extended key
  uint8_t scanCode = 0;
};

// What the local screen shows (page 0 of the active adapter), read only.
class ScreenView {
 public:
  virtual ~ScreenView() = default;
  // Rows and columns from 1.
  virtual uint8_t ScreenCharacter(int row, int column) const = 0;
  virtual uint8_t ScreenAttribute(int row, int column) const = 0;
  virtual CursorPosition Cursor() const = 0;
};

// The PC has nothing to do: what it waits for. The host waits until one of
// the descriptors is ready or, with untilTick, BIOS tick wakeTick is due (the
// next tick when it has none; at once when it has come); without it, at most
// timeoutMicroseconds (0: the host only looks). Either way it waits no
// longer than a line's held input allows.
struct WaitRequest {
  struct Descriptor {
    int descriptor = -1;
    bool read = false;
    bool write = false;
  };
  std::vector<Descriptor> descriptors;
  bool untilTick = false;
  // Never later than this tick: the host reckons it on its steady clock.
  std::optional<uint32_t> wakeTick;
  uint64_t timeoutMicroseconds = 0;
  // A line holds input back (a lone Escape, the start of a character) that
  // it lets go this many microseconds from now, whatever else comes.
  std::optional<uint64_t> heldInputMicroseconds;
  // The local screen, to be read during the wait only.
  const ScreenView* screen = nullptr;
  // The screen or its cursor changed since the last request.
  bool screenChanged = false;
};

// What the host saw: ready descriptors, entry for entry with the request's,
// the keys typed at the host's own keyboard, and a signal.
struct WaitResult {
  struct Ready {
    bool read = false;  // readable, or hung up: a read tells which
    bool write = false;
  };
  std::vector<Ready> ready;
  std::vector<KeyPress> keys;
  // A signal asked the program to end.
  bool endRequested = false;
};

// What differs between the real program and a test: time, waiting and sound.
class Backends {
 public:
  virtual ~Backends() = default;
  // BIOS ticks since midnight, 0 to 1,573,039.
  virtual uint32_t Ticks() = 0;
  // The host's own steady time, in microseconds: how long the door has done
  // nothing, which BIOS ticks are too coarse to tell.
  virtual uint64_t Microseconds() = 0;
  // Waits (or only looks) as the request says and tells what it saw.
  virtual void Wait(const WaitRequest& request, WaitResult& result) = 0;
  // The local speaker.
  virtual void Bell() {}
  // Text the program wrote to DOS standard output (its start-up errors).
  virtual void StandardOutput(std::string_view text) { (void)text; }
};

}  // namespace platform
