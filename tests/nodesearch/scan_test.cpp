/*
 * Checks the listing: which entries match, how their lines look, and when paging or the stop key
 * ends a scan. Most tests put a small nodelist into a Call, script a search and look for exact
 * pieces of the sent text, built with the same column constants the door uses. The parameterised
 * cases each hold one entry, and an empty expected line means that the search must find nothing.
 * The last test leaves the dialogue out and runs the scan directly on a rig whose line never stops
 * delivering keys.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nodesearch/call.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kMore = "\n\rMore (Y/n)? ";
const std::string kStopped = "\n\r\n\r*** Search stopped by user. ***\n\r";
const std::string kNothing = kNothingFound + "\n\r";

// Every name contains "PAGE", so a search for "page" matches all entries and the number of results
// equals count. The number in the name and the node makes each line distinct. Counts above 32767
// would not fit the 16-bit node.
std::vector<Entry> Pages(int count) {
  std::vector<Entry> entries;
  for (int i = 1; i <= count; ++i) {
    entries.push_back({.zone = 1,
                       .net = 240,
                       .node = static_cast<int16_t>(i),
                       .name = "PAGE " + std::to_string(i),
                       .location = "Tilbury",
                       .phone = "1-555-0100",
                       .baud = 2400});
  }
  return entries;
}

// Must follow the values in Pages, with the location in capitals as the door shows it.
std::string PageLine(int i) {
  return ResultLine("1:240/" + std::to_string(i), "PAGE " + std::to_string(i), "TILBURY",
                    "1-555-0100", "2400");
}

TEST(Paging, NineteenResultsAskNoQuestion) {
  Call call(Nodelist(Pages(19)));
  const std::string sent = call.Search("n", "page");
  EXPECT_EQ(Occurrences(sent, "More (Y/n)?"), 0);
  EXPECT_THAT(sent, HasSubstr(PageLine(19) + "\n\rPress [Enter]"));
  EXPECT_THAT(sent, Not(HasSubstr("NOTHING FOUND")));
}

TEST(Paging, TwentiethResultAsksFirst) {
  for (const std::string answer : {"y", "Y", "\r"}) {
    Call call(Nodelist(Pages(20)));
    const std::string sent = call.Search("n", "page", {{"More (Y/n)? ", answer}});
    const std::string echo = answer == "\r" ? "\r" : "Y";
    EXPECT_THAT(sent, HasSubstr(PageLine(19) + kMore + echo + "\x0C" + kResultHeader + "\n\r" +
                                kRule + PageLine(20)))
        << "answer " << answer;
    EXPECT_THAT(sent, Not(HasSubstr(kStopped)));
  }
}

// The twentieth entry has already matched when the question appears, but a no must keep its line
// from being sent.
TEST(Paging, NoStopsAndHidesTheTwentiethLine) {
  Call call(Nodelist(Pages(20)));
  const std::string sent = call.Search("n", "page", {{"More (Y/n)? ", "n"}});
  EXPECT_THAT(sent, HasSubstr(PageLine(19) + kMore + "N" + kStopped));
  EXPECT_THAT(sent, Not(HasSubstr(PageLine(20))));
}

TEST(StopKey, SStopsTheScanAndOtherKeysAreDropped) {
  // The key arrives as soon as the header is out, so not even the first line may appear. In "xs"
  // the "x" must be dropped without hiding the "s" behind it.
  for (const std::string key : {"S", "s", "xs"}) {
    Call call(Nodelist(Pages(5)));
    const std::string sent = call.Search("n", "page", {{kResultHeader, key}});
    EXPECT_THAT(sent, HasSubstr(kStopped)) << key;
    EXPECT_THAT(sent, Not(HasSubstr(PageLine(1)))) << key;
  }
  Call call(Nodelist(Pages(3)));
  const std::string sent = call.Search("n", "page", {{kResultHeader, "x"}});
  EXPECT_THAT(sent, HasSubstr(PageLine(3))) << "a key other than S is dropped";
}

TEST(Scan, BlockTailFromAnEarlierBlockIsNeverExamined) {
  // 200 entries: the second block holds 50; entries 140 to 150 of the first
  // block stay behind it in the buffer.
  std::vector<Entry> entries = Pages(200);
  for (auto& entry : entries) entry.name = "OTHER";
  // Indexes 139 to 149 are eleven entries at the end of the first block. The second block
  // overwrites the first 50 places of the buffer, so a scan that ran over all 150 places again
  // would list these entries twice, giving 22 instead of 11.
  for (int i = 139; i < 150; ++i) entries[static_cast<size_t>(i)].name = "STALE";
  Call call(Nodelist(entries));
  const std::string sent = call.Search("n", "stale");
  EXPECT_EQ(Occurrences(sent, " STALE "), 11);
  EXPECT_THAT(sent, HasSubstr("File contains 200 entries."));
}

struct MatchCase {
  const char* name;
  Entry entry;
  std::string fieldKey;             // the menu key
  std::vector<std::string> values;  // what the caller types, one line each
  std::string expectedLine;         // empty: nothing listed
};

class Matching : public ::testing::TestWithParam<MatchCase> {};

// The expected line is joined to the rule, so it must be the first result. The line holds stored
// values in capitals, not the text the caller typed.
TEST_P(Matching, ListsWhatMatchesAsStored) {
  const MatchCase& c = GetParam();
  Call call(Nodelist({c.entry}));
  call.When("to Quit:", c.fieldKey);
  // A node search asks three questions and needs three values; the other fields use the first
  // value alone.
  if (c.fieldKey == "o") {
    call.When("ZONE : ", c.values[0] + "\r");
    call.When("NET  : ", c.values[1] + "\r");
    call.When("NODE : ", c.values[2] + "\r");
  } else {
    call.When(c.fieldKey == "b" ? "search : " : "> ", c.values[0] + "\r");
  }
  call.When("[Q] to Quit. ", "q");
  const std::string sent = call.Run();
  if (c.expectedLine.empty()) {
    EXPECT_THAT(sent, HasSubstr(kNothing));
  } else {
    EXPECT_THAT(sent, HasSubstr(kRule + c.expectedLine));
  }
}

// Entries that leave out an address or speed are expected as 1:240/1 and 9600. Two cases use
// numbers whose bytes are lower-case letters: 0x6162 must stay 24930, and 0x6161 must not be found
// as 16705, which is 0x4141, the same bytes in capitals. "32767:32767/32767" has 17 characters and
// is cut to 13, giving "32767:32767/3". A node of 0 is left out of the address, while -1 is shown.
// Zone 0 is searched as long as the net is not zero too.
const MatchCase kMatchCases[] = {
    {.name = "nameFoldsAndShowsUpperCase",
     .entry = {.name = "xAbCx", .location = "Tilbury", .phone = "1-555", .baud = 9600},
     .fieldKey = "n",
     .values = {"abc"},
     .expectedLine = ResultLine("1:240/1", "XABCX", "TILBURY", "1-555", "9600")},
    {.name = "nameOnlyInLocationListsNothing",
     .entry = {.name = "Harbour", .location = "Smithfield"},
     .fieldKey = "n",
     .values = {"smith"}},
    {.name = "numberBytesInLetterRangeStayNumbers",
     .entry = {.zone = 1, .net = 0x6162, .node = 100, .name = "Node Hundred", .baud = 0x7A61},
     .fieldKey = "n",
     .values = {"hundred"},
     .expectedLine = ResultLine("1:24930/100", "NODE HUNDRED", "", "", "31329")},
    {.name = "locationSearch",
     .entry = {.name = "Relay", .location = "North Tilbury, ON", .phone = "1-555"},
     .fieldKey = "l",
     .values = {"tilbury"},
     .expectedLine = ResultLine("1:240/1", "RELAY", "NORTH TILBURY, ON", "1-555", "9600")},
    {.name = "phoneSearch",
     .entry = {.name = "Relay", .phone = "-Unpublished-"},
     .fieldKey = "p",
     .values = {"unpub"},
     .expectedLine = ResultLine("1:240/1", "RELAY", "", "-UNPUBLISHED-", "9600")},
    {.name = "baudSearchShowsUpperCase",
     .entry = {.name = "quiet one", .location = "elsewhere", .baud = 2400},
     .fieldKey = "b",
     .values = {"2400"},
     .expectedLine = ResultLine("1:240/1", "QUIET ONE", "ELSEWHERE", "", "2400")},
    {.name = "baudDoesNotFold",
     .entry = {.name = "x", .baud = 0x6161},
     .fieldKey = "b",
     .values = {"16705"}},
    {.name = "nodeZeroIsLeftOut",
     .entry = {.zone = 2, .net = 280, .node = 0, .name = "Host"},
     .fieldKey = "o",
     .values = {"2", "280", "0"},
     .expectedLine = ResultLine("2:280", "HOST", "", "", "9600")},
    {.name = "nodeMinusOne",
     .entry = {.zone = 2, .net = 280, .node = -1, .name = "Odd"},
     .fieldKey = "o",
     .values = {"2", "280", "-1"},
     .expectedLine = ResultLine("2:280/-1", "ODD", "", "", "9600")},
    {.name = "zoneZeroIsSearched",
     .entry = {.zone = 0, .net = 240, .node = 0, .name = "Zero"},
     .fieldKey = "o",
     .values = {"0", "240", ""},
     .expectedLine = ResultLine("0:240", "ZERO", "", "", "9600")},
    {.name = "addressCutTo13",
     .entry = {.zone = 32767, .net = 32767, .node = 32767, .name = "Big"},
     .fieldKey = "n",
     .values = {"big"},
     .expectedLine = ResultLine("32767:32767/3", "BIG", "", "", "9600")},
    {.name = "fullNameShows19",
     .entry = {.name = "ABCDEFGHIJKLMNOPQRST"},
     .fieldKey = "n",
     .values = {"abc"},
     .expectedLine = ResultLine("1:240/1", "ABCDEFGHIJKLMNOPQRS", "", "", "9600")},
    {.name = "nulBytesShowAsSpaces",
     .entry = {.name = std::string("A\0\0B", 4) + "CDE"},
     .fieldKey = "n",
     .values = {"cde"},
     .expectedLine = ResultLine("1:240/1", "A  BCDE", "", "", "9600")},
    {.name = "threeBlanksAreSearched",
     .entry = {.name = "A   B"},
     .fieldKey = "n",
     .values = {"   "},
     .expectedLine = ResultLine("1:240/1", "A   B", "", "", "9600")},
};

// As with the refusals, the case name has to be a valid and unique test name.
INSTANTIATE_TEST_SUITE_P(Cases, Matching, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scan, NodeListsAtMostOneLine) {
  // Both entries have the same address, and a name search would list the two of them. A node
  // search must list a single line.
  const Entry twin{.zone = 1, .net = 240, .node = 507, .name = "Twin"};
  Call call(Nodelist({twin, twin}));
  call.When("to Quit:", "o").When("ZONE : ", "1\r").When("NET  : ", "240\r");
  call.When("NODE : ", "507\r").When("[Q] to Quit. ", "q");
  EXPECT_EQ(Occurrences(call.Run(), " TWIN "), 1);
}

TEST(Scan, ColourLineAndHeader) {
  // ResultLine takes its widths from the door's constants, so a wrong constant would change both
  // sides alike. The literal text below notices such a change.
  Call call(Nodelist({{.name = "Colour", .location = "Here", .phone = "1-555", .baud = 2400}}),
            "1");
  const std::string sent = call.Search("n", "col");
  const std::string esc = "\x1b[";
  // The colours and widths spelled out, as the caller's terminal gets them.
  EXPECT_THAT(sent, HasSubstr("\x0C" + esc + "37;44m" + kResultHeader + "\n\r\n\r" + esc + "0;1m" +
                              " " + esc + "32m1:240/1      " + esc + "33mCOLOUR              " +
                              esc + "31mHERE             " + "  " + esc +
                              "36m1-555               " + esc + "35m2400  \n\r"));
}

// A caller who types without end: every look at the line finds more keys.
class FloodingLine : public MemoryLine {
 public:
  // The base class still runs first, but its result is replaced: the whole buffer is filled with
  // "x", a key that does not stop a scan. A loop that reads keys until the line is empty would
  // never end here.
  size_t Receive(uint8_t* buffer, size_t capacity) override {
    MemoryLine::Receive(buffer, capacity);
    std::fill_n(buffer, capacity, 'x');
    keys += capacity;
    return capacity;
  }
  size_t keys = 0;
};

TEST(StopKey, AFloodOfKeysCannotHoldTheScan) {
  DoorRig rig;
  std::vector<Entry> entries = Pages(3000);
  // This entry is found only if the scan gets through the 2999 before it.
  entries.back().name = "LAST ONE";
  rig.directory.Write("QNL_DAT.BBS", Nodelist(entries));
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM1", "0", "600"));
  auto owned = std::make_unique<FloodingLine>();
  FloodingLine& line = *owned;
  // The plain pointer and the reference above are taken before the move, because owned is empty
  // afterwards. From then on rig.pc owns the line, and both stay usable as long as it keeps it.
  rig.line = owned.get();
  rig.pc.AttachLine(0, std::move(owned));
  rig.door.DoorStart();
  nodesearch::NodeSearch search(rig.door);
  search.ShowBanner();
  // The search is passed in directly, without menu or typing, so the value is given in capitals,
  // the form in which typed text is echoed.
  search.ScanNodelist({.field = nodesearch::SearchField::Name, .value = "LAST ONE"});
  EXPECT_EQ(search.resultCount(), 1) << "the scan reached the end of the file";
  // More than 3000 keys for 3000 entries means over one key per entry on average, so the line was
  // still being read during the scan and did not fall silent early.
  EXPECT_GT(line.keys, 3000u) << "keys kept coming all the while";
}

}  // namespace
