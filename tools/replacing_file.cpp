#include "replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace nodelist {

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

// The temporary file that a fatal signal removes, prepared before it exists,
// since a signal handler may not allocate.
char temporaryPath[4096];
volatile sig_atomic_t temporaryPathSet = 0;

extern "C" void RemoveTemporaryFile(int signalNumber) {
  if (temporaryPathSet) unlink(temporaryPath);
  // The handler was reset to the default action on entry: the signal ends
  // the program once the handler returns, as if it had never been caught.
  raise(signalNumber);
}

// Holds the ending signals back while the temporary file and its name are
// made or dropped together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : kEndingSignals) sigaddset(&held, signalNumber);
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

// One process-wide set of handlers; the object keeps what it replaced.
struct sigaction previousActions[kEndingSignals.size()];
struct sigaction previousFileSizeAction;

}  // namespace

SignalCleanup::SignalCleanup() {
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    sigaction(kEndingSignals[i], nullptr, &previousActions[i]);
    // A signal ignored by whoever started the program (nohup, say) stays so.
    if (previousActions[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryFile;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(kEndingSignals[i], &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &previousFileSizeAction);
}

SignalCleanup::~SignalCleanup() {
  for (size_t i = 0; i < kEndingSignals.size(); ++i) {
    sigaction(kEndingSignals[i], &previousActions[i], nullptr);
  }
  sigaction(SIGXFSZ, &previousFileSizeAction, nullptr);
}

ReplacingFile::~ReplacingFile() { Abandon(); }

bool ReplacingFile::Open(const std::string& path, std::string& error) {
  path_ = path;
  // A link (a node folder's link to the shared data file, say) stays a link:
  // the file it names is the one replaced.
  target_ = path;
  struct stat status;
  if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      target_ = resolved;
      std::free(resolved);
    }
  }
  const bool replacing = stat(target_.c_str(), &status) == 0;
  temporary_ = target_ + ".XXXXXX";
  {
    const SignalsHeld held;
    descriptor_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (descriptor_ >= 0) RememberTemporaryPath(temporary_);
  }
  if (descriptor_ < 0) {
    error =
        path + ": error: cannot write (no new file can be made beside it): " + std::strerror(errno);
    return false;
  }
  if (replacing && S_ISREG(status.st_mode)) {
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

bool ReplacingFile::Commit(std::string& error) {
  int failure = 0;
  if (fsync(descriptor_) != 0) failure = errno;
  if (close(descriptor_) != 0 && failure == 0) failure = errno;
  descriptor_ = -1;
  if (failure == 0) {
    const SignalsHeld held;
    if (rename(temporary_.c_str(), target_.c_str()) == 0) {
      ForgetTemporaryPath();
      temporary_.clear();
      if (replaced_ >= 0) close(replaced_);
      replaced_ = -1;
      return true;
    }
    failure = errno;
  }
  error = WriteFailure(failure);
  Abandon();
  return false;
}

void ReplacingFile::Abandon() {
  if (descriptor_ >= 0) close(descriptor_);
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
