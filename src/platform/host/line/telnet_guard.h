// What a caller's telnet bytes may be by the time the telnet decoder sees them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::host {

// Reads the caller's bytes as telnet does (RFC 854: data, IAC and a command,
// a negotiation and its one option byte, a subnegotiation up to IAC SE, its
// option byte read as its parameters are, so IAC SB IAC SE is an empty one) and
// writes them again in a form that holds no subnegotiation at all. The door
// offers no option that needs one, and libtelnet 0.21's handlers of them have
// faults a caller can reach (inflating without bound, a freed zlib state, an
// MSSP buffer read past its end); a guard that only looked for IAC SB could be
// thrown out of step by an IAC where an option byte belongs.
//
// What it writes is always whole: every IAC is followed by a command (NOP to
// GA, WILL, WONT, DO, DONT, or IAC for a data byte 255), every negotiation by
// exactly one option byte, and a command cut off at the end of one read is
// held until the next read completes it, so the decoder is back at plain data
// after every call, whatever the read boundaries.
class TelnetGuard {
 public:
  // Appends to `out` what the telnet decoder may see of `bytes`.
  void Filter(std::string_view bytes, std::string& out);
  // The input so far ended inside a command or a subnegotiation.
  bool Inside() const { return state_ != State::Data; }

 private:
  enum class State : uint8_t {
    Data,
    Command,            // after IAC
    Option,             // after IAC and a negotiation: its option byte comes next
    Subnegotiation,     // after IAC SB: its option and parameters, dropped
    SubnegotiationIac,  // an IAC inside it: SE ends it, IAC is a data byte
  };
  void Byte(uint8_t byte, std::string& out);
  void Command(uint8_t byte, std::string& out);

  State state_ = State::Data;
  uint8_t negotiation_ = 0;  // the WILL, WONT, DO or DONT waiting for its option
};

}  // namespace platform::host
