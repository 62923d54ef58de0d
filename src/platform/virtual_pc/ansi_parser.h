// The DOS console's escape sequences read: bytes in, what they say out,
// through one struct of callbacks. What they do is AnsiConsole's.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <span>

namespace platform {

// Fixed limits: a sequence with more parameters than this is dropped whole.
inline constexpr int kMaxSequenceParameters = 16;
inline constexpr int kMaxParameterValue = 9999;

// A control sequence, ESC [ parameters intermediates final, as read.
struct ControlSequence {
  uint8_t final = 0;
  std::span<const int> parameters;  // an empty parameter is 0; none at all is none
  std::bitset<kMaxSequenceParameters> subParameters;  // those that came with ':' parts
  uint8_t privateMarker = 0;                          // '<', '=', '>' or '?' after the '['
  bool intermediates = false;                         // bytes 20h-2Fh before the final byte
};

// What the parser finds, in the order of the bytes.
struct AnsiCallbacks {
  virtual ~AnsiCallbacks() = default;
  // A byte that shows as itself.
  virtual void Print(uint8_t byte) = 0;
  // A control (below 20h, not ESC); it also ends a sequence it comes in.
  virtual void Execute(uint8_t control) = 0;
  // A whole control sequence, never one that was spoilt or too long.
  virtual void Dispatch(const ControlSequence& sequence) = 0;
};

class AnsiParser {
 public:
  explicit AnsiParser(AnsiCallbacks& callbacks) : callbacks_(callbacks) {}

  void Write(uint8_t byte);

 private:
  // Where the parser is in a control sequence.
  enum class State : uint8_t {
    Ground,
    Escape,
    CsiEntry,
    CsiParameter,
    CsiSubParameter,
    CsiIntermediate,
    CsiIgnore,
  };
  // What one byte does on its way through the parser.
  enum class Action : uint8_t {
    Ignore,
    Print,
    Execute,
    Clear,
    Collect,
    Parameter,
    SubParameter,
    Dispatch,
  };
  struct Transition;

  static const Transition& Find(State state, uint8_t byte);
  void Perform(Action action, uint8_t byte);

  AnsiCallbacks& callbacks_;
  State state_ = State::Ground;
  std::array<int, kMaxSequenceParameters> parameters_{};
  int parameterCount_ = 0;
  ControlSequence sequence_;  // all but the parameters, gathered as they come
};

}  // namespace platform
