// Reads what the telnet guard handed on, to check that it is a whole stream
// a telnet decoder cannot be thrown out of step by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// libtelnet.h uses size_t without including what declares it.
#include <libtelnet.h>

#include "platform/host/line/lines.h"

namespace testing_support {

struct TelnetReading {
  std::string data;  // the data bytes, IAC IAC read as one 255
  int commands = 0;  // IAC and a command of NOP to GA
  int negotiations = 0;
  std::string fault;  // empty when the stream is whole
};

// Every IAC must be followed by IAC, a command of NOP (241) to GA (249), or
// a negotiation (WILL, WONT, DO, DONT) and one option byte; never by SB or
// anything else, and the stream may not end inside one of these.
inline TelnetReading ReadGuardedTelnet(std::string_view bytes) {
  TelnetReading reading;
  for (size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<uint8_t>(bytes[at]);
    if (byte != 255) {
      reading.data += static_cast<char>(byte);
      continue;
    }
    if (++at == bytes.size()) {
      reading.fault = "ends after IAC";
      return reading;
    }
    const auto command = static_cast<uint8_t>(bytes[at]);
    if (command == 255) {
      reading.data += '\xff';
    } else if (command >= 241 && command <= 249) {
      ++reading.commands;
    } else if (command >= 251 && command <= 254) {
      if (++at == bytes.size()) {
        reading.fault = "ends before a negotiation's option";
        return reading;
      }
      ++reading.negotiations;
    } else {
      reading.fault = "IAC followed by " + std::to_string(command) + " at " + std::to_string(at);
      return reading;
    }
  }
  return reading;
}

// What libtelnet, with the door's options, makes of these pieces, one
// telnet_recv each: the data, and how many subnegotiations, compression
// starts, warnings and errors it reported (none may come of a guarded stream).
struct LibtelnetReading {
  std::string data;
  int refused = 0;
};

inline LibtelnetReading ReadWithLibtelnet(const std::vector<std::string>& pieces) {
  LibtelnetReading reading;
  telnet_t* telnet = telnet_init(
      platform::host::TelnetOptions(),
      [](telnet_t*, telnet_event_t* event, void* user) {
        auto* reading = static_cast<LibtelnetReading*>(user);
        switch (event->type) {
          case TELNET_EV_DATA:
            reading->data.append(event->data.buffer, event->data.size);
            break;
          case TELNET_EV_SUBNEGOTIATION:
          case TELNET_EV_COMPRESS:
          case TELNET_EV_ERROR:
          case TELNET_EV_WARNING:
            ++reading->refused;
            break;
          default:
            break;
        }
      },
      0, &reading);
  for (const std::string& piece : pieces) telnet_recv(telnet, piece.data(), piece.size());
  telnet_free(telnet);
  return reading;
}

}  // namespace testing_support
