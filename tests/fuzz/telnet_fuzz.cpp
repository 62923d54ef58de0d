// Telnet from a caller: what the line makes of it (the guard, libtelnet and
// the key decoder), with the door answering. The first byte picks the
// terminal profile; the second how the input arrives: 0 as much at a time as
// the socket takes, any other value seeds the sizes of the pieces, each read
// by the line on its own. The door reads keys and echoes them until the line
// has taken every byte or lost its carrier.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <random>
#include <string>

#include "platform/host/line/lines.h"

namespace {

// Bytes written to the socket that the line has not read yet.
size_t Unread(int descriptor) {
  int count = 0;
  return ioctl(descriptor, FIONREAD, &count) == 0 && count > 0 ? static_cast<size_t>(count) : 0;
}

// Reads what the line sent, so that it never waits on a full socket.
size_t DrainPeer(int descriptor) {
  char drained[4096];
  size_t total = 0;
  for (ssize_t got; (got = read(descriptor, drained, sizeof drained)) > 0;) {
    total += static_cast<size_t>(got);
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)once;
  if (size < 2) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  // The first byte picks the terminal profile of the line.
  std::string text = "fd:" + std::to_string(ends[1]) + ",telnet";
  if (data[0] & 1) text += ",utf8";
  if (data[0] & 2) text += ",vt";
  std::string error;
  {
    platform::host::HostLine line(*platform::host::ParseLineSetting(text, error), "COM1");
    line.Activate();
    uint8_t keys[256];
    std::string echo;  // keys the line has not taken back yet
    // Everything here is in one process without waiting, so a few rounds in
    // which nothing moves mean nothing will.
    constexpr int kIdleRounds = 8;
    size_t at = 2;
    std::minstd_rand pieces(data[1]);
    for (int idle = 0; idle < kIdleRounds && line.Carrier();) {
      bool moved = false;
      if (at < size) {
        const size_t piece =
            data[1] == 0 ? size - at : std::min<size_t>(size - at, 1 + pieces() % 64);
        const ssize_t n = write(ends[0], data + at, piece);
        if (n > 0) {
          at += static_cast<size_t>(n);
          moved = true;
        }
      }
      moved |= DrainPeer(ends[0]) > 0;
      const size_t unread = Unread(ends[1]);
      size_t got = 0;
      for (size_t n; (n = line.Receive(keys, sizeof keys)) > 0;) {
        echo.append(reinterpret_cast<char*>(keys), n);
        got += n;
        // The echo, as far as the line takes it now.
        echo.erase(0, line.Send(echo));
        moved |= DrainPeer(ends[0]) > 0;
      }
      if (!echo.empty() || line.HoldsOutput()) {
        moved |= DrainPeer(ends[0]) > 0;
        const size_t sent = line.Send(echo);
        echo.erase(0, sent);
        moved |= sent > 0;
      }
      moved |= got > 0 || Unread(ends[1]) != unread;
      if (at == size && Unread(ends[1]) == 0 && got == 0 && echo.empty() && !line.HoldsOutput()) {
        break;  // every byte taken, every key read and echoed
      }
      idle = moved ? 0 : idle + 1;
    }
    // The door's own output: the same bytes as a screen.
    line.Send(std::string(reinterpret_cast<const char*>(data), size));
    for (int round = 0; round < kIdleRounds && line.HoldsOutput(); ++round) {
      DrainPeer(ends[0]);
      line.Send({});
    }
    line.Receive(keys, sizeof keys);
  }
  close(ends[0]);
  close(ends[1]);
  return 0;
}
