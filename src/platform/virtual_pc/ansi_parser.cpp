#include "platform/virtual_pc/ansi_parser.h"

#include <algorithm>
#include <cstddef>

namespace platform {

// One row of a state's table: the bytes first..last do action, then the parser is in next.
struct AnsiParser::Transition {
  uint8_t first;
  uint8_t last;
  Action action;
  State next;
};

// The parser: for each state, byte ranges to an action and the next state.
// A control, an escape or a byte that cannot be in a sequence ends one: the
// control acts, the escape starts a new sequence, the byte shows as itself.
const AnsiParser::Transition& AnsiParser::Find(State state, uint8_t byte) {
  using enum Action;
  using enum State;
  // clang-format off
  // Below 20h, the same in every state: the controls act, ESC starts a sequence.
  static constexpr Transition kControls[] = {
      {0x00, 0x1A, Execute,      Ground},
      {0x1B, 0x1B, Ignore,       Escape},
      {0x1C, 0x1F, Execute,      Ground},
  };
  // From 20h, each state's own rows.
  static constexpr Transition kGround[] = {
      {0x20, 0xFF, Print,        Ground},
  };
  // A lone escape is dropped; the byte after it is ordinary.
  static constexpr Transition kEscape[] = {
      {0x20, 0x5A, Print,        Ground},
      {0x5B, 0x5B, Clear,        CsiEntry},         // [
      {0x5C, 0xFF, Print,        Ground},
  };
  static constexpr Transition kCsiEntry[] = {
      {0x20, 0x2F, Collect,      CsiIntermediate},  // intermediates
      {0x30, 0x39, Parameter,    CsiParameter},     // digits
      {0x3A, 0x3A, SubParameter, CsiSubParameter},  // :
      {0x3B, 0x3B, Parameter,    CsiParameter},     // ;
      {0x3C, 0x3F, Collect,      CsiParameter},     // private markers < = > ?
      {0x40, 0x7E, Dispatch,     Ground},           // final bytes
      {0x7F, 0xFF, Print,        Ground},
  };
  // A private marker after the first parameter byte spoils the sequence.
  static constexpr Transition kCsiParameter[] = {
      {0x20, 0x2F, Collect,      CsiIntermediate},
      {0x30, 0x39, Parameter,    CsiParameter},
      {0x3A, 0x3A, SubParameter, CsiSubParameter},
      {0x3B, 0x3B, Parameter,    CsiParameter},
      {0x3C, 0x3F, Ignore,       CsiIgnore},
      {0x40, 0x7E, Dispatch,     Ground},
      {0x7F, 0xFF, Print,        Ground},
  };
  // The digits of a sub-parameter are read and not kept, up to the next ';'.
  static constexpr Transition kCsiSubParameter[] = {
      {0x20, 0x2F, Collect,      CsiIntermediate},
      {0x30, 0x3A, Ignore,       CsiSubParameter},
      {0x3B, 0x3B, Parameter,    CsiParameter},
      {0x3C, 0x3F, Ignore,       CsiIgnore},
      {0x40, 0x7E, Dispatch,     Ground},
      {0x7F, 0xFF, Print,        Ground},
  };
  // Parameters after an intermediate byte spoil the sequence.
  static constexpr Transition kCsiIntermediate[] = {
      {0x20, 0x2F, Collect,      CsiIntermediate},
      {0x30, 0x3F, Ignore,       CsiIgnore},
      {0x40, 0x7E, Dispatch,     Ground},
      {0x7F, 0xFF, Print,        Ground},
  };
  // A spoilt sequence, or one with too many parameters, is read to its end and dropped.
  static constexpr Transition kCsiIgnore[] = {
      {0x20, 0x3F, Ignore,       CsiIgnore},
      {0x40, 0x7E, Ignore,       Ground},
      {0x7F, 0xFF, Print,        Ground},
  };
  // clang-format on
  // In the order of State.
  static constexpr std::span<const Transition> kTables[] = {
      kGround, kEscape, kCsiEntry, kCsiParameter, kCsiSubParameter, kCsiIntermediate, kCsiIgnore,
  };
  static_assert(std::size(kTables) == static_cast<size_t>(CsiIgnore) + 1);
  // The rows cover every byte once, in order, so a look-up always finds one.
  static_assert([] {
    int next = 0;
    for (const Transition& row : kControls) {
      if (row.first != next || row.last < row.first) return false;
      next = row.last + 1;
    }
    if (next != 0x20) return false;
    for (std::span<const Transition> table : kTables) {
      next = 0x20;
      for (const Transition& row : table) {
        if (row.first != next || row.last < row.first) return false;
        next = row.last + 1;
      }
      if (next != 256) return false;
    }
    return true;
  }());

  if (byte < 0x20) {
    for (const Transition& row : kControls) {
      if (byte <= row.last) return row;
    }
  }
  const std::span<const Transition> table = kTables[static_cast<size_t>(state)];
  for (const Transition& row : table.first(table.size() - 1)) {
    if (byte <= row.last) return row;
  }
  return table.back();  // the one that ends at FFh
}

void AnsiParser::Write(uint8_t byte) {
  const Transition& transition = Find(state_, byte);
  state_ = transition.next;
  Perform(transition.action, byte);
}

void AnsiParser::Perform(Action action, uint8_t byte) {
  switch (action) {
    case Action::Ignore:
      return;
    case Action::Print:
      callbacks_.Print(byte);
      return;
    case Action::Execute:
      callbacks_.Execute(byte);
      return;
    case Action::Clear:
      parameters_.fill(0);
      parameterCount_ = 0;
      sequence_ = {};
      return;
    case Action::Collect:
      if (byte >= 0x3C) {
        sequence_.privateMarker = byte;
      } else {
        sequence_.intermediates = true;
      }
      return;
    case Action::Parameter:
      // The first parameter byte opens parameter 1; an empty parameter counts as 0.
      if (parameterCount_ == 0) parameterCount_ = 1;
      if (byte != ';') {
        int& value = parameters_[parameterCount_ - 1];
        value = std::min(value * 10 + (byte - '0'), kMaxParameterValue);
      } else if (parameterCount_ < kMaxSequenceParameters) {
        ++parameterCount_;
      } else {
        // A 17th parameter cannot be kept, and doing part of a sequence is worse than none.
        state_ = State::CsiIgnore;
      }
      return;
    case Action::SubParameter:
      if (parameterCount_ == 0) parameterCount_ = 1;
      sequence_.subParameters.set(parameterCount_ - 1);
      return;
    case Action::Dispatch:
      sequence_.final = byte;
      sequence_.parameters = std::span<const int>(parameters_).first(parameterCount_);
      callbacks_.Dispatch(sequence_);
      return;
  }
}

}  // namespace platform
