#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/host/line/lines.h"
#include "support/scripted.h"

namespace {

using platform::host::HostLine;

// A raw line over a socket pair; the caller's end in the test's hands. A
// packet socket keeps each write of the line apart, so they can be counted.
struct LinePair {
  explicit LinePair(int type, const std::string& suffixes = "") {
    socketpair(AF_UNIX, type, 0, ends);
    std::string error;
    auto setting =
        platform::host::ParseLineSetting("fd:" + std::to_string(ends[1]) + suffixes, error);
    line = std::make_unique<HostLine>(*setting, "COM1");
    line->Activate();
  }
  ~LinePair() {
    line.reset();
    close(ends[0]);
    close(ends[1]);
  }
  // Every write that has reached the caller, one string each.
  std::vector<std::string> Writes() {
    std::vector<std::string> writes;
    char buffer[65536];
    for (ssize_t n; (n = recv(ends[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      writes.emplace_back(buffer, static_cast<size_t>(n));
    return writes;
  }
  int ends[2] = {-1, -1};
  std::unique_ptr<HostLine> line;
};

platform::FossilRegisters Port(uint16_t ax) {
  platform::FossilRegisters registers;
  registers.ax = ax;
  registers.dx = 0;
  return registers;
}

TEST(LineBatch, APageWrittenInSmallBlocksReachesTheCallerInOneOrTwoWrites) {
  LinePair pair(SOCK_SEQPACKET);
  testing_support::TempDirectory directory;
  testing_support::ScriptedBackends backends;
  platform::VirtualPc pc(backends, directory.path());
  pc.AttachLine(0, *pair.line);
  ASSERT_EQ(pc.FossilActivate(Port(0x0400)), platform::kFossilSignature);
  std::string page;
  for (int row = 1; row <= 19; ++row) {
    const std::string text = " 1:240/" + std::to_string(row) + "       RELAY " +
                             std::to_string(row) + "             TILBURY ON\n\r";
    page += text;
    // As the kit does: each text waits for an empty output buffer, then goes
    // in blocks of a few bytes.
    int polls = 0;
    while (!(pc.FossilStatus(Port(0x0300)) & platform::kFossilOutputEmpty)) ASSERT_LT(++polls, 100);
    for (size_t at = 0; at < text.size(); at += 12)
      pc.FossilWriteBlock(Port(0x1900), std::string_view(text).substr(at, 12));
  }
  // The door waits for its caller: what it wrote leaves before the wait.
  while (pc.PeekDword(0x40, 0x6C) < 2) {
  }
  const std::vector<std::string> writes = pair.Writes();
  EXPECT_LE(writes.size(), 2u);
  std::string received;
  for (const std::string& write : writes) received += write;
  EXPECT_EQ(received, page);
}

TEST(LineBatch, ACallerWhoReadsNothingFillsOnlyABoundedBatch) {
  LinePair pair(SOCK_STREAM);
  const int small = 4096;
  setsockopt(pair.ends[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.ends[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const std::string block(4096, 'x');
  size_t taken = 0;
  for (int round = 0; round < 64; ++round) {
    taken += pair.line->Send(block);
    pair.line->BeforeWait();
  }
  EXPECT_LT(taken, 64u * 4096u);
  EXPECT_TRUE(pair.line->HoldsOutput());
  // Once the caller reads, every byte the line took arrives, and no more.
  size_t received = 0;
  for (int round = 0; round < 10000 && received < taken; ++round) {
    for (const std::string& write : pair.Writes()) received += write.size();
    pair.line->Send({});
  }
  EXPECT_EQ(received, taken);
  EXPECT_FALSE(pair.line->HoldsOutput());
}

// The board's end of each kind of line it may hand down, with the other end
// of it in the test's hands; the door takes it without changing its flags.
TEST(LineBatch, TheBoardsDescriptionStaysBlockingAndTheLineStillWorks) {
  for (const std::string kind : {"socket", "pty"}) {
    SCOPED_TRACE(kind);
    int board = -1;
    int caller = -1;
    if (kind == "socket") {
      int ends[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
      caller = ends[0];
      board = ends[1];
    } else {
      caller = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(caller, 0);
      ASSERT_EQ(grantpt(caller), 0);
      ASSERT_EQ(unlockpt(caller), 0);
      board = open(ptsname(caller), O_RDWR | O_NOCTTY);
      ASSERT_GE(board, 0);
    }
    const int flags = fcntl(board, F_GETFL);
    {
      std::string error;
      HostLine line(*platform::host::ParseLineSetting("fd:" + std::to_string(board), error),
                    "COM1");
      ASSERT_TRUE(line.Activate());
      line.Send("hello");
      line.BeforeWait();
      EXPECT_EQ(fcntl(board, F_GETFL), flags);
      char got[16] = {};
      EXPECT_EQ(read(caller, got, sizeof got), 5);
      EXPECT_STREQ(got, "hello");
      EXPECT_EQ(write(caller, "k", 1), 1);
      uint8_t key[4] = {};
      size_t taken = 0;
      for (int round = 0; round < 10000 && taken == 0; ++round) taken = line.Receive(key, 4);
      EXPECT_EQ(taken, 1u);
      EXPECT_EQ(key[0], 'k');
      EXPECT_EQ(fcntl(board, F_GETFL), flags);
    }
    EXPECT_EQ(fcntl(board, F_GETFL), flags);
    close(board);
    close(caller);
  }
}

TEST(LineEnd, AVtTerminalsAttributesAreResetBeforeTheLineIsLetGo) {
  struct Case {
    const char* suffixes;
    bool hangUp;  // the door drops DTR, rather than ending with the line up
    std::string received;
  };
  const Case cases[] = {
      {"", false, "\x1b[1;32m1047\b"},
      {",vt", false, "\x1b[1;32m1047\b \b\x1b[0m"},
      {",vt", true, "\x1b[1;32m1047\b \b\x1b[0m"},
      {",utf8", false, "\x1b[1;32m1047\b \b\x1b[0m"},
  };
  for (const Case& c : cases) {
    LinePair pair(SOCK_STREAM, c.suffixes);
    pair.line->Send("\x1b[1;32m1047\b");
    pair.line->BeforeWait();
    if (c.hangUp) pair.line->SetDtr(false);
    pair.line.reset();
    std::string received;
    for (const std::string& write : pair.Writes()) received += write;
    EXPECT_EQ(received, c.received) << c.suffixes << c.hangUp;
  }
}

}  // namespace
