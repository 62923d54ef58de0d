// The command line of pathmere-nodelist: compiling lists, applying nodediffs.
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <optional>

#include "nodediff.h"
#include "nodelist_compiler.h"
#include "nodelist_text.h"
#include "replacing_file.h"

#ifndef PATHMERE_VERSION
// Must be a string literal, since Main joins it to the text around it at compile time.
#define PATHMERE_VERSION "unknown"
#endif

namespace nodelist {

namespace {

constexpr std::string_view kUsage =
    "usage: pathmere-nodelist [-q] [-o FILE] [-z ZONE] LIST...\n"
    "       pathmere-nodelist apply [-q] OLDLIST DIFF... -o NEWLIST\n";
constexpr std::string_view kHelp =
    "Compiles nodelists (text or ZIP) into the door's data file, QNL_DAT.BBS unless\n"
    "-o names another. Several lists may be given, a zone list and a local segment\n"
    "say.\n"
    "  -o, --output FILE  the data file to write\n"
    "  -z, --zone ZONE    the zone for the lists after it that start without a Zone\n"
    "                     line\n"
    "  -q, --quiet        print nothing unless something is wrong\n"
    "  -h, --help         this text\n"
    "      --version      the program's name and version\n"
    "apply: applies weekly nodediffs (text or ZIP), in the order given, to OLDLIST\n"
    "and writes the new nodelist to NEWLIST, only when its CRC is the one it states.\n"
    "A nodediff that the list is past already is passed over.\n";

// Messages go to stderr, so stdout carries only the help, the version and the closing summary.
void Say(const std::string& message) { std::cerr << "pathmere-nodelist: " << message << "\n"; }

// What became of the file that was to be written, after a failure.
std::string Unwritten(const std::string& path) {
  // lstat does not follow a symbolic link, so a link whose target is gone still counts as a file
  // that is there.
  struct stat status;
  return path + (lstat(path.c_str(), &status) == 0 ? " left as it was" : " not written");
}

struct Options {
  struct Input {
    std::string path;
    // 0 means that no -z came before this list.
    int zone = 0;
  };
  std::string output;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<Input> inputs;
  std::string problem;  // why the command line cannot be used
};

// Reads the arguments from index `first` on and stops at the first problem. `zones` says whether
// -z is known; without it, -z is an unknown option.
Options ParseOptions(int argc, char** argv, int first, bool zones) {
  Options options;
  // Each input takes the value in force when it is met: "a -z 2 b" gives a zone 0 and b zone 2.
  int zone = 0;
  bool optionsEnded = false;
  for (int i = first; i < argc && options.problem.empty(); ++i) {
    std::string_view argument = argv[i];
    // A lone "-" is too short to be an option and counts as an input, as does everything after
    // "--".
    const bool option = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    // A long option's value may follow it as --option=VALUE.
    std::optional<std::string_view> attached;
    if (option && argument.starts_with("--")) {
      // Split at the first '=', so --output=a=b names the file a=b. Short options are not split:
      // -o=a is unknown.
      if (const size_t equals = argument.find('='); equals != std::string_view::npos) {
        attached = argument.substr(equals + 1);
        argument = argument.substr(0, equals);
      }
    }
    // Without an attached value this takes the next argument and moves i past it, so an option may
    // call it only once.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (attached) return attached;
      if (i + 1 < argc) return argv[++i];
      return std::nullopt;
    };
    // Gives true even when it sets a problem, so that the chain below ends at the matching option
    // instead of calling it unknown.
    const auto is = [&](std::string_view shortName, std::string_view longName, bool takesValue) {
      if (argument != shortName && argument != longName) return false;
      if (attached && !takesValue) {
        options.problem = std::string(argument) + " takes no value";
      }
      return true;
    };
    if (!option) {
      options.inputs.push_back({std::string(argument), zone});
    } else if (argument == "--" && !attached) {
      optionsEnded = true;
    } else if (is("-h", "--help", false)) {
      // False for --help=x, so the problem is reported and the help is not shown.
      options.help = options.problem.empty();
    } else if (is("", "--version", false)) {
      // The empty short name can match nothing, because an option here has at least two
      // characters.
      options.version = options.problem.empty();
    } else if (is("-q", "--quiet", false)) {
      options.quiet = true;
    } else if (is("-o", "--output", true)) {
      const auto file = value();
      // An empty name, as in --output=, is refused here; an empty output would otherwise look like
      // no -o at all.
      if (file && !file->empty()) {
        options.output = *file;
      } else {
        options.problem = std::string(argument) + " wants a file name";
      }
    } else if (zones && is("-z", "--zone", true)) {
      const auto text = value();
      const auto number = text ? ParseNumber(*text) : std::nullopt;
      // The upper bound is the largest zone that the 16-bit signed field of an entry can hold.
      if (number && *number >= 1 && *number <= 32767) {
        zone = static_cast<int>(*number);
      } else {
        options.problem = std::string(argument) + " wants a zone number from 1 to 32767";
      }
    } else {
      options.problem = "unknown option " + std::string(argument);
    }
  }
  return options;
}

std::string Summary(const Compiler& compiler, const std::string& output) {
  size_t total = 0;
  std::string zones;
  for (const auto& [zone, count] : compiler.entriesPerZone()) {
    total += static_cast<size_t>(count);
    // The std::string in the middle is needed: two character pointers cannot be added. Two zones
    // read "zone 1: 10, zone 2: 5".
    zones += (zones.empty() ? "" : ", ") + std::string("zone ") + std::to_string(zone) + ": " +
             std::to_string(count);
  }
  return output + ": " + std::to_string(total) + " entries (" + zones + "); " +
         std::to_string(compiler.pointsSkipped()) + " points not stored; " +
         std::to_string(compiler.linesSkipped()) + " lines skipped; " +
         std::to_string(compiler.warningCount()) + " warnings; " +
         std::to_string(compiler.speedsCapped()) + " speeds above 32767 stored as 32767; " +
         std::to_string(compiler.speedsNotNumbers()) + " speeds that are not numbers stored as 0";
}

int Compile(const Options& options) {
  const std::string output = options.output.empty() ? std::string(kDataFileName) : options.output;
  // The entries go straight into the new file; it takes the old one's place
  // only when every list was read.
  ReplacingFile file;
  std::string error;
  if (!file.Open(output, error)) {
    Say(error);
    Say(Unwritten(output));
    return 1;
  }
  Compiler compiler;
  // Must come before the first AddList, or the entries would be gathered in memory and not reach
  // the file.
  compiler.WriteTo(file.descriptor(), file.replacedDescriptor());
  bool failed = false;
  // Counts the messages already printed. A CRC warning is inserted ahead of its own list's
  // messages, which is still at or after this index, because each list's messages are printed
  // before the next list is read.
  size_t said = 0;
  const auto sayNewMessages = [&] {
    for (; said < compiler.messages().size(); ++said) Say(compiler.messages()[said]);
  };
  // A list that fails does not end the loop, so one run reports the problems of all the lists.
  for (const auto& input : options.inputs) {
    ListInput list;
    if (!list.Open(input.path, error)) {
      Say(error);
      failed = true;
    } else if (!compiler.AddList(input.path, list, input.zone)) {
      failed = true;
    }
    sayNewMessages();
  }
  // Only when every list was read, and after the last one: the check discards the places it
  // compares, so no list may follow it.
  if (!failed) {
    compiler.CheckDuplicates();
    sayNewMessages();
  }
  if (!failed && compiler.entryCount() == 0) {
    Say(output + ": error: no node entry to write" +
        (compiler.pointsSkipped() > 0 ? " (the lists hold only points)" : ""));
    failed = true;
  }
  // Called after a failure too, because it ends the writer's thread before the file is committed
  // or abandoned. A failed write may show up only here.
  if (!compiler.Finish()) {
    Say(file.WriteFailure(compiler.outputError()));
    failed = true;
  }
  if (!failed && !file.Commit(error)) {
    Say(error);
    failed = true;
  }
  if (failed) {
    file.Abandon();
    Say(Unwritten(output));
    return 1;
  }
  if (!options.quiet) std::cout << Summary(compiler, output) << "\n";
  return 0;
}

int Apply(const Options& options) {
  // Unlike compiling, this has no default output name. Wrong usage returns 2, a failure in the
  // work 1.
  if (options.inputs.size() < 2 || options.output.empty()) {
    Say("apply wants the old list, one or more nodediffs and -o NEWLIST");
    std::cerr << kUsage;
    return 2;
  }
  const std::string& output = options.output;
  std::string list;
  std::string error;
  if (!ReadList(options.inputs[0].path, list, error)) {
    Say(error);
    Say(Unwritten(output));
    return 1;
  }
  std::string listName = options.inputs[0].path;
  std::string made;
  // Each diff is applied to the list that the one before it made, all in memory; the output is
  // written once, after the last.
  for (size_t i = 1; i < options.inputs.size(); ++i) {
    const std::string& diffName = options.inputs[i].path;
    std::string diff;
    if (!ReadList(diffName, diff, error) ||
        !ApplyNodediff(list, listName, diff, diffName, made, error)) {
      Say(error);
      Say(Unwritten(output));
      return 1;
    }
    // The new list becomes the old one of the next round, and the storage of the former is used
    // again for the next result.
    list.swap(made);
    listName = "the list that " + diffName + " makes";
  }
  if (!WriteReplacing(output, list, error)) {
    Say(error);
    Say(Unwritten(output));
    return 1;
  }
  if (!options.quiet) {
    // Lists made by ApplyNodediff end their lines in CR LF, so the first CR ends the first line
    // and counting LFs counts the lines. The CRC can be read without a check, because at least one
    // diff was applied and that succeeds only when the first line states one.
    const std::string_view firstLine = std::string_view(list).substr(0, list.find('\r'));
    std::cout << output << ": " << std::count(list.begin(), list.end(), '\n') << " lines from "
              << options.inputs[0].path << " and " << options.inputs.size() - 1
              << (options.inputs.size() == 2 ? " nodediff" : " nodediffs") << "; CRC "
              << CrcText(*StatedCrc(firstLine)) << " as its first line states\n";
  }
  return 0;
}

}  // namespace

int Main(int argc, char** argv) {
  const SignalCleanup cleanup;
  // Only the first argument selects this mode, so a list of that name can still be compiled as
  // ./apply or after "--".
  const bool apply = argc > 1 && std::string_view(argv[1]) == "apply";
  const Options options = ParseOptions(argc, argv, apply ? 2 : 1, !apply);
  // Looked at before any problem: "-h --bogus" prints the help and returns 0.
  if (options.help) {
    std::cout << kUsage << kHelp;
    return 0;
  }
  if (options.version) {
    std::cout << "pathmere-nodelist " PATHMERE_VERSION "\n";
    return 0;
  }
  // Apply counts its own inputs, so only compiling is checked for having none.
  if (!options.problem.empty() || (!apply && options.inputs.empty())) {
    if (!options.problem.empty()) Say(options.problem);
    std::cerr << kUsage;
    return 2;
  }
  return apply ? Apply(options) : Compile(options);
}

}  // namespace nodelist
