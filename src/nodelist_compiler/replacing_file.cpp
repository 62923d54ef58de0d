#include "nodelist_compiler/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/text/file_kind.h"

namespace nodelist {

namespace {

// The signals whose default action ends the program (SIGXFSZ aside, which
// is ignored), and after them the real-time ones, which end it too.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGUSR2,   SIGSEGV, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGIO)
    SIGIO,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};

template <typename Action>
void ForEachEndingSignal(Action action) {
  for (int signalNumber : kEndingSignals) action(signalNumber);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) action(signalNumber);
#endif
}

// The named temporary file that an ending signal removes, prepared before it
// exists, since a signal handler may not allocate.
char temporaryPath[4096];
volatile sig_atomic_t temporaryPathSet = 0;

// One process-wide set of handlers, put in place only once a named temporary
// file is made; what each replaced, by signal number.
bool cleanupLives = false;
bool handlersSet = false;
struct sigaction previousActions[NSIG];
bool caught[NSIG];
struct sigaction previousFileSizeAction;

bool namedOnly = false;  // for tests: as where no unnamed file can be made

extern "C" void RemoveTemporaryFile(int signalNumber, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (temporaryPathSet) unlink(temporaryPath);
  // Then as if it had never been caught: what was there before (the
  // default: the end of the program) takes it. A fault comes again when the
  // handler returns; any other signal is sent again, held until then.
  sigaction(signalNumber, &previousActions[signalNumber], nullptr);
  const bool fault = info != nullptr && info->si_code > 0 &&
                     (signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGILL ||
                      signalNumber == SIGFPE);
  if (!fault) raise(signalNumber);
  errno = savedErrno;
}

sigset_t EndingSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  ForEachEndingSignal([&](int signalNumber) { sigaddset(&signals, signalNumber); });
  return signals;
}

// Catches the ending signals that are not ignored, once, while a
// SignalCleanup lives.
void CatchEndingSignals() {
  if (!cleanupLives || handlersSet) return;
  handlersSet = true;
  const sigset_t all = EndingSignals();
  ForEachEndingSignal([&](int signalNumber) {
    if (sigaction(signalNumber, nullptr, &previousActions[signalNumber]) != 0) return;
    // A signal ignored by whoever started the program (nohup, say) stays so.
    if (previousActions[signalNumber].sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_sigaction = RemoveTemporaryFile;
    action.sa_mask = all;
    action.sa_flags = SA_SIGINFO;
    caught[signalNumber] = sigaction(signalNumber, &action, nullptr) == 0;
  });
}

// Holds the ending signals back while the temporary file and its name are
// made or dropped together, or a name is given and taken again.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t held = EndingSignals();
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

void ForgetTemporaryPath() { temporaryPathSet = 0; }

void RememberTemporaryPath(const std::string& path) {
  if (path.size() >= sizeof temporaryPath) return;  // left behind by a signal, as before
  std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
  temporaryPathSet = 1;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ProcPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// A file in `folder` without a name, which goes with its descriptor however
// the program ends; -1 where the file system or the kernel has none.
int OpenUnnamed(const std::string& folder) {
#if defined(O_TMPFILE)
  if (namedOnly) return -1;
  const int descriptor = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (descriptor < 0) return -1;
  // It is named at the end through /proc; without it, a name from the start.
  if (access(ProcPath(descriptor).c_str(), F_OK) != 0) {
    close(descriptor);
    return -1;
  }
  return descriptor;
#else
  (void)folder;
  return -1;
#endif
}

// Six letters or digits for a name of its own beside the target.
std::string Suffix() {
  static uint64_t counter = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t bits = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
                  static_cast<uint64_t>(getpid()) << 40 ^ ++counter * 0x9E3779B97F4A7C15;
  bits ^= bits >> 31;
  bits *= 0xBF58476D1CE4E5B9;
  bits ^= bits >> 29;
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(6, ' ');
  for (char& letter : suffix) {
    letter = kLetters[bits % (sizeof kLetters - 1)];
    bits /= sizeof kLetters - 1;
  }
  return suffix;
}

// Gives the unnamed file of `descriptor` the name `name`: 0 or an errno.
int Link(int descriptor, const std::string& name) {
  if (linkat(AT_FDCWD, ProcPath(descriptor).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
      0) {
    return 0;
  }
  const int failure = errno;
#if defined(AT_EMPTY_PATH)
  // The descriptor itself, where the program is allowed that.
  if (failure != EEXIST && linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
    return 0;
  }
#endif
  return failure;
}

}  // namespace

SignalCleanup::SignalCleanup() {
  cleanupLives = true;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &previousFileSizeAction);
}

SignalCleanup::~SignalCleanup() {
  ForEachEndingSignal([](int signalNumber) {
    if (caught[signalNumber]) sigaction(signalNumber, &previousActions[signalNumber], nullptr);
    caught[signalNumber] = false;
  });
  handlersSet = false;
  cleanupLives = false;
  sigaction(SIGXFSZ, &previousFileSizeAction, nullptr);
}

void ReplacingFile::UseNamedTemporaryFiles() { namedOnly = true; }

ReplacingFile::~ReplacingFile() { Abandon(); }

bool ReplacingFile::Open(const std::string& path, std::string& error) {
  path_ = path;
  // A link (a node folder's link to the shared data file, say) stays a link:
  // the file it names is the one replaced.
  target_ = path;
  struct stat status;
  if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) {
      // A file made in the link's place would take it away, and with it
      // whatever the sysop meant it to name.
      const int problem = errno;
      std::error_code unread;
      const std::string named = std::filesystem::read_symlink(path, unread).string();
      error = path + ": error: " +
              (problem == ELOOP ? std::string("a link that leads round in a loop")
                                : "a link to " + named + ", which is not there") +
              "; only a regular file (or a link to one) is replaced";
      return false;
    }
    target_ = resolved;
    std::free(resolved);
  }
  const bool replacing = stat(target_.c_str(), &status) == 0;
  // A device, FIFO or folder in its place would be lost to a regular file
  // (/dev/null made a file, say): only a regular file is replaced.
  if (replacing && !S_ISREG(status.st_mode)) {
    error = path + ": error: " + (target_ == path ? "" : "a link to ") +
            text::FileKind(status.st_mode, "a file of no known kind") +
            ", not a regular file; only a regular file (or a link to one) is replaced";
    return false;
  }
  descriptor_ = OpenUnnamed(Folder(target_));
  if (descriptor_ < 0) {
    CatchEndingSignals();
    temporary_ = target_ + ".XXXXXX";
    const SignalsHeld held;
    descriptor_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (descriptor_ >= 0) {
      RememberTemporaryPath(temporary_);
    } else {
      temporary_.clear();
    }
  }
  if (descriptor_ < 0) {
    error =
        path + ": error: cannot write (no new file can be made beside it): " + std::strerror(errno);
    return false;
  }
  if (replacing) {
    // Without blocking on, or otherwise acting on, anything but that file.
    replaced_ = open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    struct stat opened;
    if (replaced_ >= 0 && (fstat(replaced_, &opened) != 0 || opened.st_dev != status.st_dev ||
                           opened.st_ino != status.st_ino)) {
      close(replaced_);
      replaced_ = -1;
    }
  }
  if (replacing) {
    // Owner first: a change of owner may clear set-id bits of the mode. Where
    // the owner cannot be kept, the group may still be.
    if (fchown(descriptor_, status.st_uid, status.st_gid) != 0 &&
        fchown(descriptor_, static_cast<uid_t>(-1), status.st_gid) != 0) {
      // The file stays the writer's, as a file it made anew would be.
    }
    fchmod(descriptor_, status.st_mode & 07777);
  } else {
    fchmod(descriptor_, 0644);
  }
  return true;
}

