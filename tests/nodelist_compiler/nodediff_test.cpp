/*
 * Checks that a nodediff turns one week's list into the next, byte for byte, and that a diff which
 * does not fit is refused or passed over. The constants hold one old and one new list, and Diff
 * builds the commands between them; the tests use that diff whole, alter it or chain a second one
 * after it. ApplyNodediff is called directly once, on strings in memory. The other tests write
 * files into a temporary directory, run the apply command on them and compare exit code, messages
 * and output file. Messages are compared with the directory's path taken out, so the expected
 * texts hold bare file names.
 */
#include "nodelist_compiler/nodediff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nodelist_compiler/tool_support.h"
#include "support/scripted.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;

// Last week's list, and this week's as it is published, written out in full.
const std::string kOldBody = Lines({";S Old", "Zone,1,Z,H,S,P,300", ",1,A,H,S,P,300",
                                    ",2,B,H,S,P,300", ",3,C,H,S,P,300", ",4,D,H,S,P,300"});
// The header and the six body lines make seven lines; the closing Ctrl-Z is not one of them. The
// counts in the messages below (C9 past 7 lines, D7 to drop the whole list) rest on this.
// Constants of one file are initialized in the order they stand, so kOldBody has to come first.
const std::string kOld = Header("Old list", kOldBody) + "\r\n" + kOldBody + "\x1a";
// Seven lines again with its header, of which three body lines also stand in the old list. A
// second diff in a chain can therefore drop this list whole with D7 too.
const std::string kNewBody = Lines({";S Old", "Zone,1,Z,H,S,P,300", ",5,X,H,S,P,9600",
                                    ",6,Y,H,S,P,9600", ",3,C,H,S,P,300", ",7,Z,H,S,P,300"});
// Kept apart from kNew because it plays two parts: the line that Diff adds with its first A1, and
// the first line of any diff made from the new list.
const std::string kNewHeader = Header("New list", kNewBody);
const std::string kNew = kNewHeader + "\r\n" + kNewBody + "\x1a";

// Every command: the first line replaced, lines copied, deleted and added,
// and the old list's last lines deleted.
std::string Diff(const std::string& newHeader = kNewHeader) {
  return Lines({Header("Old list", kOldBody), "D1", "A1", newHeader, "C2", "D2", "A2",
                ",5,X,H,S,P,9600", ",6,Y,H,S,P,9600", "C1", "D1", "A1", ",7,Z,H,S,P,300"});
}

