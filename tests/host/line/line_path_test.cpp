#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/line/lines.h"
#include "support/scripted.h"

namespace {

using platform::host::HostLine;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A line setting that names a path takes only a terminal or serial device:
// anything else is named and left alone.
TEST(LinePath, OnlyATerminalIsOpened) {
  testing_support::TempDirectory directory;
  const std::string folder = directory.path().string();
  const std::string data = folder + "/QNL_DAT.BBS";
  { std::ofstream(data, std::ios::binary) << std::string(375, 'x'); }
  ASSERT_EQ(mkfifo((folder + "/FIFO").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {data, data + " is a regular file, not a terminal or serial device"},
      {folder, folder + " is a folder, not a terminal or serial device"},
      {folder + "/FIFO", folder + "/FIFO is a FIFO, not a terminal or serial device"},
      {"/dev/null", "/dev/null is a character device that is not a terminal or serial device"},
      {folder + "/NONE", "cannot open " + folder + "/NONE: No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto setting = platform::host::ParseLineSetting(c.path, error);
    ASSERT_TRUE(setting) << error;
    HostLine line(*setting, "COM1");
    EXPECT_FALSE(line.Activate()) << c.path;
    EXPECT_EQ(line.problem(), c.problem);
  }
  EXPECT_EQ(Contents(data), std::string(375, 'x'));

  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string error;
  HostLine line(*platform::host::ParseLineSetting(ttyname(slave), error), "COM1");
  EXPECT_TRUE(line.Activate()) << line.problem();
  close(slave);
  close(master);
}

}  // namespace
