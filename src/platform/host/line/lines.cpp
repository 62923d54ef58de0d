#include "platform/host/line/lines.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>

#include "common/text/file_kind.h"
#include "platform/host/board/messages.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

constexpr size_t kChunk = 4096;
// What the door produces between two waits goes out in one write, up to this.
constexpr size_t kBatch = 16384;

bool IsSocket(int descriptor) {
  struct stat status {};
  return fstat(descriptor, &status) == 0 && S_ISSOCK(status.st_mode);
}

bool SameFile(int one, int other) {
  struct stat a {
  }, b{};
  return fstat(one, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// A description of the line's own of the board's terminal, pipe or FIFO, to
// make non-blocking: O_NONBLOCK on the board's description would make the
// board's own writes fail, and the door's standard error with them. Opening
// /proc/self/fd/N gives a new description of the same file, as the name of a
// terminal does. -1 when neither can be opened.
int OwnDescription(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0) return -1;
  // The board's access, no more: a reader of a pipe that were a writer too
  // would never see the board close it.
  const int mode = (flags & O_ACCMODE) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
  int own = open(path.c_str(), mode);
  if (own < 0 && isatty(descriptor)) {
    const char* name = ttyname(descriptor);
    if (name) own = open(name, mode);
  }
  if (own >= 0 && !SameFile(own, descriptor)) {
    close(own);
    own = -1;
  }
  return own;
}

// A device setting's path, opened only when it is a terminal or a serial
// port: the door reads a line's file as keys and writes its screens into it,
// which a data file or a log named by mistake would not survive.
int OpenTerminal(const std::string& path, std::string& problem) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    problem = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (!S_ISCHR(status.st_mode)) {
    problem = path + " is " + text::FileKind(status.st_mode, "a regular file") +
              ", not a terminal or serial device";
    return -1;
  }
  const int descriptor = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    problem = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  // What was opened is checked again, as it may not be what was looked at.
  struct stat opened {};
  if (fstat(descriptor, &opened) != 0 || !S_ISCHR(opened.st_mode) || !isatty(descriptor)) {
    close(descriptor);
    problem = path + " is a character device that is not a terminal or serial device";
    return -1;
  }
  return descriptor;
}

}  // namespace

