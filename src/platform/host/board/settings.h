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
  // False for a telnet session the board has already negotiated: the door
  // answers the client but offers nothing of its own.
  bool offerOptions = true;
  // The caller's terminal speaks UTF-8 (",utf8"), or is VT-style (",vt"):
  // its screen needs more than a form feed to clear.
  bool utf8 = false;
  bool vt = false;
  std::string text;  // as the sysop wrote it, for messages
};

// Parses a line setting (a PATHMERE_COM<n> value); on an error, says why in
// `error`, without the setting's name. Reads nothing but `value`.
std::optional<LineSetting> ParseLineSetting(std::string_view value, std::string& error);

// How the caller is connected, in the sysop's words: "standard I/O",
// "descriptor 5, telnet", "/dev/ttyS0", ...
std::string DescribeLine(const LineSetting& setting);

// The name of a port's setting: PATHMERE_COM1 for port 0.
std::string LineSettingName(int port);

// The sysop's setting for a port, when there is one; on an error, says why
// in `error` and gives no setting.
std::optional<LineSetting> LineSettingForPort(int port, std::string& error);

// PATHMERE_CLOCK_RATE: a factor from 0.001 to 10000; 1 when unset. Any
// other value gives 1 and a warning in `warning`.
double ClockRate(std::string& warning);

}  // namespace platform::host
