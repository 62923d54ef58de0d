#include "platform/host/board/messages.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/board/call_log.h"
#include "support/scripted.h"

namespace {

using platform::host::CallLog;
using platform::host::Quoted;
using platform::host::SetMessageLog;
using platform::host::SetMessageNode;
using platform::host::TellSysop;
using ::testing::MatchesRegex;

// Standard error on a pipe of the test's while it lives.
struct CapturedError {
  CapturedError() {
    if (pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
    saved = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
  }
  ~CapturedError() {
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(ends[0]);
    close(ends[1]);
  }
  // Reads until a whole line has come that holds `text`.
  std::string ReadUntil(const std::string& text) const {
    std::string got;
    char buffer[65536];
    while (got.find(text + "\n") == std::string::npos) {
      const ssize_t n = read(ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  int ends[2] = {-1, -1};
  int saved = -1;
};

TEST(SysopMessages, EachLineGoesToTheLogWithTheTimeAndNode) {
  testing_support::TempDirectory directory;
  const std::string log = (directory.path() / "door.log").string();
  SetMessageLog(std::make_shared<CallLog>(log));
  SetMessageNode("3");
  {
    CapturedError error;
    TellSysop("no data file: /bbs/\x1b[2J is not there");
    EXPECT_EQ(error.ReadUntil("there"),
              "pathmere: node 3: no data file: /bbs/\\x1B[2J is not there\n");
  }
  SetMessageLog(nullptr);
  SetMessageNode("");
  std::ifstream in(log);
  std::stringstream lines;
  lines << in.rdbuf();
  EXPECT_THAT(lines.str(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} node "
                           "3: no data file: /bbs/\\\\x1B\\[2J is not there\n"));
}

// A log kept for years passes 2 GiB, on a 32-bit board too: the next line
// goes at its end.
TEST(CallLog, ALogPastTwoGibibytesTakesTheNextLine) {
  testing_support::TempDirectory directory;
  const std::string log = (directory.path() / "door.log").string();
  const off_t old = (off_t{1} << 31) + 10;  // sparse: no disk used
  const int descriptor = open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(ftruncate(descriptor, old), 0);
  CallLog(log).CallEnded("3", "hang-up");
  struct stat status {};
  ASSERT_EQ(fstat(descriptor, &status), 0);
  ASSERT_GT(status.st_size, old);
  std::string line(static_cast<size_t>(status.st_size - old), '\0');
  EXPECT_EQ(pread(descriptor, line.data(), line.size(), old), static_cast<ssize_t>(line.size()));
  close(descriptor);
  EXPECT_THAT(line, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} node 3: ended: hang-up\n"));
}

// A board that made the shared description non-blocking, a full pipe, a
// stream that failed once: the line still goes out whole.
TEST(SysopMessages, ControlBytesOfEveryRangeAreQuoted) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"a\x1b[2J\x7f", "a\\x1B[2J\\x7F"},
      // C1 controls, raw (0x9B is a Latin-1 terminal's CSI) and in UTF-8.
      {"x\x9b"
       "2Jy\x85\x80",
       "x\\x9B2Jy\\x85\\x80"},
      {"\xc2\x9b"
       "2J",
       "\xc2\\x9B2J"},
      {"end\xff", "end\\xFF"},
      // UTF-8 letters pass whole, continuation bytes of 0x80 to 0x9F too;
      // a CP437 letter (0x84 is a-umlaut there) is a C1 byte and is quoted.
      {"b\xc3\xa4r \xd1\x81 \xc4\x80", "b\xc3\xa4r \xd1\x81 \xc4\x80"},
      {"b\x84r \xe1", "b\\x84r \xe1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quoted(c.text), c.quoted) << c.quoted;
}

TEST(SysopMessages, AStandardErrorThatRefusedAWriteLosesNoLine) {
  CapturedError error;
  fcntl(error.ends[1], F_SETFL, O_NONBLOCK);
  const std::string filler(65536, 'x');
  while (write(error.ends[1], filler.data(), filler.size()) > 0) {
  }
  std::cerr.setstate(std::ios::badbit);
  std::string got;
  std::thread reader([&] { got = error.ReadUntil("still told"); });
  TellSysop("still told");
  reader.join();
  EXPECT_TRUE(got.ends_with("xpathmere: still told\n"));
  EXPECT_TRUE(std::cerr.good());
}

}  // namespace
