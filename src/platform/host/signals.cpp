#include "platform/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>
#include <iterator>

namespace platform::host {

namespace {

volatile sig_atomic_t terminateRequested = 0;
volatile sig_atomic_t hangUpReceived = 0;
volatile sig_atomic_t consoleDescriptor = -1;
volatile sig_atomic_t windowChanged = 0;

struct SavedDescriptor {
  volatile sig_atomic_t used = 0;
  int descriptor = -1;
  int flags = -1;
  bool terminal = false;
  termios modes{};
};
// In the order they were saved; only async-signal-safe calls touch them
// in the handler.
SavedDescriptor savedDescriptors[8];

void OnTerminate(int signal) {
  if (signal == SIGHUP) hangUpReceived = 1;
  terminateRequested = 1;
}

void OnWindowChange(int) { windowChanged = 1; }

void OnFatal(int signal) {
  for (int i = static_cast<int>(std::size(savedDescriptors)) - 1; i >= 0; --i) {
    const SavedDescriptor& saved = savedDescriptors[i];
    if (!saved.used) continue;
    if (saved.terminal) tcsetattr(saved.descriptor, TCSANOW, &saved.modes);
    if (saved.flags >= 0) fcntl(saved.descriptor, F_SETFL, saved.flags);
  }
  if (consoleDescriptor >= 0) {
    static const char reset[] = "\x1b[0m\x1b[?25h\x1b[?1049l\r\n";
    [[maybe_unused]] ssize_t ignored = write(consoleDescriptor, reset, sizeof reset - 1);
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

void InstallSignalHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);  // a failed write is a lost carrier
  action.sa_handler = OnTerminate;
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A log at its size limit fails its write, which is reported, and the call
  // goes on.
  action.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &action, nullptr);
  action.sa_handler = OnFatal;
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(signal, &action, nullptr);
  // Every other signal that ends a process gives the terminals back first; one
  // that whoever started the door ignores stays ignored.
  for (int signal :
       {SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

bool TerminateRequested() { return terminateRequested != 0; }
bool HangUpReceived() { return hangUpReceived != 0; }

void RememberDescriptor(int descriptor, int flags, const termios* modes) {
  for (auto& saved : savedDescriptors) {
    if (saved.used) continue;
    saved.descriptor = descriptor;
    saved.flags = flags;
    saved.terminal = modes != nullptr;
    if (modes) saved.modes = *modes;
    saved.used = 1;
    return;
  }
}

void ForgetDescriptor(int descriptor) {
  for (auto& saved : savedDescriptors) {
    if (saved.used && saved.descriptor == descriptor) saved.used = 0;
  }
}

void SetConsoleDescriptor(int descriptor) { consoleDescriptor = descriptor; }

void WatchWindowSize() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnWindowChange;
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

bool TakeWindowChange() {
  if (!windowChanged) return false;
  windowChanged = 0;
  return true;
}

}  // namespace platform::host
