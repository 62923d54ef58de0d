// The weekly update: everything it reads is read first, then it decides, then
// it writes, and only in the folders it was given.
#include "nodelist_compiler/update_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/confinement/confinement.h"
#include "nodelist_compiler/compiler_confinement.h"
#include "nodelist_compiler/nodelist_compiler.h"
#include "nodelist_compiler/update_inbound.h"
#include "nodelist_compiler/update_plan.h"

namespace nodelist {

const char* const kUpdateHelp =
    "update: the weekly job. Reads every nodelist, nodediff and ZIP archive of them\n"
    "in INBOUND, whatever their names, builds the newest list it can from the newest\n"
    "full list (LIST, kept there for next week, or one that came in) and the\n"
    "nodediffs that chain from it, and writes DATAFILE only when its content\n"
    "changes. What it used or passed over moves to INBOUND/used. Silent unless it\n"
    "cannot reach a newer list: then it says what it has and what it needs.\n"
    "  -l, --list FILE    the current list, kept for next week\n"
    "  -o, --output FILE  the door's data file\n"
    "      --used DIR     where used files go (INBOUND/used unless given)\n"
    "  -v, --verbose      say what was used, passed over and written\n"
    "      --no-confine   run without the confinement to these folders\n";

namespace {

// Goes to standard error, so that the verbose lines on standard output stay apart from what needs
// attention.
void Say(const std::string& message) { std::cerr << "pathmere-nodelist: " << message << "\n"; }

// What the command line asked for. A non-empty `problem` means it could not be understood, and
// Update then stops with status 2 before it reads a file.
struct UpdateOptions {
  std::string inbound;
  std::string list;
  std::string data;
  std::string used;
  bool verbose = false;
  bool help = false;
  bool confine = true;
  std::string problem;
};

// Starts at argv[2], after the program's name and "update", and stops at the first problem. Later
// values replace earlier ones, except that a second inbound folder is a problem.
UpdateOptions ParseUpdateOptions(int argc, char** argv) {
  UpdateOptions options;
  bool optionsEnded = false;
  for (int i = 2; i < argc && options.problem.empty(); ++i) {
    std::string_view argument = argv[i];
    // A lone "-" is too short to be an option, so it is taken as the folder, as is anything after
    // "--", even a name such as "-in".
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      if (!options.inbound.empty()) {
        options.problem = "update takes one inbound folder";
      } else {
        options.inbound = argument;
      }
      continue;
    }
    std::optional<std::string_view> attached;
    if (argument.starts_with("--")) {
      // Only long options take a value after "=": "--list=FILE" becomes "--list" with "FILE"
      // attached, while "-l=FILE" stays whole and ends as an unknown option.
      if (const size_t equals = argument.find('='); equals != std::string_view::npos) {
        attached = argument.substr(equals + 1);
        argument = argument.substr(0, equals);
      }
    }
    const auto is = [&](std::string_view shortName, std::string_view longName) {
      return argument == shortName || argument == longName;
    };
    std::string* value = nullptr;
    if (argument == "--" && !attached) {
      optionsEnded = true;
    } else if (is("-h", "--help") && !attached) {
      // The flags match only without an attached value, so "--verbose=1" falls through to the
      // unknown options.
      options.help = true;
    } else if (is("-v", "--verbose") && !attached) {
      options.verbose = true;
    } else if (is("", "--no-confine") && !attached) {
      // The empty short name matches nothing, since an argument that gets this far has at least
      // two characters.
      options.confine = false;
    } else if (is("-l", "--list")) {
      value = &options.list;
    } else if (is("-o", "--output")) {
      value = &options.data;
    } else if (is("", "--used")) {
      value = &options.used;
    } else {
      options.problem = "unknown option " + std::string(argv[i]);
    }
    if (!value) continue;
    // The next word is taken whatever it looks like: "-l -v" names a list "-v". An attached value,
    // even an empty one as in "--list=", leaves the next word alone, and the empty one is then
    // refused.
    if (!attached && i + 1 < argc) attached = argv[++i];
    if (!attached || attached->empty()) {
      options.problem = std::string(argument) + " wants a name";
    } else {
      *value = *attached;
    }
  }
  if (options.problem.empty() && !options.help &&
      (options.inbound.empty() || options.list.empty() || options.data.empty())) {
    options.problem = "update wants the inbound folder, -l LIST and -o DATAFILE";
  }
  // Being a folder, this one is skipped by ReadInbound, which takes only regular files directly in
  // INBOUND, so what has moved there is not read again.
  if (options.used.empty() && !options.inbound.empty()) options.used = options.inbound + "/used";
  return options;
}

// What a file held before the update, or nothing when there was no such file.
std::optional<std::string> ReadIfThere(const std::string& path, std::string& error) {
  struct stat status;
  // Returns with `error` untouched, which is how Update tells a list that is not there yet from
  // one that could not be read.
  if (stat(path.c_str(), &status) != 0 && errno == ENOENT) return std::nullopt;
  std::string text;
  if (!ReadList(path, text, error)) return std::nullopt;
  return text;
}

// Nothing when the file cannot be opened, but an empty string when it opens and is not a regular
// file. O_NONBLOCK keeps a FIFO of that name from holding the job in open.
std::optional<std::string> ReadBytes(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat status;
  if (fd < 0) return std::nullopt;
  std::string bytes;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    bytes.resize(static_cast<size_t>(status.st_size));
    size_t got = 0;
    // One read may return less than was asked for, so it goes on until the size fstat gave is
    // reached, the file ends or a read fails.
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // Cuts off the unread tail, which would otherwise stay as zero bytes and count in the
    // comparison with the new data.
    bytes.resize(got);
  }
  close(fd);
  return bytes;
}