const telnet_telopt_t* TelnetOptions() {
  // It echoes and suppresses go-ahead, so an ordinary telnet client works a
  // character at a time.
  static const telnet_telopt_t options[] = {
      {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
      {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
      {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
      {-1, 0, 0},
  };
  return options;
}

HostLine::HostLine(LineSetting setting, std::string name)
    : setting_(std::move(setting)), name_(std::move(name)), screen_(setting_.utf8, setting_.vt) {}

std::chrono::milliseconds HostLine::Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

HostLine::~HostLine() {
  // After a hang-up the line is lost, and nothing more goes.
  if (active_ && carrier_) {
    EndScreen();
    Drain(signalled_ ? 0 : 2000);
  }
  Deactivate();
  // Newest first, as they were taken.
  for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
    tcsetattr(saved->descriptor, TCSAFLUSH, &saved->modes);
    ForgetDescriptor(saved->descriptor);
  }
  if (telnet_) telnet_free(telnet_);
  for (const int descriptor : owned_) close(descriptor);
}

bool HostLine::UsesStandardIo() const {
  if (setting_.kind == LineSetting::Kind::Stdio) return true;
  if (setting_.kind == LineSetting::Kind::Descriptor) return setting_.descriptor <= 2;
  return false;
}

void HostLine::MakeRaw(int descriptor) {
  if (!isatty(descriptor)) return;
  // Standard input and output are often one terminal: it is saved once, as
  // it was found, so that nothing puts back the raw modes of a second look.
  const bool sameTerminal = std::any_of(saved_.begin(), saved_.end(), [&](const SavedModes& other) {
    return SameFile(other.descriptor, descriptor);
  });
  SavedModes saved{descriptor, {}};
  if (sameTerminal || tcgetattr(descriptor, &saved.modes) != 0) return;
  termios raw = saved.modes;
  // No echo, no line editing, no signal keys, 8 bits clean; speed unchanged.
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: what the caller typed while the door started
  // is the caller's, and reaches the door.
  tcsetattr(descriptor, TCSANOW, &raw);
  saved_.push_back(saved);
  RememberDescriptor(descriptor, -1, &saved.modes);
}

HostLine::Side HostLine::Take(int descriptor) {
  // Sockets are read and written with MSG_DONTWAIT, and a regular file never
  // waits: both are used as they are.
  if (IsSocket(descriptor)) return {.original = descriptor, .socket = true};
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) return {.original = descriptor};
  const int own = OwnDescription(descriptor);
  // Blocking: polled before each use.
  if (own < 0) return {.original = descriptor, .polled = true, .terminal = isatty(descriptor) == 1};
  owned_.push_back(own);
  return {.original = descriptor, .own = own};
}

bool HostLine::OpenDescriptors() {
  switch (setting_.kind) {
    case LineSetting::Kind::Stdio:
      read_ = Take(STDIN_FILENO);
      write_ = Take(STDOUT_FILENO);
      break;
    case LineSetting::Kind::Descriptor:
      if (fcntl(setting_.descriptor, F_GETFD) < 0) {
        problem_ = "descriptor " + std::to_string(setting_.descriptor) +
                   " is not open in the door's process (the board must pass it on)";
        return false;
      }
      read_ = write_ = Take(setting_.descriptor);
      break;
    case LineSetting::Kind::Device: {
      const int descriptor = OpenTerminal(setting_.path, problem_);
      if (descriptor < 0) return false;
      read_ = write_ = {descriptor, false, false};
      owned_.push_back(descriptor);
      int modemLines = 0;
      hasModemLines_ = ioctl(descriptor, TIOCMGET, &modemLines) == 0;
      break;
    }
    case LineSetting::Kind::TcpListen:
      // The host waited for the caller before the door ran.
      if (read_.original < 0 && problem_.empty())
        problem_ = "no caller: only the door's port listens";
      return read_.original >= 0;
  }
  readFd_ = read_.used();
  writeFd_ = write_.used();
  if (read_.socket) {
    // A screen goes out in one write, at once: Nagle would only hold it back.
    int protocol = 0;
    socklen_t size = sizeof protocol;
    const int yes = 1;
    if (getsockopt(readFd_, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) == 0 &&
        protocol == IPPROTO_TCP)
      setsockopt(readFd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  MakeRaw(read_.original);
  if (write_.original != read_.original) MakeRaw(write_.original);
  return true;
}

bool HostLine::WaitForCaller() {
  if (read_.original >= 0) return true;
  if (!listens() || !problem_.empty()) return false;
  return Listen();
}

void HostLine::StartTelnet() {
  telnet_ = telnet_init(TelnetOptions(), &HostLine::TelnetEvent, 0, this);
  if (!setting_.offerOptions) return;  // the board has negotiated already
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  FlushBuffered();
}

bool HostLine::Activate() {
  if (active_) return true;
  if (!OpenDescriptors()) {
    TellSysop(name_ + " (" + setting_.text + "): " + problem_);
    return false;
  }
  active_ = true;
  carrier_ = true;
  if (setting_.telnet) StartTelnet();
  return true;
}

void HostLine::Deactivate() {
  // The line stays open until the program ends, so that what was sent last
  // still reaches the caller.
}

void HostLine::SignalEnding(bool hungUp) {
  signalled_ = true;
  // The board hung up on the caller: nothing more can reach them.
  if (hungUp && carrier_) Lose();
}

void HostLine::Lose() {
  carrier_ = false;
  outgoing_.clear();
}

void HostLine::TelnetEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* line = static_cast<HostLine*>(self);
  switch (event->type) {
    case TELNET_EV_DATA:
      line->Decode(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_SEND:
      line->outgoing_.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_ERROR:
      line->Lose();
      break;
    default:
      break;  // negotiations and commands never reach the door
  }
}

void HostLine::Decode(const char* bytes, size_t size) {
  keys_.Decode(std::string_view(bytes, size), Now(), incoming_);
}

size_t HostLine::Receive(uint8_t* buffer, size_t capacity) {
  // Reads no more than the driver has room for, so that what the caller
  // sends beyond it waits in the kernel, not here. On telnet the same holds
  // for the replies the caller's commands earn: while some wait to go out,
  // nothing more is read, so a caller who sends commands and reads nothing
  // fills no memory of the door's.
  if (telnet_) FlushBuffered();
  const bool repliesWaiting = telnet_ && !outgoing_.empty();
  if (active_ && carrier_ && incoming_.size() < capacity && !repliesWaiting) {
    char raw[kChunk];
    const size_t room = std::min(sizeof raw, capacity - incoming_.size());
    ssize_t got = -1;
    errno = EAGAIN;
    if (read_.socket) {
      got = recv(readFd_, raw, room, MSG_DONTWAIT);
    } else if (Ready(read_, POLLIN)) {
      got = read(readFd_, raw, room);
    }
    if (got > 0) {
      if (telnet_) {
        guarded_.clear();
        guard_.Filter(std::string_view(raw, static_cast<size_t>(got)), guarded_);
        telnet_recv(telnet_, guarded_.data(), guarded_.size());
        FlushBuffered();
      } else {
        Decode(raw, static_cast<size_t>(got));
      }
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      Lose();  // end of file, a reset or a hang-up
    }
  }
  if (keys_.Holding()) keys_.Flush(Now(), incoming_);
  const size_t count = std::min(capacity, incoming_.size());
  std::memcpy(buffer, incoming_.data(), count);
  incoming_.erase(0, count);
  return count;
}

std::optional<uint64_t> HostLine::HeldInputDue() const {
  if (!carrier_ || !keys_.Holding()) return std::nullopt;
  const auto left = keys_.Due() - Now();
  return left > left.zero() ? static_cast<uint64_t>(std::chrono::microseconds(left).count()) : 0;
}

void HostLine::FlushBuffered() {
  while (carrier_ && !outgoing_.empty()) {
    // A descriptor the door could not open again blocks: once it is
    // writable, it gets no more than it takes without waiting. A pipe takes
    // PIPE_BUF then; a writable terminal may have room for one byte only.
    const size_t most = write_.terminal ? 1 : PIPE_BUF;
    const size_t size = write_.polled ? std::min(outgoing_.size(), most) : outgoing_.size();
    ssize_t written = -1;
    errno = EAGAIN;
    if (write_.socket) {
      written = send(writeFd_, outgoing_.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else if (Ready(write_, POLLOUT)) {
      written = write(writeFd_, outgoing_.data(), size);
    }
    if (written > 0) {
      outgoing_.erase(0, static_cast<size_t>(written));
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    } else {
      Lose();
    }
  }
}

size_t HostLine::Send(std::string_view bytes) {
  if (!active_ || !carrier_) return bytes.size();  // a dropped line swallows everything
  // An empty offer, or a full batch, goes out now; otherwise the bytes wait
  // for the PC's next wait, so that a screen leaves in one write.
  if (bytes.empty() || outgoing_.size() >= kBatch) FlushBuffered();
  if (!carrier_) return bytes.size();
  if (bytes.empty() || outgoing_.size() >= kBatch) return 0;
  const std::string_view chunk = bytes.substr(0, kChunk);
  encoded_.clear();
  screen_.Encode(chunk, encoded_);
  SendEncoded();
  screenEnded_ = false;
  return chunk.size();
}

void HostLine::SendEncoded() {
  if (telnet_) {
    telnet_send(telnet_, encoded_.data(), encoded_.size());
  } else {
    outgoing_.append(encoded_);
  }
}

void HostLine::EndScreen() {
  if (!active_ || !carrier_ || screenEnded_) return;
  screenEnded_ = true;
  encoded_.clear();
  screen_.End(encoded_);
  SendEncoded();
}

bool HostLine::Carrier() {
  if (!active_) return false;
  // Hang-ups of pipes, sockets and ptys show when the line is read; a modem's
  // carrier shows only in its modem lines, read at most every few ticks.
  if (carrier_ && hasModemLines_) {
    const auto now = std::chrono::steady_clock::now();
    if (now - modemLinesRead_ >= std::chrono::milliseconds(20)) {
      modemLinesRead_ = now;
      int modemLines = 0;
      if (ioctl(readFd_, TIOCMGET, &modemLines) == 0 && !(modemLines & TIOCM_CAR)) Lose();
    }
  }
  return carrier_;
}

void HostLine::SetDtr(bool high) {
  if (!active_) return;
  if (!high) {
    // The door hangs up: the terminal is left as the call found it.
    EndScreen();
    FlushBuffered();
  }
  if (hasModemLines_) {
    int bits = TIOCM_DTR;
    ioctl(readFd_, high ? TIOCMBIS : TIOCMBIC, &bits);
    return;
  }
  if (high || !carrier_) return;
  // Without modem lines a dropped DTR drops the connection, as a modem would.
  Drain(1000);
  if (read_.socket) shutdown(readFd_, SHUT_RDWR);
  Lose();
}

bool HostLine::Ready(const Side& side, short events) {
  if (!side.polled) return true;
  pollfd ready{side.used(), events, 0};
  return poll(&ready, 1, 0) > 0 && ready.revents != 0;
}

LineDescriptors HostLine::Descriptors() const {
  // A lost line has nothing more to say; waiting on it would only wake at once.
  if (!active_ || !carrier_) return {};
  return {readFd_, writeFd_};
}

void HostLine::Drain(int milliseconds) {
  FlushBuffered();
  while (carrier_ && !outgoing_.empty() && milliseconds > 0) {
    FlushBuffered();
    if (outgoing_.empty()) break;
    pollfd writable{writeFd_, POLLOUT, 0};
    poll(&writable, 1, 50);
    milliseconds -= 50;
  }
}

}  // namespace platform::host
