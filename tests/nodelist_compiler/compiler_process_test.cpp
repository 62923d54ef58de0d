// The command as a process: inputs that never end, limits on memory and file
// size, and the signals that end it while it writes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "nodelist_compiler/nodelist_compiler.h"
#include "nodelist_compiler/replacing_file.h"
#include "nodelist_compiler/tool_support.h"
#include "support/scripted.h"

#if defined(__SANITIZE_ADDRESS__)
#define PATHMERE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PATHMERE_ASAN 1
#endif
#endif

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The command in a child process, standard error to a file.
class Child {
 public:
  // `prepare` runs in the child before the command: limits, say.
  Child(std::vector<std::string> arguments, const fs::path& errors,
        const std::function<void()>& prepare = {}) {
    pid_ = fork();
    if (pid_ != 0) return;
    const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, STDERR_FILENO);
    close(file);
    if (prepare) prepare();
    arguments.insert(arguments.begin(), "pathmere-nodelist");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The child must never return into the test runner.
    try {
      _exit(nodelist::Main(static_cast<int>(argv.size()) - 1, argv.data()));
    } catch (const std::bad_alloc&) {
      _exit(99);
    }
  }
  pid_t pid() const { return pid_; }
  // The wait status.
  int Wait() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// A bound on the child's address space: what it holds now and `more`.
void LimitAddressSpace(size_t more) {
#if !defined(PATHMERE_ASAN)  // AddressSanitizer reserves address space of its own
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + more;
  const struct rlimit bound = {limit, limit};
  setrlimit(RLIMIT_AS, &bound);
#else
  (void)more;
#endif
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Refused inputs: each quickly, in a few megabytes, with a message that says
// why, and the old data file as it was.
TEST(Process, InputsWithoutBoundAreRefusedInLittleMemory) {
  TempDirectory directory;
  const fs::path sparse = directory.path() / "HUGE";
  { std::ofstream{sparse}; }
  ASSERT_EQ(truncate(sparse.c_str(), 300 << 20), 0);  // takes no disk space
  // A pipe that gives comment lines for as long as it is read.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(pipeEnds[0]);
    signal(SIGPIPE, SIG_IGN);
    std::string lines;
    while (lines.size() < 65536) lines += ";S A comment, and another, and one more\r\n";
    while (write(pipeEnds[1], lines.data(), lines.size()) > 0) {
    }
    _exit(0);
  }
  close(pipeEnds[1]);
  const std::string endless = "/dev/fd/" + std::to_string(pipeEnds[0]);

  directory.Write("QNL_DAT.BBS", "old contents");
  const std::string output = (directory.path() / "QNL_DAT.BBS").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string said;
  };
  const std::vector<Case> cases = {
      {.arguments = {"-o", output, "/dev/zero"},
       .said = "/dev/zero: error: not a nodelist (binary data)"},
      {.arguments = {"-o", output, endless},
       .said = endless + ": error: too large for a nodelist (more than 256 MB)"},
      {.arguments = {"-o", output, sparse},
       .said = "HUGE: error: 314572800 bytes, too large for a nodelist"},
      {.arguments = {"-o", output, directory.path()},
       .said = ": error: a directory, not a nodelist"},
      {.arguments = {"apply", "/dev/zero", "/dev/zero", "-o", output},
       .said = "/dev/zero: error: not a nodelist or nodediff (binary data)"},
  };
  const TempDirectory scratch;
  const fs::path errors = scratch.path() / "errors";
  for (const auto& test : cases) {
    SCOPED_TRACE(test.arguments[test.arguments.size() - 1]);
    Child child(test.arguments, errors, [] { LimitAddressSpace(16 << 20); });
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << "99: out of memory";
    const std::string said = ReadFile(errors);
    EXPECT_THAT(said, HasSubstr(test.said));
    EXPECT_THAT(said, HasSubstr("QNL_DAT.BBS left as it was"));
    EXPECT_EQ(ReadFile(output), "old contents");
    EXPECT_EQ(FilesIn(directory.path()), (std::vector<std::string>{"HUGE", "QNL_DAT.BBS"}));
  }
  close(pipeEnds[0]);
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, 0), writer);
}

// Under a file-size limit the write fails like one on a full disk: said,
// the temporary file removed, exit code 1 rather than death by SIGXFSZ;
// whether the write was the last, made at the end, or one of the writer's
// thread while entries were still being made.
TEST(Process, AFileSizeLimitFailsTheWriteAndLeavesTheOldFile) {
  const TempDirectory lists;
  lists.Write("BIG", Published(PlainNodes(40000)));  // 5 MB of entries
  struct Case {
    std::string list;
    rlim_t limit;
  };
  const std::vector<Case> cases = {
      {.list = PATHMERE_SAMPLE, .limit = 16384},  // the sample makes 38,500 bytes
      {.list = (lists.path() / "BIG").string(), .limit = 2 << 20},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.list);
    TempDirectory directory;
    directory.Write("QNL_DAT.BBS", "old contents");
    const std::string output = (directory.path() / "QNL_DAT.BBS").string();
    const TempDirectory scratch;
    const fs::path errors = scratch.path() / "errors";
    Child child({"-o", output, test.list}, errors, [&test] {
      const struct rlimit bound = {test.limit, test.limit};
      setrlimit(RLIMIT_FSIZE, &bound);
    });
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = ReadFile(errors);
    EXPECT_THAT(said, HasSubstr(output + ": error: cannot write: File too large"));
    EXPECT_THAT(said, HasSubstr("QNL_DAT.BBS left as it was"));
    EXPECT_EQ(ReadFile(output), "old contents");
    EXPECT_EQ(FilesIn(directory.path()), (std::vector<std::string>{"QNL_DAT.BBS"}));
  }
}