// Moves `name` from `from` into `to` under its own name, or NAME.1, NAME.2 ...
// when that is taken, so that nothing moved before is lost.
bool MoveInto(const std::string& from, const std::string& to, const std::string& name,
              std::string& moved, std::string& error) {
  const std::string source = from + "/" + name;
  // Tries NAME, then NAME.1 up to NAME.999; when all are taken it gives up and the file stays
  // where it was.
  for (int n = 0; n < 1000; ++n) {
    moved = to + "/" + name + (n == 0 ? "" : "." + std::to_string(n));
    // With RENAME_NOREPLACE the kernel itself refuses a taken name with EEXIST, so no file can
    // appear between a check and the move and be overwritten.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, moved.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno == EEXIST) continue;
    // File systems without the flag: the same, checked first.
    if ((errno == EINVAL || errno == ENOSYS) && access(moved.c_str(), F_OK) != 0) {
      if (rename(source.c_str(), moved.c_str()) == 0) return true;
    } else if (errno == EINVAL || errno == ENOSYS) {
      continue;
    }
    // Another failure, such as a used folder on another file system (EXDEV), would not be cured by
    // a new number, so it ends the search and errno goes into the message.
    break;
  }
  error = source + ": error: cannot move it to " + to + ": " + std::strerror(errno);
  return false;
}

}  // namespace

// Writes only where the week's work writes: the inbound folder (and the used
// one, or the folder it is made in), the kept list's folder and the data
// file's. Everything it reads has been read by then.
void ConfineUpdate(const UpdateOptions& options) {
  std::vector<std::filesystem::path> writeFolders;
  confinement::AddFolder(options.inbound, writeFolders);
  struct stat status;
  if (stat(options.used.c_str(), &status) == 0) {
    confinement::AddFolder(options.used, writeFolders);
  } else {
    // The folder is not there yet, and making it later needs write access to the one above it.
    confinement::AddFoldersOf(options.used, writeFolders);
  }
  confinement::AddFoldersOf(options.list, writeFolders);
  confinement::AddFoldersOf(options.data, writeFolders);
  ConfineCompiler({}, writeFolders);
}

