#include "platform/host/board/settings.h"

#include <cstdlib>
#include <string>

namespace platform::host {

namespace {

constexpr std::string_view kDescriptorPrefix = "fd:";
constexpr std::string_view kListenPrefix = "tcp-listen:";
constexpr long kHighestDescriptor = 65535;
constexpr long kHighestPort = 65535;
// Slower than this and a tick's wait overflows the host's clock; faster and
// the door's timers pass before a caller can answer anything.
constexpr double kSlowestClockRate = 0.001;
constexpr double kFastestClockRate = 10000;
constexpr std::string_view kSuffixes[] = {",telnet", ",raw", ",utf8", ",vt"};

// Takes the suffixes off the end of `value`, in any order: ",telnet" or
// ",raw", ",utf8", ",vt". `telnet` is left unset when neither of the first
// two is there.
void TakeSuffixes(std::string_view& value, LineSetting& setting, std::optional<bool>& telnet) {
  for (bool more = true; more;) {
    more = false;
    for (const std::string_view suffix : kSuffixes) {
      if (!value.ends_with(suffix)) continue;
      if (suffix == ",telnet" || suffix == ",raw") telnet = suffix == ",telnet";
      if (suffix == ",utf8") setting.utf8 = true;
      if (suffix == ",vt") setting.vt = true;
      value.remove_suffix(suffix.size());
      more = true;
    }
  }
}

// A comma with no slash after it starts a suffix; one still there after the
// known ones are taken is a mistake, not part of a path or port.
std::string_view UnknownSuffix(std::string_view value) {
  const size_t comma = value.rfind(',');
  if (comma == std::string_view::npos || value.find('/', comma) != std::string_view::npos)
    return {};
  return value.substr(comma);
}

// A port is a number from 1 to 65535: a larger one would be cut to 16 bits,
// and 0 listens where no caller can find the door.
bool IsPort(const std::string& port) {
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long number = std::strtol(port.c_str(), nullptr, 10);
  return number >= 1 && number <= kHighestPort;
}

}  // namespace

std::optional<LineSetting> ParseLineSetting(std::string_view value, std::string& error) {
  LineSetting setting;
  setting.text = std::string(value);
  std::optional<bool> telnet;
  TakeSuffixes(value, setting, telnet);
  if (const std::string_view unknown = UnknownSuffix(value); !unknown.empty()) {
    error = "'" + setting.text + "': unknown suffix '" + std::string(unknown) +
            "'; the suffixes are ,telnet ,raw ,utf8 and ,vt";
    return std::nullopt;
  }
  if (value == "stdio") {
    setting.kind = LineSetting::Kind::Stdio;
  } else if (value.starts_with(kDescriptorPrefix)) {
    const std::string number(value.substr(kDescriptorPrefix.size()));
    char* end = nullptr;
    const long descriptor = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || descriptor < 0 || descriptor > kHighestDescriptor) {
      error = "'" + setting.text + "': fd: needs a descriptor number";
      return std::nullopt;
    }
    setting.kind = LineSetting::Kind::Descriptor;
    setting.descriptor = static_cast<int>(descriptor);
  } else if (value.starts_with(kListenPrefix)) {
    const std::string_view address = value.substr(kListenPrefix.size());
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == address.size()) {
      error = "'" + setting.text + "': tcp-listen needs HOST:PORT";
      return std::nullopt;
    }
    setting.kind = LineSetting::Kind::TcpListen;
    setting.host = std::string(address.substr(0, colon));
    if (setting.host.size() >= 2 && setting.host.front() == '[' && setting.host.back() == ']') {
      setting.host = setting.host.substr(1, setting.host.size() - 2);
    }
    setting.port = std::string(address.substr(colon + 1));
    if (!IsPort(setting.port)) {
      error = "'" + setting.text + "': the port must be a number from 1 to 65535, not '" +
              setting.port + "'";
      return std::nullopt;
    }
    // A listener speaks telnet unless told otherwise.
    if (!telnet) telnet = true;
  } else if (!value.empty() && value.front() == '/') {
    setting.kind = LineSetting::Kind::Device;
    setting.path = std::string(value);
  } else {
    error = "'" + setting.text + "' is not stdio, fd:N, tcp-listen:HOST:PORT or a device path";
    return std::nullopt;
  }
  setting.telnet = telnet.value_or(false);
  return setting;
}

std::string DescribeLine(const LineSetting& setting) {
  std::string text;
  switch (setting.kind) {
    case LineSetting::Kind::Stdio:
      text = "standard I/O";
      break;
    case LineSetting::Kind::Descriptor:
      text = "descriptor " + std::to_string(setting.descriptor);
      break;
    case LineSetting::Kind::TcpListen:
      text = "a listener on " + setting.host + ":" + setting.port;
      break;
    case LineSetting::Kind::Device:
      text = setting.path;
      break;
  }
  if (setting.telnet) text += ", telnet";
  if (setting.utf8) text += ", UTF-8";
  if (setting.vt && !setting.utf8) text += ", VT";
  return text;
}

std::string LineSettingName(int port) { return "PATHMERE_COM" + std::to_string(port + 1); }

std::optional<LineSetting> LineSettingForPort(int port, std::string& error) {
  error.clear();
  const std::string name = LineSettingName(port);
  const char* value = std::getenv(name.c_str());
  if (!value || !*value) return std::nullopt;
  auto setting = ParseLineSetting(value, error);
  if (!setting) error = name + ": " + error;
  return setting;
}

double ClockRate(std::string& warning) {
  warning.clear();
  const char* value = std::getenv("PATHMERE_CLOCK_RATE");
  if (!value || !*value) return 1.0;
  char* end = nullptr;
  const double rate = std::strtod(value, &end);
  if (*end != '\0' || !(rate >= kSlowestClockRate && rate <= kFastestClockRate)) {
    warning = std::string("PATHMERE_CLOCK_RATE: '") + value +
              "' is not a number from 0.001 to 10000; the clock runs at 1";
    return 1.0;
  }
  return rate;
}

}  // namespace platform::host
