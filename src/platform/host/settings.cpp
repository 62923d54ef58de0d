#include "platform/host/settings.h"

#include <cstdlib>
#include <string>

namespace platform::host {

std::optional<LineSetting> ParseLineSetting(std::string_view value, std::string& error) {
  LineSetting setting;
  setting.text = std::string(value);
  std::optional<bool> telnet;
  if (value.ends_with(",telnet")) {
    telnet = true;
    value.remove_suffix(7);
  } else if (value.ends_with(",raw")) {
    telnet = false;
    value.remove_suffix(4);
  }
  if (value == "stdio") {
    setting.kind = LineSetting::Kind::Stdio;
  } else if (value.starts_with("fd:")) {
    const std::string number(value.substr(3));
    char* end = nullptr;
    const long descriptor = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || descriptor < 0 || descriptor > 65535) {
      error = "'" + setting.text + "': fd: needs a descriptor number";
      return std::nullopt;
    }
    setting.kind = LineSetting::Kind::Descriptor;
    setting.descriptor = static_cast<int>(descriptor);
  } else if (value.starts_with("tcp-listen:")) {
    const std::string_view address = value.substr(11);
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

std::optional<LineSetting> LineSettingForPort(int port, std::string& error) {
  const std::string name = "PATHMERE_COM" + std::to_string(port + 1);
  const char* value = std::getenv(name.c_str());
  auto setting = ParseLineSetting(value && *value ? value : "stdio", error);
  if (!setting) error = name + ": " + error;
  return setting;
}

double ClockRate() {
  const char* value = std::getenv("PATHMERE_CLOCK_RATE");
  if (!value || !*value) return 1.0;
  char* end = nullptr;
  const double rate = std::strtod(value, &end);
  if (*end != '\0' || !(rate > 0.0) || rate > 1e6) return 1.0;
  return rate;
}

}  // namespace platform::host
