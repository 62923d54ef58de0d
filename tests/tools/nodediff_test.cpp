#include "nodediff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scripted.h"
#include "tools/tool_support.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;

// Last week's list, and this week's as it is published, written out in full.
const std::string kOldBody = Lines({";S Old", "Zone,1,Z,H,S,P,300", ",1,A,H,S,P,300",
                                    ",2,B,H,S,P,300", ",3,C,H,S,P,300", ",4,D,H,S,P,300"});
const std::string kOld = Header("Old list", kOldBody) + "\r\n" + kOldBody + "\x1a";
const std::string kNewBody = Lines({";S Old", "Zone,1,Z,H,S,P,300", ",5,X,H,S,P,9600",
                                    ",6,Y,H,S,P,9600", ",3,C,H,S,P,300", ",7,Z,H,S,P,300"});
const std::string kNewHeader = Header("New list", kNewBody);
const std::string kNew = kNewHeader + "\r\n" + kNewBody + "\x1a";

// Every command: the first line replaced, lines copied, deleted and added,
// and the old list's last lines deleted.
std::string Diff(const std::string& newHeader = kNewHeader) {
  return Lines({Header("Old list", kOldBody), "D1", "A1", newHeader, "C2", "D2", "A2",
                ",5,X,H,S,P,9600", ",6,Y,H,S,P,9600", "C1", "D1", "A1", ",7,Z,H,S,P,300"});
}

TEST(Nodediff, EveryCommandGivesTheNewListByteForByte) {
  std::string oldWithLineFeeds = kOld;
  for (size_t at; (at = oldWithLineFeeds.find("\r\n")) != std::string::npos;) {
    oldWithLineFeeds.erase(at, 1);
  }
  for (const std::string& old : {kOld, oldWithLineFeeds, "\xEF\xBB\xBF" + kOld}) {
    std::string made;
    std::string error;
    ASSERT_TRUE(nodelist::ApplyNodediff(old, "OLD", Diff(), "DIFF", made, error)) << error;
    EXPECT_EQ(made, kNew);
  }
}

TEST(Nodediff, ApplyWritesTheNewListAfterEveryDiffInTurn) {
  TempDirectory directory;
  const auto path = [&](const char* name) { return (directory.path() / name).string(); };
  directory.Write("NODELIST.213", kOld);
  directory.Write("NODEDIFF.220", Diff());
  // The next week's diff, in a ZIP archive as it arrives.
  const std::string thirdBody = Lines({";S Third"});
  const std::string thirdHeader = Header("Third list", thirdBody);
  WriteZip(path("NODEDIFF.Z27"),
           {{"FILE_ID.DIZ", "Nodediff for day 227\r\n"},
            {"NODEDIFF.227", Lines({kNewHeader, "D7", "A2", thirdHeader, ";S Third"})}});
  const CommandResult result = RunCommand({"apply", path("NODELIST.213"), path("NODEDIFF.220"),
                                           path("NODEDIFF.Z27"), "-o", path("NEW")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(result.out, HasSubstr("2 lines from " + path("NODELIST.213") + " and 2 nodediffs"));
  EXPECT_EQ(ReadFile(path("NEW")), thirdHeader + "\r\n" + thirdBody + "\x1a");

  // The list it writes compiles, and a quiet run says nothing.
  const CommandResult quiet =
      RunCommand({"apply", "-q", path("NODELIST.213"), path("NODEDIFF.220"), "-o", path("NEW")});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  const CommandResult compiled = RunCommand({"-q", "-o", path("QNL_DAT.BBS"), path("NEW")});
  EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
  EXPECT_EQ(compiled.err, "") << "the CRC is right";
  EXPECT_EQ(ReadFile(path("QNL_DAT.BBS")).size(), 5u * 125);
}

TEST(Nodediff, AMismatchWritesNothingAndSaysWhichDiffAndLine) {
  std::string wrongCrc = kNewHeader;
  wrongCrc.back() = wrongCrc.back() == '0' ? '1' : '0';
  const std::string otherWeek = Diff();
  struct Case {
    std::string what;
    std::string diff;
    std::string said;
    std::string old = kOld;
  };
  const std::vector<Case> cases = {
      {.what = "made from another week's list",
       .diff = ";A Another list : 00000\r\n" + otherWeek.substr(otherWeek.find("\r\n") + 2),
       .said = "NODEDIFF.220:1: error: its first line is not the first line of NODELIST.213"},
      {.what = "applied already",
       .diff = Diff(),
       .said = "NODEDIFF.220:1: error: it was applied already",
       .old = kNew},
      {.what = "the new list's CRC is wrong",
       .diff = Diff(wrongCrc),
       .said = "NODEDIFF.220:4: error: the new list's CRC is"},
      {.what = "a copy past the end of the old list",
       .diff = Lines({Header("Old list", kOldBody), "C9"}),
       .said = "NODEDIFF.220:2: error: C9 goes past the end of NODELIST.213 (7 lines)"},
      {.what = "an addition past the end of the diff",
       .diff = Lines({Header("Old list", kOldBody), "D7", "A3", "x"}),
       .said = "NODEDIFF.220:3: error: A3 adds 3 lines, but the nodediff ends after 1"},
      {.what = "a line that is no command",
       .diff = Lines({Header("Old list", kOldBody), "D7", "X1"}),
       .said = "NODEDIFF.220:3: error: 'X1' is not an A, C or D command"},
      {.what = "a diff that stops before the old list ends",
       .diff = Lines({Header("Old list", kOldBody), "C3"}),
       .said = "NODEDIFF.220:2: error: the nodediff ends before NODELIST.213 does (its lines "
               "from 4 on"},
      {.what = "a list given as the diff",
       .diff = kOld,
       .said = "NODEDIFF.220: error: not a nodediff"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    TempDirectory directory;
    directory.Write("NODELIST.213", test.old);
    directory.Write("NODEDIFF.220", test.diff);
    const std::string output = (directory.path() / "NODELIST.220").string();
    const std::string folder = directory.path().string() + "/";
    const CommandResult result =
        RunCommand({"apply", folder + "NODELIST.213", folder + "NODEDIFF.220", "-o", output});
    std::string said = result.err;
    for (size_t at; (at = said.find(folder)) != std::string::npos;) said.erase(at, folder.size());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(said, HasSubstr(test.said));
    EXPECT_THAT(said, HasSubstr("NODELIST.220 not written"));
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 2);
  }
}

}  // namespace
