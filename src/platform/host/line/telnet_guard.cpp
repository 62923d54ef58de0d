#include "platform/host/line/telnet_guard.h"

#include <libtelnet.h>

namespace platform::host {

void TelnetGuard::Filter(std::string_view bytes, std::string& out) {
  for (const char c : bytes) Byte(static_cast<uint8_t>(c), out);
}

void TelnetGuard::Byte(uint8_t byte, std::string& out) {
  switch (state_) {
    case State::Data:
      if (byte == TELNET_IAC) {
        state_ = State::Command;
      } else {
        out += static_cast<char>(byte);
      }
      return;
    case State::Command:
      Command(byte, out);
      return;
    case State::Option:
      // Any byte is the option here, 255 too: it is never an IAC.
      out +=
          {static_cast<char>(TELNET_IAC), static_cast<char>(negotiation_), static_cast<char>(byte)};
      state_ = State::Data;
      return;
    case State::Subnegotiation:
      if (byte == TELNET_IAC) state_ = State::SubnegotiationIac;
      return;
    case State::SubnegotiationIac:
      if (byte == TELNET_IAC) {  // a data byte 255 of the subnegotiation
        state_ = State::Subnegotiation;
      } else if (byte == TELNET_SE) {
        state_ = State::Data;
      } else {
        // Any other command ends the subnegotiation and is a command of its
        // own, as libtelnet reads it.
        Command(byte, out);
      }
      return;
  }
}

void TelnetGuard::Command(uint8_t byte, std::string& out) {
  state_ = State::Data;
  if (byte == TELNET_IAC) {
    out += {static_cast<char>(TELNET_IAC), static_cast<char>(TELNET_IAC)};
  } else if (byte >= TELNET_WILL && byte <= TELNET_DONT) {
    negotiation_ = byte;
    state_ = State::Option;
  } else if (byte == TELNET_SB) {
    state_ = State::Subnegotiation;
  } else if (byte >= TELNET_NOP && byte <= TELNET_GA) {
    out += {static_cast<char>(TELNET_IAC), static_cast<char>(byte)};
  }
  // A lone SE, or a byte that is no command, means nothing: dropped.
}

}  // namespace platform::host
