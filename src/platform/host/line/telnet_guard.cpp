#include "platform/host/line/telnet_guard.h"

namespace platform::host {

namespace {

constexpr uint8_t kSe = 240;
constexpr uint8_t kNop = 241;
constexpr uint8_t kGa = 249;
constexpr uint8_t kSb = 250;
constexpr uint8_t kWill = 251;
constexpr uint8_t kDont = 254;
constexpr uint8_t kIac = 255;

}  // namespace

void TelnetGuard::Filter(std::string_view bytes, std::string& out) {
  for (const char c : bytes) Byte(static_cast<uint8_t>(c), out);
}

void TelnetGuard::Byte(uint8_t byte, std::string& out) {
  switch (state_) {
    case State::Data:
      if (byte == kIac) {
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
      out += {static_cast<char>(kIac), static_cast<char>(negotiation_), static_cast<char>(byte)};
      state_ = State::Data;
      return;
    case State::Subnegotiation:
      if (byte == kIac) state_ = State::SubnegotiationIac;
      return;
    case State::SubnegotiationIac:
      if (byte == kIac) {  // a data byte 255 of the subnegotiation
        state_ = State::Subnegotiation;
      } else if (byte == kSe) {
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
  if (byte == kIac) {
    out += {static_cast<char>(kIac), static_cast<char>(kIac)};
  } else if (byte >= kWill && byte <= kDont) {
    negotiation_ = byte;
    state_ = State::Option;
  } else if (byte == kSb) {
    state_ = State::Subnegotiation;
  } else if (byte >= kNop && byte <= kGa) {
    out += {static_cast<char>(kIac), static_cast<char>(byte)};
  }
  // A lone SE, or a byte that is no command, means nothing: dropped.
}

}  // namespace platform::host
