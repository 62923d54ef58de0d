// The command line of pathmere-nodelist: compiling lists, applying nodediffs.
#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>

#include "common/confinement/confinement.h"
#include "nodelist_compiler/compiler_confinement.h"
#include "nodelist_compiler/nodediff.h"
#include "nodelist_compiler/nodelist_compiler.h"
#include "nodelist_compiler/nodelist_text.h"
#include "nodelist_compiler/replacing_file.h"
#include "nodelist_compiler/update_command.h"

#ifndef PATHMERE_VERSION
// Must be a string literal, since --version joins it to its neighbours at compile time.
#define PATHMERE_VERSION "unknown"
#endif

namespace nodelist {

namespace {

constexpr std::string_view kUsage =
    "usage: pathmere-nodelist [-q] [-o FILE] [-z ZONE] LIST...\n"
    "       pathmere-nodelist apply [-q] OLDLIST DIFF... -o NEWLIST\n"
    "       pathmere-nodelist update INBOUND -l LIST -o DATAFILE [--used DIR] [-v]\n";
constexpr std::string_view kHelp =
    "Compiles nodelists (text or ZIP) into the door's data file, QNL_DAT.BBS unless\n"
    "-o names another. Several lists may be given, a zone list and a local segment\n"
    "say.\n"
    "  -o, --output FILE  the data file to write\n"
    "  -z, --zone ZONE    the zone for the lists after it that start without a Zone\n"
    "                     line\n"
    "  -q, --quiet        print nothing unless something is wrong\n"
    "      --no-confine   run without the confinement to the lists' folders and the\n"
    "                     output's (see pathmere-nodelist(1))\n"
    "  -h, --help         this text\n"
    "      --version      the program's name and version\n"
    "apply: applies weekly nodediffs (text or ZIP), in the order given, to OLDLIST\n"
    "and writes the new nodelist to NEWLIST, only when its CRC is the one it states.\n"
    "A nodediff that the list is past already is passed over.\n";

// Goes to standard error, so that standard output carries only the summaries that -q silences.
void Say(const std::string& message) { std::cerr << "pathmere-nodelist: " << message << "\n"; }

// What became of the file that was to be written, after a failure.
std::string Unwritten(const std::string& path) {
  // lstat does not follow links, so a symbolic link counts as a file that is there even when its
  // target is gone.
  struct stat status;
  return path + (lstat(path.c_str(), &status) == 0 ? " left as it was" : " not written");
}

// What ParseOptions makes of the command line, for compiling and apply alike. With `problem` set,
// parsing stopped early and the other fields hold only what came before it.
struct Options {
  struct Input {
    std::string path;
    // 0 when no -z came before the list; entries ahead of its first Zone line then have no zone,
    // which is warned of.
    int zone = 0;
  };
  // Empty when -o was not given: Compile then takes kDataFileName, while Apply refuses to run.
  std::string output;
  bool quiet = false;
  bool confine = true;
  bool help = false;
  bool version = false;
  std::vector<Input> inputs;
  std::string problem;  // why the command line cannot be used
};

// Reads the arguments from index `first` on and stops at the first problem. Without `zones`, -z is
// an unknown option, as it is for apply.
Options ParseOptions(int argc, char** argv, int first, bool zones) {
  Options options;
  int zone = 0;
  bool optionsEnded = false;
  for (int i = first; i < argc && options.problem.empty(); ++i) {
    std::string_view argument = argv[i];
    // A lone "-" is one character long and so counts as a path, as does everything after "--".
    const bool option = !optionsEnded && argument.size() > 1 && argument[0] == '-';
    // A long option's value may follow it as --option=VALUE.
    std::optional<std::string_view> attached;
    if (option && argument.starts_with("--")) {
      if (const size_t equals = argument.find('='); equals != std::string_view::npos) {
        // --zone=2 becomes the argument "--zone" with "2" attached. --output= attaches an empty
        // value, which is refused below instead of the next argument being taken.
        attached = argument.substr(equals + 1);
        argument = argument.substr(0, equals);
      }
    }
    // Moves `i` past a value that is an argument of its own, so an option may call this only once.
    // That argument is taken even if it starts with a dash: -o -q names the file "-q".
    const auto value = [&]() -> std::optional<std::string_view> {
      if (attached) return attached;
      if (i + 1 < argc) return argv[++i];
      return std::nullopt;
    };
    // True for a matching name even when an unwanted value makes it a problem; otherwise the chain
    // below would go on and replace the message with "unknown option". An empty short name matches
    // nothing, as options here have at least two characters.
    const auto is = [&](std::string_view shortName, std::string_view longName, bool takesValue) {
      if (argument != shortName && argument != longName) return false;
      if (attached && !takesValue) {
        options.problem = std::string(argument) + " takes no value";
      }
      return true;
    };
    if (!option) {
      // Each list keeps the zone in force where it stands: in "a -z 2 b -z 3 c", a gets 0, b gets
      // 2 and c gets 3.
      options.inputs.push_back({std::string(argument), zone});
    } else if (argument == "--" && !attached) {
      optionsEnded = true;
    } else if (is("-h", "--help", false)) {
      // Stays false for --help=x, because Main looks at `help` before `problem` and would print
      // the help instead of the complaint.
      options.help = options.problem.empty();
    } else if (is("", "--version", false)) {
      options.version = options.problem.empty();
    } else if (is("-q", "--quiet", false)) {
      options.quiet = true;
    } else if (is("", "--no-confine", false)) {
      options.confine = false;
    } else if (is("-o", "--output", true)) {
      const auto file = value();
      if (file && !file->empty()) {
        options.output = *file;
      } else {
        options.problem = std::string(argument) + " wants a file name";
      }
    } else if (zones && is("-z", "--zone", true)) {
      const auto text = value();
      const auto number = text ? ParseNumber(*text) : std::nullopt;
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

// Said only of lists that have them, so that other summaries stay as they were.
std::string RegionsAtZones(int count) {
  if (count == 0) return "";
  return "; " + std::to_string(count) +
         (count == 1 ? " zone listed again as its Region line (both stored)"
                     : " zones listed again as their Region lines (both stored)");
}

std::string Summary(const Compiler& compiler, const std::string& output) {
  size_t total = 0;
  std::string zones;
  // The map is sorted, so zones come in rising order: 300 entries in zone 1 and 200 in zone 2 give
  // "500 entries (zone 1: 300, zone 2: 200)".
  for (const auto& [zone, count] : compiler.entriesPerZone()) {
    total += static_cast<size_t>(count);
    zones += (zones.empty() ? "" : ", ") + std::string("zone ") + std::to_string(zone) + ": " +
             std::to_string(count);
  }
  return output + ": " + std::to_string(total) + " entries (" + zones + "); " +
         std::to_string(compiler.pointsSkipped()) + " points not stored; " +
         std::to_string(compiler.linesSkipped()) + " lines skipped; " +
         std::to_string(compiler.warningCount()) + " warnings; " +
         std::to_string(compiler.speedsCapped()) + " speeds above 32767 stored as 32767; " +
         std::to_string(compiler.speedsNotNumbers()) + " speeds that are not numbers stored as 0" +
         RegionsAtZones(compiler.regionsAtZones());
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
  // Declared after `file` and so destroyed before it, since its writer works on that file's
  // descriptor.
  Compiler compiler;
  compiler.WriteTo(file.descriptor(), file.replacedDescriptor());
  bool failed = false;
  // How many of the compiler's messages have been shown; each call of sayNewMessages goes on from
  // there, so none is said twice.
  size_t said = 0;
  const auto sayNewMessages = [&] {
    for (; said < compiler.messages().size(); ++said) Say(compiler.messages()[said]);
  };
  std::vector<std::string> choices;  // what archives held besides the lists taken
  // Goes on after a list that fails, so that one run reports the problems of all lists. When
  // AddList fails, its reasons are among the compiler's messages.
  for (const auto& input : options.inputs) {
    ListInput list;
    if (!list.Open(input.path, error)) {
      Say(error);
      failed = true;
    } else if (!compiler.AddList(input.path, list, input.zone)) {
      failed = true;
    }
    if (!list.choice().empty()) choices.push_back(list.choice());
    sayNewMessages();
  }
  if (!failed) {
    // Hands the last entries to the writer, so no list may be added after it.
    compiler.CheckDuplicates();
    sayNewMessages();
  }
  // Checked before Commit, so that an output without entries does not replace an existing data
  // file.
  if (!failed && compiler.entryCount() == 0) {
    Say(output + ": error: no node entry to write" +
        (compiler.pointsSkipped() > 0 ? " (the lists hold only points)" : ""));
    failed = true;
  }
  // Runs after a failure too: the writer thread must be done with the descriptor before the file
  // is committed or abandoned.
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
  if (!options.quiet) {
    for (const auto& choice : choices) std::cout << choice << "\n";
    std::cout << Summary(compiler, output) << "\n";
  }
  return 0;
}

std::string_view FirstLine(std::string_view list) {
  std::string_view line;
  LineSplitter(ListBody(list)).Next(line);
  return line;
}

// Works on the whole list in memory and writes only at the end, so a failure at any diff leaves
// the output alone, and -o may name the old list itself. Returns 2 for a wrong command line and 1
// for a failure.
int Apply(const Options& options) {
  if (options.inputs.size() < 2 || options.output.empty()) {
    Say("apply wants the old list, one or more nodediffs and -o NEWLIST");
    std::cerr << kUsage;
    return 2;
  }
  const std::string& output = options.output;
  const auto fail = [&](const std::string& error) {
    Say(error);
    Say(Unwritten(output));
    return 1;
  };
  std::vector<std::string> said;  // for standard output, unless -q
  std::string list;
  std::string error;
  std::string choice;
  if (!ReadList(options.inputs[0].path, list, error, ListKind::Nodelist, &choice)) {
    return fail(error);
  }
  if (!choice.empty()) said.push_back(choice);
  struct Diff {
    std::string name;
    std::string text;
    // Views into `text`, so neither may the text change nor the Diff move once they are set; a
    // short string takes its characters along when it moves.
    DiffEnds ends;
  };
  std::vector<Diff> diffs;
  for (size_t i = 1; i < options.inputs.size(); ++i) {
    Diff& diff = diffs.emplace_back();
    diff.name = options.inputs[i].path;
    if (!ReadList(diff.name, diff.text, error, ListKind::Nodediff, &choice)) return fail(error);
    if (!choice.empty()) said.push_back(choice);
  }
  // Views into the texts, once none moves.
  for (Diff& diff : diffs) diff.ends = EndsOf(diff.text);
  // The first lines of the list and of the lists before it, as far as the
  // diffs given tell: a diff made from one of them, or making one, is one
  // that the list is past (a resent diff, say).
  std::set<std::string, std::less<>> past = {std::string(FirstLine(list))};
  // Repeats because the diffs may come in any order. With a list starting with C and diffs A to B,
  // then B to C, the first pass adds B, the second adds A and the third adds nothing, which ends
  // the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const Diff& diff : diffs) {
      if (!diff.ends.makes.empty() && past.contains(diff.ends.makes)) {
        // The insert stands before `|| grew` so that it is still carried out when an earlier diff
        // of the pass has set `grew`.
        grew = past.insert(std::string(diff.ends.from)).second || grew;
      }
    }
  }
  std::string listName = options.inputs[0].path;
  std::string made;
  size_t applied = 0;
  for (const Diff& diff : diffs) {
    // Taken anew for each diff, since an applied diff replaces `list` and the view into it does
    // not outlast that.
    const std::string_view first = FirstLine(list);
    // What is no nodediff is left to ApplyNodediff to say so.
    if (diff.ends.from != first && !diff.ends.makes.empty() &&
        LooksLikeNodediff(ListBody(diff.text))) {
      if (diff.ends.makes == first) {
        said.push_back(diff.name + ": passed over: it was applied already (" + listName +
                       " starts with the first line that it makes)");
        continue;
      }
      // The diff does not start from the current first line here, so a known `from` or `makes`
      // means an earlier list. DatedBefore catches older diffs that no chain of the given ones
      // links to this list.
      if (past.contains(diff.ends.from) || past.contains(diff.ends.makes) ||
          DatedBefore(diff.ends.from, first)) {
        said.push_back(diff.name + ": passed over: it was made from an older list than " +
                       listName);
        continue;
      }
    }
    // A diff that neither fits the list nor proves older also comes here; a refusal ends the run,
    // and the diffs applied before it are not written either.
    if (!ApplyNodediff(list, listName, diff.text, diff.name, made, error)) return fail(error);
    list.swap(made);
    past.insert(std::string(FirstLine(list)));
    listName = "the list that " + diff.name + " makes";
    ++applied;
  }
  // Also runs when every diff was passed over: NEWLIST is then the old list's text, unpacked if it
  // came in a ZIP.
  if (!WriteReplacing(output, list, error)) return fail(error);
  if (!options.quiet) {
    for (const auto& line : said) std::cout << line << "\n";
    // Counts line feeds, so a last line without one is not included.
    std::cout << output << ": " << std::count(list.begin(), list.end(), '\n') << " lines from "
              << options.inputs[0].path;
    if (applied == 0) {
      std::cout << " as it was: every nodediff was passed over\n";
    } else {
      std::cout << " and " << applied << (applied == 1 ? " nodediff" : " nodediffs") << "; CRC "
                << CrcText(*StatedCrc(FirstLine(list))) << " as its first line states\n";
    }
  }
  return 0;
}

// Reads the inputs' folders, writes the output's: nothing else.
void Confine(const Options& options) {
  std::vector<std::filesystem::path> readFolders;
  for (const auto& input : options.inputs) confinement::AddFoldersOf(input.path, readFolders);
  // Must choose the same default as Compile, or the folder opened for writing would not be the one
  // that Compile writes to.
  const std::string output = options.output.empty() ? std::string(kDataFileName) : options.output;
  std::vector<std::filesystem::path> writeFolders;
  confinement::AddFoldersOf(output, writeFolders);
  ConfineCompiler(readFolders, writeFolders);
}

}  // namespace

int Main(int argc, char** argv, bool mayConfine) {
  // Named so that it lasts until Main returns; an unnamed object would be gone at the end of this
  // statement.
  const SignalCleanup cleanup;
  if (argc > 1 && std::string_view(argv[1]) == "update") return Update(argc, argv, mayConfine);
  const bool apply = argc > 1 && std::string_view(argv[1]) == "apply";
  const Options options = ParseOptions(argc, argv, apply ? 2 : 1, !apply);
  // Comes before the check for problems, so -h followed by an unknown option still prints the
  // help.
  if (options.help) {
    std::cout << kUsage << kHelp << kUpdateHelp;
    return 0;
  }
  if (options.version) {
    std::cout << "pathmere-nodelist " PATHMERE_VERSION "\n";
    return 0;
  }
  // For apply, missing files are left to Apply, which says what it wants.
  if (!options.problem.empty() || (!apply && options.inputs.empty())) {
    if (!options.problem.empty()) Say(options.problem);
    std::cerr << kUsage;
    return 2;
  }
  // Needs the paths from the command line, and comes before any list is opened, so all reading and
  // writing of lists happens confined.
  if (mayConfine && options.confine) Confine(options);
  return apply ? Apply(options) : Compile(options);
}

}  // namespace nodelist
