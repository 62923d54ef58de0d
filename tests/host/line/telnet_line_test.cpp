#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/host/line/lines.h"

namespace {

using platform::host::HostLine;

constexpr char kIac = '\xff';
constexpr char kSb = '\xfa';
constexpr char kSe = '\xf0';
constexpr char kWill = '\xfb';

// A telnet line over a socket pair, with the caller's end in the test's hands.
struct TelnetPair {
  TelnetPair() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    std::string error;
    auto setting =
        platform::host::ParseLineSetting("fd:" + std::to_string(ends[1]) + ",telnet", error);
    line = std::make_unique<HostLine>(*setting, "COM1");
    line->Activate();
  }
  ~TelnetPair() {
    line.reset();
    close(ends[0]);
    close(ends[1]);
  }
  // What the door gets of what the caller sends.
  std::string Keys(const std::string& sent) {
    for (size_t at = 0; at < sent.size();) {
      const ssize_t n = write(ends[0], sent.data() + at, sent.size() - at);
      if (n > 0) at += static_cast<size_t>(n);
      std::string part = Drain();
      keys += part;
    }
    keys += Drain();
    return keys;
  }
  // Reads as the driver does: again while the socket still holds bytes.
  std::string Drain() {
    std::string got;
    uint8_t buffer[512];
    for (;;) {
      const size_t n = line->Receive(buffer, sizeof buffer);
      got.append(reinterpret_cast<char*>(buffer), n);
      pollfd waiting{ends[1], POLLIN, 0};
      if (n == 0 && poll(&waiting, 1, 0) == 0) return got;
    }
  }
  int ends[2] = {-1, -1};
  std::unique_ptr<HostLine> line;
  std::string keys;
};

TEST(TelnetLine, BrokenAndLongSubnegotiationsEndThatCommandNotTheLine) {
  const std::string longOne =
      std::string{kIac, kSb, 24, 0} + std::string(20000, 'x') + std::string{kIac, kSe};
  struct Case {
    const char* name;
    std::string sent;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {.name = "noOption", .sent = std::string{kIac, kSb, kIac, kSe} + "abc", .keys = "abc"},
      {.name = "over20kB", .sent = longOne + "abc", .keys = "abc"},
      {.name = "commandInside",
       .sent = std::string{kIac, kSb, 24, 0} + "xt" + std::string{kIac, kWill, 1} + "abc",
       .keys = "abc"},
      // Compression the caller starts would make libtelnet inflate what follows.
      {.name = "compress2",
       .sent = std::string{kIac, kSb, 86, kIac, kSe} + "x\x9c",
       .keys = "x\x9c"},
      {.name = "compress", .sent = std::string{kIac, kSb, 85, kIac, kSe} + "abc", .keys = "abc"},
      {.name = "mssp512",
       .sent = std::string{kIac, kSb, 70} + std::string(509, 'v') + std::string{kIac, kSe} + "abc",
       .keys = "abc"},
      {.name = "dataByte255",
       .sent = std::string{'a', kIac, kIac, 'b'},
       .keys = "a\xff"
               "b"},
  };
  for (const Case& c : cases) {
    TelnetPair pair;
    EXPECT_EQ(pair.Keys(c.sent), c.keys) << c.name;
    EXPECT_TRUE(pair.line->Carrier()) << c.name;
  }
}

}  // namespace