// The old list is given with CR LF, with bare LF and with a byte order mark, and the result has to
// be the same kNew each time. Line ends and the mark of the old file must therefore not reach the
// output or upset the match of its first line.
TEST(Nodediff, EveryCommandGivesTheNewListByteForByte) {
  std::string oldWithLineFeeds = kOld;
  // Takes the CR out of one pair a pass and leaves the LF. Each pass removes a pair, so the search
  // runs out and the loop ends.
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

// Chains two diffs, the second starting from the list that the first makes, which exists in no
// file.
TEST(Nodediff, ApplyWritesTheNewListAfterEveryDiffInTurn) {
  TempDirectory directory;
  const auto path = [&](const char* name) { return (directory.path() / name).string(); };
  directory.Write("NODELIST.213", kOld);
  directory.Write("NODEDIFF.220", Diff());
  // The next week's diff, in a ZIP archive as it arrives.
  const std::string thirdBody = Lines({";S Third"});
  const std::string thirdHeader = Header("Third list", thirdBody);
  // The archive also holds a description file, so the command has to pick the diff among the
  // members. That diff drops all seven lines of kNew with D7 and adds a header and one comment
  // line, which are the "2 lines" of the summary.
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
  // The quiet run above applied only the first diff, so NEW now holds kNew again and not the third
  // list, whose body is a comment alone.
  const CommandResult compiled = RunCommand({"-q", "-o", path("QNL_DAT.BBS"), path("NEW")});
  EXPECT_EQ(compiled.exitCode, 0) << compiled.err;
  EXPECT_EQ(compiled.err, "") << "the CRC is right";
  // Of kNew's six body lines one is a comment, which leaves five entries of 125 bytes.
  EXPECT_EQ(ReadFile(path("QNL_DAT.BBS")).size(), 5u * 125);
}

TEST(Nodediff, AMismatchWritesNothingAndSaysWhichDiffAndLine) {
  // Only the last digit changes, to one that surely differs, so the header keeps its form and
  // nothing but the CRC check can object to it.
  std::string wrongCrc = kNewHeader;
  wrongCrc.back() = wrongCrc.back() == '0' ? '1' : '0';
  const std::string otherWeek = Diff();
  // The old list defaults to kOld, so a case states only its diff, the text it expects and, for a
  // chain, the diff that follows.
  struct Case {
    std::string what;
    std::string diff;
    std::string said;
    std::string old = kOld;
    std::string second;  // a diff after it, when not empty
  };
  const std::vector<Case> cases = {
      {.what = "made from another week's list",
       .diff = ";A Another list : 00000\r\n" + otherWeek.substr(otherWeek.find("\r\n") + 2),
       .said = "NODEDIFF.220:1: error: its first line is not the first line of NODELIST.213"},
      {.what = "the new list's CRC is wrong",
       .diff = Diff(wrongCrc),
       .said = "NODEDIFF.220:4: error: the new list's CRC is"},
      {.what = "the CRC is wrong, the first line copied: the diff is named",
       .diff = Lines({Header("Old list", kOldBody), "C1", "D6", "A1", ",9,Q,H,S,P,300"}),
       .said = "NODEDIFF.220: error: the new list's CRC is "},
      {.what = "the CRC is wrong in the second diff of a chain: that diff is named",
       .diff = Diff(),
       .said = "NODEDIFF.227: error: the new list's CRC is ",
       .second = Lines({kNewHeader, "C1", "D6", "A1", ",9,Q,H,S,P,300"})},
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
    std::vector<std::string> arguments = {"apply", folder + "NODELIST.213", folder + "NODEDIFF.220",
                                          "-o", output};
    if (!test.second.empty()) {
      directory.Write("NODEDIFF.227", test.second);
      // Position 3 is where "-o" stands, so the second diff goes after the first and before the
      // option. The order matters, because diffs are applied in turn.
      arguments.insert(arguments.begin() + 3, folder + "NODEDIFF.227");
    }
    const CommandResult result = RunCommand(arguments);
    std::string said = result.err;
    for (size_t at; (at = said.find(folder)) != std::string::npos;) said.erase(at, folder.size());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(said, HasSubstr(test.said));
    EXPECT_THAT(said, HasSubstr("NODELIST.220 not written"));
    EXPECT_FALSE(std::filesystem::exists(output));
    // Counts the input files alone, two or three of them: neither an output nor a temporary file
    // may remain after a refusal.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}),
              test.second.empty() ? 2 : 3);
  }
}

