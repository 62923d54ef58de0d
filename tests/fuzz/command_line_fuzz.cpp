// The door's command line, as any board might give it: the arguments are
// the input cut at its NUL bytes. A mistake must say so and end the program
// with 2, help and version must end it with 0, and reading the same
// arguments again must give the same.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/board/command_line.h"

namespace {

struct Parsed {
  platform::host::CommandLine command;
  std::string out;
  std::string err;
};

Parsed Parse(const std::vector<std::string>& arguments) {
  // A copy for each reading: getopt may reorder what it is given.
  std::vector<std::string> strings = arguments;
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::ostringstream out;
  std::ostringstream err;
  Parsed parsed;
  parsed.command =
      platform::host::ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    unsetenv("PATHMERE_LOG");  // what the arguments say, not the environment
    return true;
  }();
  (void)once;
  std::vector<std::string> arguments{"pathmere"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  const Parsed parsed = Parse(arguments);
  const auto& code = parsed.command.exitCode;
  if (code && *code != 0 && *code != 2) std::abort();
  // A mistake goes to standard error with the usage; help and version to
  // standard output; a good command line says nothing.
  if (code == 2 && (parsed.err.empty() || !parsed.out.empty() ||
                    parsed.err.find("usage: pathmere") == std::string::npos)) {
    std::abort();
  }
  if (code == 0 && (parsed.out.empty() || !parsed.err.empty())) std::abort();
  if (!code && (!parsed.out.empty() || !parsed.err.empty())) std::abort();
  const auto& graphics = parsed.command.options.graphics;
  if (graphics && *graphics != 0 && *graphics != 1) std::abort();

  const Parsed again = Parse(arguments);
  const auto& options = parsed.command.options;
  const auto& optionsAgain = again.command.options;
  if (again.command.exitCode != code || again.out != parsed.out || again.err != parsed.err ||
      optionsAgain.dropFile != options.dropFile || optionsAgain.dataFile != options.dataFile ||
      optionsAgain.graphics != options.graphics || optionsAgain.node != options.node ||
      optionsAgain.logFile != options.logFile ||
      optionsAgain.line.has_value() != options.line.has_value() ||
      (options.line && optionsAgain.line->text != options.line->text)) {
    std::abort();
  }
  return 0;
}
