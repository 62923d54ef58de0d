// The host settings of the virtual PC and its FOSSIL driver.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

struct LineSetting {
  enum class Kind { Stdio, Descriptor, TcpListen, Device };
  Kind kind = Kind::Stdio;
  int descriptor = -1;  // fd:N
  std::string host;     // tcp-listen
  std::string port;     // tcp-listen
  std::string path;     // a device
  bool telnet = false;
  std::string text;  // as the sysop wrote it, for messages
};

// Parses a PATHMERE_COM<n> value; on an error, says why in `error`.
std::optional<LineSetting> ParseLineSetting(std::string_view value, std::string& error);

// The setting for a port (0 is COM1): PATHMERE_COM<port+1>, default stdio.
std::optional<LineSetting> LineSettingForPort(int port, std::string& error);

// PATHMERE_CLOCK_RATE: a factor above 0; 1 when unset or not a number.
double ClockRate();

}  // namespace platform::host
