#include "platform/host/board/drop_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/scripted.h"

namespace {

using platform::host::ConvertDropFile;
using platform::host::DropFileFormat;
using ::testing::HasSubstr;

std::string Fixture(const std::string& path) {
  std::ifstream in(std::string(PATHMERE_FIXTURES) + "/" + path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct DropCase {
  const char* name;
  std::string fileName;  // as the board names it
  std::string bytes;
  std::optional<int> graphics;  // the sysop's -g, if given
  DropFileFormat format;
  // What the kit then reads.
  std::string first, last, location, security;
  int32_t timeAllowed;
  std::string graphicsLine;
  int16_t portIndex;  // -1: local
  std::string node;
  bool tooShort;  // reported as too short to hold a caller
};

class DropFiles : public ::testing::TestWithParam<DropCase> {};

// Each file is read by the kit as its door information, the way the door sees it.
TEST_P(DropFiles, GiveTheKitTheBoardsValues) {
  const DropCase& c = GetParam();
  const auto drop = ConvertDropFile("/board/" + c.fileName, c.bytes, c.graphics);
  EXPECT_EQ(drop.format, c.format);
  EXPECT_EQ(drop.port, c.portIndex);
  EXPECT_EQ(drop.node, c.node);
  EXPECT_EQ(!drop.problems.empty(), c.tooShort);
  if (c.tooShort) {
    ASSERT_FALSE(drop.problems.empty());
    EXPECT_THAT(drop.problems[0], HasSubstr("too short to hold a caller"));
  }

  const doorkit::DoorSession s = testing_support::SessionFromDoorInfo(drop.doorInfo);
  EXPECT_EQ(s.callerFirstName, c.first);
  EXPECT_EQ(s.callerLastName, c.last);
  EXPECT_EQ(s.callerLocation, c.location);
  EXPECT_EQ(s.securityLevel, c.security);
  EXPECT_EQ(s.timeAllowed, c.timeAllowed);
  EXPECT_EQ(s.graphicsLine, c.graphicsLine);
  EXPECT_EQ(s.portIndex, c.portIndex);
}

const DropCase kDropCases[] = {
    {.name = "dorinfo1CrLf",
     .fileName = "DORINFO1.DEF",
     .bytes = Fixture("dorinfo/crlf-comma.DEF"),
     .format = DropFileFormat::DoorInfo,
     .first = "Ilse",
     .last = "Marlow",
     .location = "Tilbury, ON",
     .security = "Co-Sysop",
     .timeAllowed = 2700,
     .graphicsLine = "1",
     .portIndex = 0,
     .node = ""},
    {.name = "dorinfo1Lf",
     .fileName = "dorinfo1.def",
     .bytes = Fixture("dorinfo/lf-13-lines.DEF"),
     .format = DropFileFormat::DoorInfo,
     .first = "Ilse",
     .last = "Marlow",
     .location = "Tilbury, ON",
     .security = "30",
     .timeAllowed = 2700,
     .graphicsLine = "1",
     .portIndex = 0,
     .node = ""},
    {.name = "dorinfo3OnCom3",
     .fileName = "DORINFO3.DEF",
     .bytes = Fixture("dropfiles/DORINFO3.DEF"),
     .format = DropFileFormat::DoorInfo,
     .first = "Ilse",
     .last = "Marlow",
     .location = "Tilbury, ON",
     .security = "20",
     .timeAllowed = 900,
     .graphicsLine = "0",
     .portIndex = 2,
     .node = ""},
    // A board that writes 2 for ANSI colour, put right with -g 1.
    {.name = "dorinfoGraphicsSetBySysop",
     .fileName = "DORINFO1.DEF",
     .bytes = Fixture("dorinfo/crlf-13-lines.DEF"),
     .graphics = 1,
     .format = DropFileFormat::DoorInfo,
     .first = "Ilse",
     .last = "Ilse",
     .location = "Tilbury, ON",
     .security = "100",
     .timeAllowed = 32760,
     .graphicsLine = "1",
     .portIndex = 0,
     .node = ""},
    {.name = "door32LocalCrLf",
     .fileName = "DOOR32.SYS",
     .bytes = Fixture("dropfiles/door32-local.sys"),
     .format = DropFileFormat::Door32,
     .first = "Ilse",
     .last = "Anna Marlow",
     .location = "",
     .security = "40",
     .timeAllowed = 3300,
     .graphicsLine = "1",
     .portIndex = -1,
     .node = "2"},
    {.name = "door32TelnetLf",
     .fileName = "door32.sys",
     .bytes = Fixture("dropfiles/door32-telnet.sys"),
     .format = DropFileFormat::Door32,
     .first = "Tamsin",
     .last = "Reed",
     .location = "",
     .security = "100",
     .timeAllowed = 1800,
     .graphicsLine = "0",
     .portIndex = 0,
     .node = "4"},
    {.name = "doorSysOnCom2",
     .fileName = "DOOR.SYS",
     .bytes = Fixture("dropfiles/DOOR.SYS"),
     .format = DropFileFormat::DoorSys,
     .first = "Wren",
     .last = "Castell",
     .location = "Tilbury, ON",
     .security = "90",
     .timeAllowed = 2700,
     .graphicsLine = "1",
     .portIndex = 1,
     .node = "5"},
    {.name = "doorSysByContentPlainOnSysopsWord",
     .fileName = "caller.txt",
     .bytes = Fixture("dropfiles/DOOR.SYS"),
     .graphics = 0,
     .format = DropFileFormat::DoorSys,
     .first = "Wren",
     .last = "Castell",
     .location = "Tilbury, ON",
     .security = "90",
     .timeAllowed = 2700,
     .graphicsLine = "0",
     .portIndex = 1,
     .node = "5"},
    // The file of door32TelnetLf under a name that says nothing: known by its content.
    {.name = "door32ByContent",
     .fileName = "drop.txt",
     .bytes = Fixture("dropfiles/door32-telnet.sys"),
     .format = DropFileFormat::Door32,
     .first = "Tamsin",
     .last = "Reed",
     .location = "",
     .security = "100",
     .timeAllowed = 1800,
     .graphicsLine = "0",
     .portIndex = 0,
     .node = "4"},
    {.name = "shortDoorSys",
     .fileName = "DOOR.SYS",
     .bytes = Fixture("dropfiles/short-door.sys"),
     .format = DropFileFormat::DoorSys,
     .first = "",
     .last = "",
     .location = "",
     .security = "0",
     .timeAllowed = 0,
     .graphicsLine = "0",
     .portIndex = 0,
     .node = "1",
     .tooShort = true},
    {.name = "shortDorinfo",
     .fileName = "DORINFO1.DEF",
     .bytes = "Board\r\nSysop\r\nName\r\nCOM1\r\n",
     .format = DropFileFormat::DoorInfo,
     .first = "",
     .last = "",
     .location = "",
     .security = "",
     .timeAllowed = 0,
     .graphicsLine = "",
     .portIndex = 0,
     .node = "",
     .tooShort = true},
};

INSTANTIATE_TEST_SUITE_P(Boards, DropFiles, ::testing::ValuesIn(kDropCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DropFiles, Door32HandleThatIsNotOpenMeansStandardIo) {
  const auto drop =
      ConvertDropFile("/board/door32.sys", Fixture("dropfiles/door32-telnet.sys"), {});
  ASSERT_TRUE(drop.line.has_value());
  EXPECT_EQ(drop.line->kind, platform::host::LineSetting::Kind::Stdio);
  EXPECT_FALSE(drop.line->telnet) << "the board does the telnet work on its pty";
}

TEST(DropFiles, AFolderIsFoundByAnyCaseInTheKitsOrder) {
  testing_support::TempDirectory folder;
  EXPECT_FALSE(platform::host::FindDropFile(folder.path()).has_value());
  folder.Write("door.sys", "COM1:\r\n");
  EXPECT_EQ(platform::host::FindDropFile(folder.path())->filename(), "door.sys");
  folder.Write("Door32.Sys", "0\r\n");
  EXPECT_EQ(platform::host::FindDropFile(folder.path())->filename(), "Door32.Sys");
  folder.Write("local.def", "x\r\n");
  EXPECT_EQ(platform::host::FindDropFile(folder.path())->filename(), "local.def");
  folder.Write("DORINFO1.DEF", "x\r\n");
  EXPECT_EQ(platform::host::FindDropFile(folder.path())->filename(), "DORINFO1.DEF");
}

TEST(DropFiles, OnlyARegularFileIsRead) {
  testing_support::TempDirectory folder;
  const std::string fifo = (folder.path() / "DOOR.SYS").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      // A FIFO nobody writes would hold the door for ever.
      {.path = fifo,
       .error = fifo + ": cannot read the drop file: it is a FIFO, not a regular file"},
      {.path = "/dev/null",
       .error = "/dev/null: cannot read the drop file: it is not a regular file"},
      {.path = folder.path().string(),
       .error = folder.path().string() + ": cannot read the drop file: it is a folder"},
      {.path = fifo + ".not",
       .error = fifo + ".not: cannot read the drop file: No such file or directory"},
  };
  for (const Case& c : cases) {
    platform::host::DropFile drop;
    std::string error;
    EXPECT_FALSE(platform::host::ReadDropFile(c.path, {}, drop, error)) << c.path;
    EXPECT_EQ(error, c.error);
  }
  folder.Write("DOOR32.SYS", Fixture("dropfiles/door32-telnet.sys"));
  platform::host::DropFile drop;
  std::string error;
  EXPECT_TRUE(platform::host::ReadDropFile(folder.path() / "DOOR32.SYS", {}, drop, error)) << error;
  EXPECT_EQ(drop.format, DropFileFormat::Door32);
}

}  // namespace