// A list of nodes `first` to `last` (below 32768), after a Zone line when
// `first` is 1.
std::string Nodes(int first, int last) {
  std::vector<std::string> lines;
  if (first == 1) lines.push_back("Zone,1,Zone,Here,Sysop,1-555,9600");
  for (int node = first; node <= last; ++node) {
    lines.push_back("," + std::to_string(node) + ",Node,Here,Sysop,1-555,9600");
  }
  return Lines(lines);
}

// Opens the FIFO `fifo` once the command opens it and writes `text` into it,
// more than the command reads before it starts on the lines; the command is
// then blocked reading, mid-list with entries written. The descriptor.
int Feed(const fs::path& fifo, const std::string& text) {
  const int list = open(fifo.c_str(), O_WRONLY);
  EXPECT_GE(list, 0);
  EXPECT_EQ(write(list, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return list;
}

// Waits, a millisecond at a time, until `done`, for at most ten seconds.
bool Eventually(const std::function<bool()>& done) {
  for (int tries = 0; tries < 10000; ++tries) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The size of an unnamed file in `folder` that process `pid` has open, or -1.
off_t UnnamedFileSize(pid_t pid, const fs::path& folder) {
  const std::string unnamed = fs::canonical(folder).string() + "/#";
  std::error_code error;
  for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && entry != end; entry.increment(error)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(entry->path(), unreadable).string();
    struct stat status;
    if (!unreadable && target.starts_with(unnamed) && stat(entry->path().c_str(), &status) == 0) {
      return status.st_size;
    }
  }
  return -1;
}

// Killed while it writes its data file, by SIGKILL, which no handler sees:
// the new file has no name until it is whole, so nothing is left behind.
TEST(Process, AKilledCommandLeavesNoFileBehind) {
  TempDirectory directory;
#if defined(O_TMPFILE)
  const int probe = open(directory.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
#else
  const int probe = -1;
#endif
  if (probe < 0) GTEST_SKIP() << "the file system here has no unnamed files";
  close(probe);
  directory.Write("QNL_DAT.BBS", "old contents");
  const fs::path fifo = directory.path() / "NODELIST";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string output = (directory.path() / "QNL_DAT.BBS").string();
  const TempDirectory scratch;
  Child child({"-o", output, fifo.string()}, scratch.path() / "errors");
  const int list = Feed(fifo, Nodes(1, 19999));
  ASSERT_TRUE(Eventually([&] { return UnnamedFileSize(child.pid(), directory.path()) > 0; }))
      << "no entries were written";
  EXPECT_EQ(FilesIn(directory.path()), (std::vector<std::string>{"NODELIST", "QNL_DAT.BBS"}));
  ASSERT_EQ(kill(child.pid(), SIGKILL), 0);
  const int status = child.Wait();
  close(list);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(ReadFile(output) == "old contents") << "the data file was replaced";
  EXPECT_EQ(FilesIn(directory.path()), (std::vector<std::string>{"NODELIST", "QNL_DAT.BBS"}));
}

// Where the new file must be named from the start (forced here), a signal
// that ends the command while it writes removes it: the old file stays, and
// the command ends by that signal, as its parent expects. A signal ignored
// by whoever started the command stays ignored.
TEST(Process, EndingSignalsRemoveANamedTemporaryFile) {
  struct Case {
    int signalNumber;
    bool ignored = false;
  };
  const std::vector<Case> cases = {
      {.signalNumber = SIGINT},  {.signalNumber = SIGTERM},
      {.signalNumber = SIGHUP},  {.signalNumber = SIGQUIT},
      {.signalNumber = SIGUSR1}, {.signalNumber = SIGALRM},
      {.signalNumber = SIGPIPE}, {.signalNumber = SIGUSR2, .ignored = true}};
  const auto parentPipeAction = signal(SIGPIPE, SIG_IGN);  // should the command die early
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(strsignal(test.signalNumber)) + (test.ignored ? ", ignored" : ""));
    TempDirectory directory;
    directory.Write("QNL_DAT.BBS", "old contents");
    const fs::path fifo = directory.path() / "NODELIST";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string output = (directory.path() / "QNL_DAT.BBS").string();
    const TempDirectory scratch;
    Child child({"-o", output, fifo.string()}, scratch.path() / "errors", [&test] {
      nodelist::ReplacingFile::UseNamedTemporaryFiles();
      const struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      signal(test.signalNumber, test.ignored ? SIG_IGN : SIG_DFL);  // not as the runner has it
    });
    const int list = Feed(fifo, Nodes(1, 19999));
    ASSERT_TRUE(Eventually([&] {
      for (const auto& entry : fs::directory_iterator(directory.path())) {
        if (entry.path().filename().string().starts_with("QNL_DAT.BBS.") && entry.file_size() > 0) {
          return true;
        }
      }
      return false;
    })) << "no temporary file was written";
    ASSERT_EQ(kill(child.pid(), test.signalNumber), 0);
    if (test.ignored) {
      const std::string rest = Nodes(20000, 20999);
      EXPECT_EQ(write(list, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    }
    close(list);
    const int status = child.Wait();
    EXPECT_EQ(FilesIn(directory.path()), (std::vector<std::string>{"NODELIST", "QNL_DAT.BBS"}));
    if (test.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(ReadFile(output).size(), 21000u * 125);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == test.signalNumber) << status;
      EXPECT_TRUE(ReadFile(output) == "old contents") << "the data file was replaced";
    }
  }
  signal(SIGPIPE, parentPipeAction);
}

}  // namespace