bool ReplacingFile::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(descriptor_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The unnamed file, on disk, gets a name of its own beside the target and
// is renamed over it at once, with the ending signals held: only a signal
// that cannot be held, between the two calls, could leave that name.
int ReplacingFile::NameAndRename() {
  const SignalsHeld held;
  std::string name;
  int failure = EEXIST;
  for (int tries = 0; tries < 100 && failure == EEXIST; ++tries) {
    name = target_ + "." + Suffix();
    failure = Link(descriptor_, name);
  }
  if (failure != 0) return failure;
  if (rename(name.c_str(), target_.c_str()) != 0) {
    failure = errno;
    unlink(name.c_str());
  }
  return failure;
}

bool ReplacingFile::Commit(std::string& error) {
  int failure = 0;
  if (fsync(descriptor_) != 0) failure = errno;
  if (temporary_.empty()) {
    if (failure == 0) failure = NameAndRename();
    // Once it is on disk and in place, what close might tell comes too late
    // to matter; before, the file goes with the descriptor.
    close(descriptor_);
    descriptor_ = -1;
  } else {
    if (close(descriptor_) != 0 && failure == 0) failure = errno;
    descriptor_ = -1;
    if (failure == 0) {
      const SignalsHeld held;
      if (rename(temporary_.c_str(), target_.c_str()) == 0) {
        ForgetTemporaryPath();
        temporary_.clear();
      } else {
        failure = errno;
      }
    }
  }
  if (failure == 0) {
    if (replaced_ >= 0) close(replaced_);
    replaced_ = -1;
    return true;
  }
  error = WriteFailure(failure);
  Abandon();
  return false;
}

void ReplacingFile::Abandon() {
  if (descriptor_ >= 0) close(descriptor_);  // an unnamed file goes with it
  descriptor_ = -1;
  if (replaced_ >= 0) close(replaced_);
  replaced_ = -1;
  if (temporary_.empty()) return;
  const SignalsHeld held;
  unlink(temporary_.c_str());
  ForgetTemporaryPath();
  temporary_.clear();
}

std::string ReplacingFile::WriteFailure(int error) const {
  return path_ + ": error: cannot write: " + std::strerror(error);
}

}  // namespace nodelist
