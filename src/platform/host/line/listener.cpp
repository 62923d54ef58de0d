// The tcp-listen line's one caller: the listening socket, and the wait for
// the caller that gives up neither on a short system nor on a signal.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/board/messages.h"
#include "platform/host/line/lines.h"
#include "platform/host/signals.h"

namespace platform::host {

namespace {

void SetNonBlocking(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0) fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

bool HostLine::Listen() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* addresses = nullptr;
  const int found = getaddrinfo(setting_.host.empty() ? nullptr : setting_.host.c_str(),
                                setting_.port.c_str(), &hints, &addresses);
  if (found != 0) {
    problem_ =
        "cannot listen on " + setting_.host + ":" + setting_.port + ": " + gai_strerror(found);
    return false;
  }
  int listener = -1;
  for (addrinfo* address = addresses; address && listener < 0; address = address->ai_next) {
    listener =
        socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (listener < 0) continue;
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(listener, address->ai_addr, address->ai_addrlen) != 0 || listen(listener, 1) != 0) {
      problem_ =
          "cannot listen on " + setting_.host + ":" + setting_.port + ": " + std::strerror(errno);
      close(listener);
      listener = -1;
    }
  }
  freeaddrinfo(addresses);
  if (listener < 0) return false;
  TellSysop(name_ + ": waiting for a caller on " + setting_.host + ":" + setting_.port);
  const int caller = AcceptCaller(listener);
  close(listener);
  if (caller < 0) return false;
  const int yes = 1;
  setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  SetNonBlocking(caller);  // the door's own
  read_ = write_ = {caller, true, false};
  owned_.push_back(caller);
  readFd_ = writeFd_ = caller;
  return true;
}

int HostLine::AcceptCaller(int listener) {
  // Waits for one caller; SIGTERM or SIGHUP while waiting ends the wait.
  bool toldShortage = false;
  for (;;) {
    if (TerminateRequested()) {
      problem_ = "ended while waiting for a caller";
      return -1;
    }
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 200) <= 0) continue;
    const int caller = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (caller >= 0) return caller;
    switch (errno) {
      // A caller gone before being taken, a signal, or (as Linux hands them
      // on) a network error of the pending connection: the next one is taken.
      case EAGAIN:
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case ENETUNREACH:
        continue;
      // The caller still waits; the system may have room again in a while,
      // which polling at once would only spend a core on.
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        if (!toldShortage) {
          TellSysop(name_ + ": cannot take the caller yet (" + std::strerror(errno) +
                    "); trying again every second");
          toldShortage = true;
        }
        poll(nullptr, 0, 1000);
        continue;
      default:
        problem_ = "cannot take a caller on " + setting_.host + ":" + setting_.port + ": " +
                   std::strerror(errno);
        return -1;
    }
  }
}

}  // namespace platform::host