// Returns 0 when all went well, 1 when something failed or a newer list is still needed, even if
// files were written, and 2 for a wrong command line. The order matters: read, confine, plan,
// write the data file, then the list, then move the files.
int Update(int argc, char** argv, bool mayConfine) {
  const UpdateOptions options = ParseUpdateOptions(argc, argv);
  // Comes before the check for problems, so that help is shown even when a later argument is
  // wrong.
  if (options.help) {
    std::cout << "usage: pathmere-nodelist update INBOUND -l LIST -o DATAFILE [--used DIR] "
                 "[-v]\n"
              << kUpdateHelp;
    return 0;
  }
  if (!options.problem.empty()) {
    Say(options.problem);
    std::cerr << "usage: pathmere-nodelist update INBOUND -l LIST -o DATAFILE [--used DIR] "
                 "[-v]\n";
    return 2;
  }

  // First everything it reads: the inbound folder, the kept list, the data file.
  Inbound inbound;
  std::string error;
  if (!ReadInbound(options.inbound, inbound, error)) {
    Say(error);
    return 1;
  }
  const std::optional<std::string> kept = ReadIfThere(options.list, error);
  // Not fatal: the plan is then made from what came in alone, as if no list had been kept.
  if (!kept && !error.empty()) Say(error + " (not used)");
  // Read before the confinement, and used twice: to see whether the content changes, and to word
  // the messages when nothing is written.
  const std::optional<std::string> oldData = ReadBytes(options.data);

  // From here on it writes only in the inbound folder (and the used one in
  // it), the kept list's folder and the data file's.
  if (mayConfine && options.confine) ConfineUpdate(options);
  UpdatePlan plan = PlanUpdate(kept ? &*kept : nullptr, options.list, inbound);
  // Held back so that these lines follow any write errors; each way out after the plan calls it
  // once.
  const auto report = [&] {
    for (const std::string& line : plan.problems) Say(line);
    if (!plan.need.empty()) Say(plan.need);
  };
  if (options.verbose) {
    for (const std::string& step : plan.steps) std::cout << step << "\n";
  }
  // No full list could be used, so nothing is written or moved, and the same files are read again
  // next time.
  if (plan.list.empty()) {
    report();
    if (!oldData) Say(options.data + " not written");
    return 1;
  }

  Compiler compiler;
  // A list the compiler refuses leaves the data file, the kept list and the inbound folder as they
  // were.
  if (!compiler.AddList(plan.listName, plan.list)) {
    report();
    for (const std::string& message : compiler.messages()) Say(message);
    Say(options.data + (oldData ? " left as it was" : " not written"));
    return 1;
  }
  compiler.CheckDuplicates();
  compiler.Finish();
  bool failed = false;
  // A missing old file compares unequal to any content, so the first run writes the data file.
  if (compiler.data() != oldData) {
    if (!WriteReplacing(options.data, compiler.data(), error)) {
      Say(error);
      Say(options.data + (oldData ? " left as it was" : " not written"));
      failed = true;
    } else if (options.verbose) {
      for (const std::string& message : compiler.messages()) std::cout << message << "\n";
      std::cout << options.data << ": written, " << compiler.entryCount() << " entries\n";
    }
  } else if (options.verbose) {
    std::cout << options.data << ": unchanged\n";
  }
  // Comes after the data file and only if that went well; otherwise the old list stays and the
  // next run can start from the same inputs. The last comparison spares a write when a list that
  // came in is the very one kept.
  if (!failed && !plan.listIsKept && plan.list != kept) {
    if (!WriteReplacing(options.list, plan.list, error)) {
      Say(error);
      failed = true;
    } else if (options.verbose) {
      std::cout << options.list << ": now "
                << DescribeList(plan.list.substr(0, plan.list.find('\r'))) << "\n";
    }
  }
  // What was used moves only once the lists it gave are safe; until then it
  // is read again next time.
  bool folderMade = false;
  // plan.fates runs parallel to inbound.files, one fate for each index. After a failed write
  // nothing is moved, and the first failed move ends the loop.
  for (size_t f = 0; !failed && f < inbound.files.size(); ++f) {
    if (plan.fates[f] == FileFate::Left) continue;
    // Made only when the first file is to move, so a week with nothing to move leaves no empty
    // folder. One that is already there (EEXIST) will do.
    if (!folderMade && mkdir(options.used.c_str(), 0755) != 0 && errno != EEXIST) {
      Say(options.used + ": error: cannot make the folder: " + std::strerror(errno));
      failed = true;
      break;
    }
    folderMade = true;
    std::string moved;
    if (!MoveInto(options.inbound, options.used, inbound.files[f].name, moved, error)) {
      Say(error);
      failed = true;
    } else if (options.verbose) {
      std::cout << inbound.files[f].name << ": moved to " << moved << "\n";
    }
  }
  report();
  return failed || !plan.need.empty() ? 1 : 0;
}

}  // namespace nodelist
