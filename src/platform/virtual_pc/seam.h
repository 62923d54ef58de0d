// The seam between the virtual PC and what runs it (the host program or a
// test): everything the two exchange. It runs one way: the PC asks, the back
// ends answer, and nothing they are handed outlives the call.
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

// Where a line's bytes come and go on the host, for the waits; -1 for none.
struct LineDescriptors {
  int read = -1;
  int write = -1;
};

// A caller's connection as the FOSSIL driver sees it. Nothing here blocks.
class Line {
 public:
  virtual ~Line() = default;
  // Activation (FOSSIL 04h); false when the line cannot serve the door.
  virtual bool Activate() { return true; }
  virtual void Deactivate() {}
  // Bytes that have arrived, at most capacity; 0 when none. The driver asks
  // only when the read descriptor was ready, when the line has none, when it
  // holds input of its own, or once a tick while the door is busy.
  virtual size_t Receive(uint8_t* buffer, size_t capacity) = 0;
  // Offers bytes; returns how many the line took now. An empty offer only
  // pushes on what the line holds of its own.
  virtual size_t Send(std::string_view bytes) = 0;
  // The PC is about to wait or look: what the line took since it last waited
  // goes out now, so that nothing is held past it.
  virtual void BeforeWait() {
    if (HoldsOutput()) Send({});
  }
  // The carrier as last seen; cheap, called at every status poll.
  virtual bool Carrier() = 0;
  virtual void SetDtr(bool high) = 0;
  virtual LineDescriptors Descriptors() const { return {}; }
  // Input the line keeps back (a part of a sequence) or output it has taken
  // but not yet passed on.
  virtual bool HoldsInput() const { return false; }
  virtual bool HoldsOutput() const { return false; }
  // Microseconds from now until the input the line holds back is let go,
  // if any: the PC wakes then to take it.
  virtual std::optional<uint64_t> HeldInputDue() const { return std::nullopt; }
  // The carrier can only be polled (a serial device's DCD), not waited for:
  // the PC then looks at it every tick.
  virtual bool PolledCarrier() const { return false; }
  // The line, once activated, is the program's standard input or output:
  // the terminal is the caller's, not the sysop's.
  virtual bool OnStandardIo() const { return false; }
  // A signal ends the program (the PC heard it in a wait): only what the line
  // takes at once still goes. After the board's hang-up (`hungUp`) nothing
  // more can reach the caller, and the line is lost.
  virtual void SignalEnding(bool hungUp) { (void)hungUp; }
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
  // A caller's line is on the program's standard input or output: the
  // terminal is not the sysop's.
  bool callerOnStandardIo = false;
};

// What the host saw: ready descriptors, entry for entry with the request's,
// the keys typed at the host's own keyboard, and a signal that ends the
// program.
struct WaitResult {
  struct Ready {
    bool read = false;  // readable, or hung up: a read tells which
    bool write = false;
  };
  std::vector<Ready> ready;
  std::vector<KeyPress> keys;
  enum class Signal : uint8_t {  // each stronger than the one before
    None,
    End,     // whoever started the program wants it to end (SIGTERM, SIGINT)
    HangUp,  // the board hung up on the caller (SIGHUP)
  };
  Signal signal = Signal::None;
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
  // The two at one instant: what the PC takes each time it looks at the time.
  struct Time {
    uint64_t microseconds = 0;
    uint32_t ticks = 0;
  };
  virtual Time Now() {
    const uint64_t microseconds = Microseconds();
    return {microseconds, Ticks()};
  }
  // Waits (or only looks) as the request says and tells what it saw.
  virtual void Wait(const WaitRequest& request, WaitResult& result) = 0;
  // The local speaker.
  virtual void Bell() {}
  // Text the program wrote to DOS standard output (its start-up errors).
  virtual void StandardOutput(std::string_view text) { (void)text; }
};

}  // namespace platform
