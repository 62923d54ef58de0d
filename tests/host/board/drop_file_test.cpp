#include "platform/host/board/drop_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/scripted.h"

namespace {

using platform::host::ConvertDropFile;
using platform::host::DropFileFormat;
using testing_support::DoorRig;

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
  std::optional<int> graphics;
  DropFileFormat format;
  std::string first, last, location, security;
  int32_t timeAllowed;
  std::string graphicsLine;
  int16_t portIndex;  // -1: local
  std::string node;
  bool tooShort;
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
    EXPECT_NE(drop.problems[0].find("too short to hold a caller"), std::string::npos);
  }

  DoorRig rig;
  rig.pc.MapFileContents("DORINFO1.DEF", drop.doorInfo);
  std::string lineSix;
  rig.door.GetDoorInfo(doorkit::kReadDoorInfo, lineSix);
  const doorkit::DoorSession& s = rig.door.session();
  EXPECT_EQ(s.callerFirstName, c.first);
  EXPECT_EQ(s.callerLastName, c.last);
  EXPECT_EQ(s.callerLocation, c.location);
  EXPECT_EQ(s.securityLevel, c.security);
  EXPECT_EQ(s.timeAllowed, c.timeAllowed);
  EXPECT_EQ(s.graphicsLine, c.graphicsLine);
  EXPECT_EQ(s.portIndex, c.portIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, DropFiles,
    ::testing::Values(DropCase{"dorinfo1CrLf",
                               "DORINFO1.DEF",
                               Fixture("dorinfo/crlf-comma.DEF"),
                               {},
                               DropFileFormat::DoorInfo,
                               "Ilse",
                               "Marlow",
                               "Tilbury, ON",
                               "Co-Sysop",
                               2700,
                               "1",
                               0,
                               "",
                               false},
                      DropCase{"dorinfo1Lf",
                               "dorinfo1.def",
                               Fixture("dorinfo/lf-13-lines.DEF"),
                               {},
                               DropFileFormat::DoorInfo,
                               "Ilse",
                               "Marlow",
                               "Tilbury, ON",
                               "30",
                               2700,
                               "1",
                               0,
                               "",
                               false},
                      DropCase{"dorinfo3OnCom3",
                               "DORINFO3.DEF",
                               Fixture("dropfiles/DORINFO3.DEF"),
                               {},
                               DropFileFormat::DoorInfo,
                               "Ilse",
                               "Marlow",
                               "Tilbury, ON",
                               "20",
                               900,
                               "0",
                               2,
                               "",
                               false},
                      // A board that writes 2 for ANSI colour, put right with -g 1.
                      DropCase{"dorinfoGraphicsSetBySysop", "DORINFO1.DEF",
                               Fixture("dorinfo/crlf-13-lines.DEF"), 1, DropFileFormat::DoorInfo,
                               "Ilse", "Ilse", "Tilbury, ON", "100", 32760, "1", 0, "", false},
                      DropCase{"door32LocalCrLf",
                               "DOOR32.SYS",
                               Fixture("dropfiles/door32-local.sys"),
                               {},
                               DropFileFormat::Door32,
                               "Ilse",
                               "Anna Marlow",
                               "",
                               "40",
                               3300,
                               "1",
                               -1,
                               "2",
                               false},
                      DropCase{"door32TelnetLf",
                               "door32.sys",
                               Fixture("dropfiles/door32-telnet.sys"),
                               {},
                               DropFileFormat::Door32,
                               "Tamsin",
                               "Reed",
                               "",
                               "100",
                               1800,
                               "0",
                               0,
                               "4",
                               false},
                      DropCase{"doorSysOnCom2",
                               "DOOR.SYS",
                               Fixture("dropfiles/DOOR.SYS"),
                               {},
                               DropFileFormat::DoorSys,
                               "Wren",
                               "Castell",
                               "Tilbury, ON",
                               "90",
                               2700,
                               "1",
                               1,
                               "5",
                               false},
                      DropCase{"doorSysByContentPlainOnSysopsWord", "caller.txt",
                               Fixture("dropfiles/DOOR.SYS"), 0, DropFileFormat::DoorSys, "Wren",
                               "Castell", "Tilbury, ON", "90", 2700, "0", 1, "5", false},
                      DropCase{"door32ByContent",
                               "drop.txt",
                               Fixture("dropfiles/door32-telnet.sys"),
                               {},
                               DropFileFormat::Door32,
                               "Tamsin",
                               "Reed",
                               "",
                               "100",
                               1800,
                               "0",
                               0,
                               "4",
                               false},
                      DropCase{"shortDoorSys",
                               "DOOR.SYS",
                               Fixture("dropfiles/short-door.sys"),
                               {},
                               DropFileFormat::DoorSys,
                               "",
                               "",
                               "",
                               "0",
                               0,
                               "0",
                               0,
                               "1",
                               true},
                      DropCase{"shortDorinfo",
                               "DORINFO1.DEF",
                               "Board\r\nSysop\r\nName\r\nCOM1\r\n",
                               {},
                               DropFileFormat::DoorInfo,
                               "",
                               "",
                               "",
                               "",
                               0,
                               "",
                               0,
                               "",
                               true}),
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
  for (const Case& c : std::vector<Case>{
           // A FIFO nobody writes would hold the door for ever.
           {fifo, fifo + ": cannot read the drop file: it is a FIFO, not a regular file"},
           {"/dev/null", "/dev/null: cannot read the drop file: it is not a regular file"},
           {folder.path().string(),
            folder.path().string() + ": cannot read the drop file: it is a folder"},
           {fifo + ".not", fifo + ".not: cannot read the drop file: No such file or directory"},
       }) {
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