// What the weekly job meets: a diff resent after it was applied, older diffs
// left in the inbound folder, archives that carry a list and a diff. Each is
// passed over with a line that says so, and the diffs after it are applied.
TEST(Nodediff, ApplyPassesOverWhatTheListIsPast) {
  const std::string thirdBody = Lines({";S Third"});
  const std::string thirdHeader = Header("Third list", thirdBody);
  const std::string third = thirdHeader + "\r\n" + thirdBody + "\x1a";
  // Starts from kNewHeader and makes thirdHeader. A list that begins with thirdHeader is thus past
  // this diff, and past Diff() too, whose result is where this one starts.
  const std::string nextDiff = Lines({kNewHeader, "D7", "A2", thirdHeader, ";S Third"});
  // Lists that state their dates, as published: a diff made from an earlier
  // one is known by its date alone.
  const std::string datedBody = Lines({"Zone,1,Z,H,S,P,300"});
  // The body is the same for each date, so the dates in the first lines are what tells these lists
  // apart.
  const auto dated = [&](const std::string& date) {
    return Header("Nodelist for Friday, " + date + " -- Day number 003", datedBody);
  };
  const std::string datedList = dated("January 3, 2025") + "\r\n" + datedBody + "\x1a";
  struct Case {
    std::string what;
    std::string old;
    // An empty text stands for a ZIP archive, which the loop below fills with an old list and
    // Diff().
    std::vector<std::pair<std::string, std::string>> diffs;  // name, text
    std::string made;                                        // what NEW holds then
    std::vector<std::string> said;
  };
  // In the case of the earlier date, the diff leads from December 20 to December 27 and the list
  // is of January 3. No first line matches another, so the date has to decide. Where two diffs are
  // passed over, 227 makes the list's own first line, and 220 makes the line that 227 starts from.
  const std::vector<Case> cases = {
      {.what = "a diff applied already, alone",
       .old = kNew,
       .diffs = {{"NODEDIFF.220", Diff()}},
       .made = kNew,
       .said = {"NODEDIFF.220: passed over: it was applied already (NODELIST.213 starts with the "
                "first line that it makes)\n",
                "NEW: 7 lines from NODELIST.213 as it was: every nodediff was passed over\n"}},
      {.what = "a diff applied already, before the next week's",
       .old = kNew,
       .diffs = {{"NODEDIFF.220", Diff()}, {"NODEDIFF.227", nextDiff}},
       .made = third,
       .said = {"NODEDIFF.220: passed over: it was applied already",
                "NEW: 2 lines from NODELIST.213 and 1 nodediff; CRC"}},
      {.what = "two diffs the list is past, known from each other",
       .old = third,
       .diffs = {{"NODEDIFF.220", Diff()}, {"NODEDIFF.227", nextDiff}},
       .made = third,
       .said = {"NODEDIFF.220: passed over: it was made from an older list than NODELIST.213\n",
                "NODEDIFF.227: passed over: it was applied already"}},
      {.what = "a diff from an earlier date",
       .old = datedList,
       .diffs = {{"NODEDIFF.361",
                  Lines({dated("December 20, 2024"), "D2", "A1", dated("December 27, 2024")})}},
       .made = datedList,
       .said = {"NODEDIFF.361: passed over: it was made from an older list than NODELIST.213"}},
      {.what = "an archive of this week's diff and an old list: the diff is taken",
       .old = kOld,
       .diffs = {{"NODEDIFF.Z20", ""}},
       .made = kNew,
       .said = {"NODEDIFF.Z20: used NODEDIFF.220; passed over NODELIST.206 (a nodelist)\n",
                "NEW: 7 lines from NODELIST.213 and 1 nodediff"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    TempDirectory directory;
    const std::string folder = directory.path().string() + "/";
    directory.Write("NODELIST.213", test.old);
    std::vector<std::string> arguments = {"apply", folder + "NODELIST.213"};
    for (const auto& [name, text] : test.diffs) {
      if (text.empty()) {
        WriteZip(directory.path() / name, {{"NODELIST.206", kOld}, {"NODEDIFF.220", Diff()}});
      } else {
        directory.Write(name, text);
      }
      arguments.push_back(folder + name);
    }
    arguments.insert(arguments.end(), {"-o", folder + "NEW"});
    const CommandResult result = RunCommand(arguments);
    // Passing a diff over is no failure: the notes come on standard output, standard error stays
    // empty and the exit code is 0.
    std::string said = result.out;
    for (size_t at; (at = said.find(folder)) != std::string::npos;) said.erase(at, folder.size());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(directory.path() / "NEW"), test.made);
    for (const auto& text : test.said) EXPECT_THAT(said, HasSubstr(text));
    // The option goes in after the word "apply", which has to stay first. The same files are used
    // again, and NEW is overwritten.
    arguments.insert(arguments.begin() + 1, "-q");
    const CommandResult quiet = RunCommand(arguments);
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
  }
}

// A diff from a later date fits no list the sysop has: still refused.
TEST(Nodediff, ADiffFromALaterOrAnotherNetworksListIsStillRefused) {
  const std::string body = Lines({"Zone,1,Z,H,S,P,300"});
  const std::string january = Header("Nodelist for Friday, January 3, 2025", body);
  // The first has the list's own name but a date a week later; the second has an earlier date but
  // another list's name. Each lacks one of the two things that would let the diff be passed over
  // as old, so both must fail as a plain mismatch of first lines.
  for (const std::string& from : {Header("Nodelist for Friday, January 10, 2025", body),
                                  Header("Othernet list for Friday, December 20, 2024", body)}) {
    SCOPED_TRACE(from);
    TempDirectory directory;
    directory.Write("NODELIST.003", january + "\r\n" + body);
    directory.Write("NODEDIFF.017", Lines({from, "D2", "A1", from}));
    const std::string folder = directory.path().string() + "/";
    const CommandResult result = RunCommand(
        {"apply", folder + "NODELIST.003", folder + "NODEDIFF.017", "-o", folder + "NEW"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err,
                HasSubstr("NODEDIFF.017:1: error: its first line is not the first line"));
    EXPECT_FALSE(std::filesystem::exists(folder + "NEW"));
  }
}

}  // namespace
