// The weekly update: what it reads of the inbound folder, what it decides
// from the kept list and what came in, and what the command writes and moves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "nodelist_compiler/tool_support.h"
#include "nodelist_compiler/update_inbound.h"
#include "nodelist_compiler/update_plan.h"
#include "support/scripted.h"

namespace {

using namespace testing_support;
using nodelist::FileFate;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A dated list of one network: zone 1, nets 100 and 200, `nodes` as given.
std::string List(int day, const std::vector<std::string>& nodes,
                 const std::string& title = "Nodelist") {
  // The nodes handed in go before Host 200's line and so belong to net 100, while every list ends
  // with the same two lines. A list of two nodes has eight lines, counting the first line that
  // Published puts on top.
  std::vector<std::string> lines = {";S A test network", "Zone,1,Zone_One,Here,Zed,1-555,9600",
                                    "Host,100,Net_100,There,Hal,1-555,9600"};
  lines.insert(lines.end(), nodes.begin(), nodes.end());
  lines.push_back("Host,200,Net_200,Away,Ann,1-555,9600");
  lines.push_back(",1,Far_Node,Away,Fay_Far,1-555,9600");
  // January and February 2026 have 31 + 28 = 59 days, so March 6 is written as day 065 and March
  // 13 as day 072. The expected `need` texts further down quote these numbers.
  char number[16];
  std::snprintf(number, sizeof number, "%03d", 59 + day);
  return Published(lines, title + " for Friday, March " + std::to_string(day) +
                              ", 2026 -- Day number " + number);
}

// The nodediff that makes `made` from `from`: every line deleted, every line added.
std::string DiffOf(const std::string& from, const std::string& made) {
  // Splits a list into lines without their line ends. The text is cut at the end-of-file byte
  // first, so that byte does not become a line of the diff, and anything after the last CRLF is
  // dropped.
  const auto lines = [](std::string text) {
    std::vector<std::string> out;
    text = text.substr(0, text.find('\x1a'));
    for (size_t at; (at = text.find("\r\n")) != std::string::npos; text.erase(0, at + 2)) {
      out.push_back(text.substr(0, at));
    }
    return out;
  };
  const auto old = lines(from);
  const auto made_ = lines(made);
  std::vector<std::string> diff = {old.front(), "D" + std::to_string(old.size()),
                                   "A" + std::to_string(made_.size())};
  diff.insert(diff.end(), made_.begin(), made_.end());
  return Lines(diff);
}

// The name goes into the sysop field too, so Cedar occurs twice in its line and a find() for it
// hits the node name first.
std::string Node(int number, const std::string& name) {
  return "," + std::to_string(number) + "," + name + ",Town,Sysop_" + name + ",1-555,9600";
}

std::string FirstLine(const std::string& list) { return list.substr(0, list.find('\r')); }

// An inbound folder of the files given, one text each, or several for an archive.
nodelist::Inbound Came(const std::vector<std::pair<std::string, std::vector<std::string>>>& files) {
  // A text refers to its file by index, so the file is pushed before its texts. A file given no
  // texts, such as README below, still has an entry in `files`, and the plan has to give it a
  // fate.
  nodelist::Inbound inbound;
  for (const auto& [name, texts] : files) {
    inbound.files.push_back({name, ""});
    for (const std::string& text : texts) {
      inbound.texts.push_back({inbound.files.size() - 1, name, nodelist::JudgeText(text), text});
    }
  }
  return inbound;
}

// Four weekly issues, days 065, 072, 079 and 086. Brass gives way to Cedar, then Drift joins, then
// Amber leaves, so no two have the same content and a wrong step in a chain shows in the result.
const std::string kL1 = List(6, {Node(1, "Amber"), Node(2, "Brass")});
const std::string kL2 = List(13, {Node(1, "Amber"), Node(3, "Cedar")});
const std::string kL3 = List(20, {Node(1, "Amber"), Node(3, "Cedar"), Node(4, "Drift")});
const std::string kL4 = List(27, {Node(3, "Cedar"), Node(4, "Drift")});

// Takes the wording for a list from DescribeList itself, so the tests below check which list is
// named and not how it is described.
std::string Have(const std::string& list) {
  return "have " + nodelist::DescribeList(FirstLine(list));
}

TEST(UpdatePlan, DiffsChainInChainOrderWhateverTheirNamesAndRepeatsArePassedOver) {
  const auto inbound = Came({{"A.003", {DiffOf(kL2, kL3)}},
                             {"B.002", {DiffOf(kL1, kL2)}},
                             {"C.002", {DiffOf(kL1, kL2)}}});
  const auto plan = nodelist::PlanUpdate(&kL1, "NODELIST", inbound);
  EXPECT_EQ(plan.list, kL3);
  EXPECT_EQ(plan.need, "");
  EXPECT_THAT(plan.problems, ElementsAre());
  EXPECT_THAT(plan.fates, ElementsAre(FileFate::Used, FileFate::Used, FileFate::PassedOver));
}

TEST(UpdatePlan, TheNewestFullListIsTheBaseWhereverItCameFrom) {
  struct Case {
    const char* what;
    // Null stands for a first run, with no list kept yet.
    const std::string* kept;
    nodelist::Inbound inbound;
    std::string list;
    // One fate per file, however many texts it holds: the archive in the first case is Used for
    // its full list, although the diff beside it is out of date.
    std::vector<FileFate> fates;
  };
  // In the second case kL1 cannot get to kL3 by diffs, since D.003 starts from kL2. The full list
  // of day 079 closes the gap and makes D.003 out of date, and D.004 then leads on from it to kL4.
  const Case cases[] = {
      {"an archive of the next list and an old diff, given as the week's diff",
       &kL1,
       Came({{"NODEDIFF.Z03", {kL3, DiffOf(kL1, kL2)}}}),
       kL3,
       {FileFate::Used}},
      {"a full list after a gap, the diffs that waited for it past",
       &kL1,
       Came({{"D.003", {DiffOf(kL2, kL3)}}, {"L.003", {kL3}}, {"D.004", {DiffOf(kL3, kL4)}}}),
       kL4,
       {FileFate::PassedOver, FileFate::Used, FileFate::Used}},
      {"an older full list and an old diff beside a newer kept list",
       &kL3,
       Came({{"L.001", {kL1}}, {"D.002", {DiffOf(kL1, kL2)}}}),
       kL3,
       {FileFate::PassedOver, FileFate::PassedOver}},
      {"no kept list: the newest that came in",
       nullptr,
       Came({{"L.002", {kL2}}, {"L.001", {kL1}}, {"README", {}}}),
       kL2,
       {FileFate::Used, FileFate::PassedOver, FileFate::Left}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = nodelist::PlanUpdate(c.kept, "NODELIST", c.inbound);
    EXPECT_EQ(plan.list, c.list);
    EXPECT_EQ(plan.need, "");
    EXPECT_THAT(plan.problems, ElementsAre());
    EXPECT_EQ(plan.fates, c.fates);
  }
}

TEST(UpdatePlan, AnOldDiffIsPassedOverThoughTheTitleWasRewordedButAnotherNetworksIsNamed) {
  // Going by the title alone, last month's diff would look like another network's. The zones and
  // systems named in it show that it belongs to this list.
  const std::string renamed = List(27, {Node(3, "Cedar")}, "Othernet Nodelist");
  // Made from a list the network titled otherwise; it adds net 100's line again.
  std::string old = DiffOf(kL1, kL2);
  const std::string ours = old + "A1\r\nHost,100,Net_100,There,Hal,1-555-1,9600\r\n";
  std::string theirs = old;
  // The deleted lines appear in a diff only as a count, so the first Zone line found is an added
  // one. Under zone 21 the nets below it are other systems as well, and the diff has nothing in
  // common with the kept list.
  theirs.replace(theirs.find("Zone,1,"), 7, "Zone,21,");
  const auto plan = nodelist::PlanUpdate(&renamed, "NODELIST",
                                         Came({{"NODEDIFF.001", {ours}}, {"OTHER.D01", {theirs}}}));
  EXPECT_EQ(plan.list, renamed);
  EXPECT_EQ(plan.need, "");
  EXPECT_THAT(plan.fates, ElementsAre(FileFate::PassedOver, FileFate::Left));
  EXPECT_THAT(plan.problems,
              ElementsAre("OTHER.D01: a nodediff of another network (none of its zones or "
                          "systems are the list's)"));
}

TEST(UpdatePlan, WhatCannotBeReachedIsSaidInOneLineAndTheNewestListHeldIsStillGiven) {
  // The network published day 13 again with another CRC, and the next diff was made from that.
  const std::string again = List(13, {Node(1, "Amber"), Node(3, "Cedar"), Node(9, "Late")});
  std::string damaged = DiffOf(kL1, kL2);
  damaged.replace(damaged.find("Cedar"), 5, "Cedaz");
  struct Case {
    const char* what;
    const std::string* kept;
    nodelist::Inbound inbound;
    std::string list;
    std::string need;
    std::string problem;  // in the one problem line, if any
  };
  // The day asked for comes from what did arrive: D.003 is made from the list of day 072, so that
  // list would let it be applied. The cut-off L.003 still has its first line, which gives day 079;
  // without its last 20 bytes it ends in ",1,Far_Node,Away,F".
  const Case cases[] = {
      {"a diff skipped", &kL1, Came({{"D.003", {DiffOf(kL2, kL3)}}}), kL1,
       Have(kL1) + "; need a nodediff made from it, or a full list of day 072 or later", ""},
      {"a day's list published again", &kL2, Came({{"D.003", {DiffOf(again, kL3)}}}), kL2,
       Have(kL2) + "; need a nodediff made from it, or a full list of day 072 (CRC " +
           FirstLine(again).substr(FirstLine(again).size() - 5) + ") or later",
       ""},
      {"a diff damaged on the way", &kL1, Came({{"D.002", {damaged}}}), kL1,
       Have(kL1) + "; need a nodediff made from it, or a full list of day 072 or later",
       "D.002:4: error: the new list's CRC is"},
      {"a list cut off", &kL1, Came({{"L.003", {kL3.substr(0, kL3.size() - 20)}}}), kL1,
       Have(kL1) + "; need a nodediff made from it, or a full list of day 079 or later",
       "L.003: cut off in its last line (a broken transfer): fetch it again"},
      {"a first run on diffs only", nullptr, Came({{"D.003", {DiffOf(kL2, kL3)}}}), "",
       "have no nodelist; need a full list of day 072 or later", ""},
      {"a first run on nothing", nullptr, Came({{"FILES.BBS", {}}}), "",
       "have no nodelist; need a full nodelist", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = nodelist::PlanUpdate(c.kept, "NODELIST", c.inbound);
    EXPECT_EQ(plan.list, c.list);
    EXPECT_EQ(plan.need, c.need);
    // A gap in the chain shows in `need` alone. A problem line appears only where the file itself
    // is damaged.
    if (!c.problem.empty()) {
      ASSERT_EQ(plan.problems.size(), 1u);
      EXPECT_THAT(plan.problems[0], HasSubstr(c.problem));
    } else {
      EXPECT_THAT(plan.problems, ElementsAre());
    }
    // Each case brings in one file, so one fate is expected, and a damaged file is Left just like
    // one whose base list has not come.
    EXPECT_THAT(plan.fates, ElementsAre(FileFate::Left));
  }
}

TEST(UpdatePlan, AListWhoseCrcIsWrongIsUsedOnlyWhenThereIsNoOtherAndSaidSo) {
  // The first line still states the CRC of the unchanged text, so it no longer fits the body.
  std::string changed = kL2;
  changed.replace(changed.find("Cedar"), 5, "Cedaz");
  auto plan = nodelist::PlanUpdate(&changed, "NODELIST", Came({}));
  EXPECT_EQ(plan.list, changed);
  ASSERT_EQ(plan.problems.size(), 1u);
  EXPECT_THAT(plan.problems[0], HasSubstr("the data file is made from it all the same"));

  // kL1 is a week older, day 065 against 072, but its CRC is right and it wins. The damaged list
  // is then not mentioned at all.
  plan = nodelist::PlanUpdate(&changed, "NODELIST", Came({{"L.001", {kL1}}}));
  EXPECT_EQ(plan.list, kL1);
  EXPECT_THAT(plan.problems, ElementsAre());
}

TEST(UpdateInbound, ListsAndDiffsAreFoundByWhatTheyHoldAndOnlyThoseTold) {
  TempDirectory directory;
  const auto path = [&](const char* name) { return (directory.path() / name).string(); };
  WriteZip(path("nodediff.z03"), {{"FILE_ID.DIZ", "This week's list\r\n"},
                                  {"NODELIST.003", kL3},
                                  {"NODEDIFF.002", DiffOf(kL1, kL2)}});
  directory.Write("Net.D02", DiffOf(kL1, kL2));
  directory.Write(".NODELIST.003.part", kL3);  // still coming in
  directory.Write("FILES.BBS", "nodediff.z03  the week's nodelist\r\n");
  directory.Write("NODELIST.Z04", std::string("PK\x03\x04 cut off", 12));
  // The length is passed because the literal has a NUL inside; without it the string would end
  // after NODELIST.004.
  directory.Write("NODELIST.A04", std::string("\x1a\x08NODELIST.004\0xxxxxxxx", 24));
  // Opening a FIFO for reading waits for a writer, and there is none here, so a reader that tried
  // it would hang the test.
  ASSERT_EQ(mkfifo(path("fifo.005").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(path("used").c_str(), 0755), 0);
  nodelist::Inbound inbound;
  std::string error;
  ASSERT_TRUE(nodelist::ReadInbound(directory.path().string(), inbound, error)) << error;
  std::vector<std::string> names;
  std::vector<std::string> problems;
  for (const auto& file : inbound.files) {
    names.push_back(file.name);
    // Cut to 26 characters, which is the whole of "not a readable ZIP archive" and the start of
    // the longer message.
    problems.push_back(file.problem.substr(0, 26));
  }
  // Byte order, upper case before lower: NODELIST precedes Net because O is below e. The
  // unfinished .part file, the FIFO and the directory are not among the names.
  EXPECT_THAT(names,
              ElementsAre("FILES.BBS", "NODELIST.A04", "NODELIST.Z04", "Net.D02", "nodediff.z03"));
  EXPECT_THAT(problems,
              ElementsAre("", "holds no nodelist or noded", "not a readable ZIP archive", "", ""));
  // Texts follow the order of the files, and within an archive the order of its members.
  // FILE_ID.DIZ and FILES.BBS give no text, and FILES.BBS is no problem either.
  ASSERT_EQ(inbound.texts.size(), 3u);
  EXPECT_EQ(inbound.texts[0].text, DiffOf(kL1, kL2));
  EXPECT_EQ(inbound.texts[1].name, "nodediff.z03 (NODELIST.003)");
  EXPECT_EQ(inbound.texts[1].text, kL3);
  EXPECT_EQ(inbound.texts[2].kind, nodelist::ListKind::Nodediff);
}

TEST(UpdateCommand, UsedFilesMoveWithoutTakingTheNameOfOneMovedBefore) {
  TempDirectory directory;
  const auto path = [&](const std::string& name) { return (directory.path() / name).string(); };
  ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("in/used").c_str(), 0755), 0);
  directory.Write("NODELIST", kL1);
  // A file of this name was moved here earlier, so the new D.002 has to become D.002.1 and leave
  // the old content as it is.
  directory.Write("in/used/D.002", "moved last week\r\n");
  directory.Write("in/D.002", DiffOf(kL1, kL2));
  // -l names a file that is both read and rewritten: after the first run it holds kL2, and the
  // second run starts from that.
  const std::vector<std::string> command = {"update",         path("in"), "-l",
                                            path("NODELIST"), "-o",       path("QNL_DAT.BBS")};
  CommandResult result = RunCommand(command);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(ReadFile(path("NODELIST")), kL2);
  EXPECT_EQ(ReadFile(path("in/used/D.002")), "moved last week\r\n");
  EXPECT_EQ(ReadFile(path("in/used/D.002.1")), DiffOf(kL1, kL2));

  // The data file is not written again when its content would not change.
  struct stat before;
  ASSERT_EQ(stat(path("QNL_DAT.BBS").c_str(), &before), 0);
  // The same list as the one now kept, so the data file made from it would come out the same.
  directory.Write("in/L.002", kL2);
  result = RunCommand(command);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  struct stat after;
  ASSERT_EQ(stat(path("QNL_DAT.BBS").c_str(), &after), 0);
  // A new file renamed over the old one would bring another inode, so equal numbers show that the
  // data file was not replaced.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(ReadFile(path("in/used/L.002")), kL2);

  result = RunCommand({"update", path("in"), "-o", path("QNL_DAT.BBS")});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.err, HasSubstr("update wants the inbound folder, -l LIST and -o DATAFILE"));
}

}  // namespace
