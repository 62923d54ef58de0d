/*
 * Plays whole calls to the search door and checks the text the caller receives, from the banner to
 * the goodbye. A test builds a Call, which writes the door file and nodelist, then scripts the
 * caller's keys with When or Search in the order the questions come, and last of all Run plays the
 * call and returns the sent text. The helper functions build expected screens from a Palette,
 * whose strings are empty without colour, so one expression serves both the coloured and the plain
 * call. The parameterised cases cover input that ends a search before any scan, and the Dialogue
 * tests cover typing limits, repeated searches and large files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nodesearch/call.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

// Line feed comes first, then carriage return. Expected text written with the usual "\r\n" order
// would not match.
const std::string nl = "\n\r";

// The leading form feed belongs to the banner itself, so a whole call starts with two of them: one
// sent before it and this one. The count is text, so a test can give any number, such as "3" for
// kSample.
std::string Banner(const Palette& c, const std::string& count) {
  return "\x0C" + c.bright + c.yellow + "Corbelle Pathmere V2.25, " + c.cyan + "[Lintavo V1.1]" +
         nl + nl + c.magenta + "Searches NODES using a fast high performance algorithm." + nl +
         "While searching, Press [S] to stop search." + nl + nl + c.magenta + "File contains " +
         c.yellow + count + c.magenta + " entries.";
}

std::string Menu(const Palette& c) {
  return nl + nl + c.cyan + "Choose a search FIELD: " + c.green + nl + nl + "[" + c.yellow + "N" +
         c.green + "]ame, " + "[" + c.yellow + "L" + c.green + "]ocation, " + "[" + c.yellow + "P" +
         c.green + "]hone, " + "N[" + c.yellow + "o" + c.green + "]de, " + "[" + c.yellow + "B" +
         c.green + "]aud, [" + c.yellow + "Enter" + c.green + "] to Quit:";
}

// No line end follows the prompt, because the echo of the caller's key comes directly after it, as
// in "[Q] to Quit. Q".
std::string Continue(const Palette& c) {
  return nl + c.white + "Press [Enter] to Continue, [Q] to Quit. ";
}

std::string Goodbye(const Palette& c) {
  return "\x0C" + c.cyan + "Thanks Ilse for using Pathmere." + nl + nl + c.green +
         "Returning to Quayside Relay..." + nl + nl;
}

// The three entries separate field matching from mere presence. "smi" occurs in the names of the
// first and third, but in the second only in the location, so a name search must list two lines.
// The third has it in the middle of a lower-case name, which also tests case folding.
const std::vector<Entry> kSample = {
    {.zone = 1,
     .net = 240,
     .node = 507,
     .name = "Smith's Relay",
     .location = "Tilbury, ON",
     .phone = "1-519-555-0142",
     .baud = 9600},
    {.zone = 2,
     .net = 280,
     .node = 0,
     .name = "Harbour Host",
     .location = "Smithfield",
     .phone = "-Unpublished-",
     .baud = 2400},
    {.zone = 1,
     .net = 240,
     .node = 12,
     .name = "blacksmith forge",
     .location = "Quay Street",
     .phone = "1-519-555-0199",
     .baud = 14400},
};

TEST(WholeCall, NameSearchInColourAndWithout) {
  for (const bool colour : {true, false}) {
    Call call(Nodelist(kSample), colour ? "1" : "0");
    const std::string sent = call.Search("n", "smi");
    const Palette c(colour);
    // In colour a blank line and the bright code stand where the plain screen has its rule. No
    // line end is expected after the rule: the first result line follows its last dash directly.
    const std::string header =
        colour ? c.header + kResultHeader + nl + nl + c.bright : kResultHeader + nl + kRule;
    // The typed "smi" is expected back as "SMI", and stored names and locations appear in capitals
    // too. The comparison covers the entire call, so any extra byte, even a repeated colour code,
    // fails it.
    const std::string expected =
        "\x0C" + Banner(c, "3") + Menu(c) + c.yellow + " NAME" + nl + nl + c.cyan +
        "Enter NAME string to search or [Enter] to Abort. Minimum 3 characters." + c.green + nl +
        "> " + c.yellow + "SMI" + nl + c.red + "\x0C" + header +
        ResultLine("1:240/507", "SMITH'S RELAY", "TILBURY, ON", "1-519-555-0142", "9600", c) +
        ResultLine("1:240/12", "BLACKSMITH FORGE", "QUAY STREET", "1-519-555-0199", "14400", c) +
        Continue(c) + "Q" + Goodbye(c);
    EXPECT_EQ(sent, expected) << (colour ? "colour" : "plain");
    EXPECT_EQ(call.exitCode, 0);
    if (!colour) {
      EXPECT_THAT(sent, Not(HasSubstr("\x1b")));
    }
  }
}

TEST(WholeCall, GraphicsOtherThanOneMeansNoColour) {
  // Only the exact text "1" is meant to switch colour on. The value " 1" guards against a reader
  // that trims blanks or parses a number, since either would turn colour on here.
  for (const std::string graphics : {"2", "", " 1"}) {
    Call call(Nodelist(kSample), graphics);
    EXPECT_THAT(call.Search("n", "smi"), Not(HasSubstr("\x1b"))) << "graphics " << graphics;
  }
}

TEST(WholeCall, MissingDataFileEndsAtOnce) {
  // The constructor writes an empty data file, which would count as a nodelist with 0 entries.
  // Removing it afterwards makes the file truly absent. No keys are scripted, so the door has to
  // end without asking anything.
  Call call("");
  call.directory.Remove("QNL_DAT.BBS");
  EXPECT_EQ(call.Run(),
            "\x0C"
            "FATAL ERROR: QNL_DAT.BBS NOT FOUND.\n\r");
  EXPECT_EQ(call.exitCode, 0);
  // The status row is on the PC's own screen and is not part of the sent text. The slice takes 35
  // characters from column 21: four blanks and the 31 characters of the message.
  EXPECT_EQ(call.pc.ScreenRow(doorkit::kStatusRow).substr(21, 35),
            "    Returning to BBS, One moment...");
}

struct RefusalCase {
  const char* name;
  std::string fieldKey;
  std::vector<std::pair<std::string, std::string>> steps;
  std::string expected;  // what follows the last input
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Expected text and the continue prompt are joined before the comparison, so nothing may come
// between them, neither a result header nor a listing. The second check rules out a scan that ran
// and found no match.
TEST_P(Refusals, EndTheSearchWithTheirMessage) {
  const RefusalCase& c = GetParam();
  Call call(Nodelist(kSample));
  call.When("to Quit:", c.fieldKey);
  for (const auto& [trigger, keys] : c.steps) call.When(trigger, keys);
  call.When("[Q] to Quit. ", "q");
  const std::string sent = call.Run();
  EXPECT_THAT(sent, HasSubstr(c.expected + Continue(Palette(false))));
  EXPECT_THAT(sent, Not(HasSubstr("NOTHING FOUND")));
}

// Builds the three answers of a node search, each ended by Enter. An empty argument becomes a bare
// Enter at that question.
const std::vector<std::pair<std::string, std::string>> Node(const std::string& zone,
                                                            const std::string& net,
                                                            const std::string& node) {
  return {{"ZONE : ", zone + "\r"}, {"NET  : ", net + "\r"}, {"NODE : ", node + "\r"}};
}

// Each expected text begins with the end of the last echo, in capitals: typing "x" for the baud
// rate gives "X" before the error. A node address of three zeros is refused, as are empty answers
// and words, which hold no number. Empty text and Enter at the menu give no message, just a line
// end and the continue prompt.
const RefusalCase kRefusals[] = {
    {.name = "nodeZeros",
     .fieldKey = "o",
     .steps = Node("0", "0", "0"),
     .expected = "0\n\r\n\rError: Illegal NODE format.\n\r"},
    {.name = "nodeEmpty",
     .fieldKey = "O",
     .steps = Node("", "", ""),
     .expected = "\n\r\n\rError: Illegal NODE format.\n\r"},
    {.name = "nodeWords",
     .fieldKey = "o",
     .steps = Node("x", "y", "z"),
     .expected = "Z\n\r\n\rError: Illegal NODE format.\n\r"},
    {.name = "baudWord",
     .fieldKey = "b",
     .steps = {{"search : ", "x\r"}},
     .expected = "X\n\r\n\rError: Illegal BAUD rate format.\n\r"},
    {.name = "baudZero",
     .fieldKey = "B",
     .steps = {{"search : ", "0\r"}},
     .expected = "0\n\r\n\rError: Illegal BAUD rate format.\n\r"},
    {.name = "twoCharacters",
     .fieldKey = "p",
     .steps = {{"> ", "ab\r"}},
     .expected = "AB\n\r\n\rError: String length must be 3 characters or more.\n\r"},
    {.name = "emptyTextIsSilent", .fieldKey = "l", .steps = {{"> ", "\r"}}, .expected = "> \n\r"},
    {.name = "enterAtTheMenu", .fieldKey = "\r", .expected = "] to Quit:\n\r"},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Dialogue, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dialogue, InputLengthsAreLimited) {
  Call call(Nodelist(kSample));
  // Six and seven digits are typed, and five are expected to remain: "123456" shows as "12345".
  // The line end in the expected text proves that nothing follows the fifth digit.
  call.When("to Quit:", "o").When("ZONE : ", "123456\r").When("NET  : ", "1234567\r");
  call.When("NODE : ", "0\r").When("[Q] to Quit. ", "q");
  const std::string sent = call.Run();
  EXPECT_THAT(sent, HasSubstr("ZONE : 12345\n\r"));
  EXPECT_THAT(sent, HasSubstr("NET  : 12345\n\r"));
}

TEST(Dialogue, FiveDigitNumbersAndFastSpeedsCanBeTyped) {
  // The first address needs five digits for its node number, the very limit that the test above
  // sets.
  const std::string list =
      Nodelist({{.zone = 1337, .net = 3, .node = 10102, .name = "Leet Node"},
                {.zone = 2, .net = 5, .node = 1, .name = "Isdn Node", .baud = 14400},
                {.zone = 2, .net = 5, .node = 2, .name = "Fast Node", .baud = 32767}});
  struct Case {
    std::vector<std::pair<std::string, std::string>> steps;
    std::string found;
  };
  const std::vector<Case> cases = {
      {.steps =
           {{"to Quit:", "o"}, {"ZONE : ", "1337\r"}, {"NET  : ", "3\r"}, {"NODE : ", "10102\r"}},
       .found = "LEET NODE"},
      {.steps = {{"to Quit:", "b"}, {"search : ", "14400\r"}}, .found = "ISDN NODE"},
      // The data file keeps 33600 as 32767, so a typed 33600 finds it.
      {.steps = {{"to Quit:", "b"}, {"search : ", "33600\r"}}, .found = "FAST NODE"},
  };
  for (const auto& c : cases) {
    Call call(list);
    for (const auto& [trigger, keys] : c.steps) call.When(trigger, keys);
    call.When("[Q] to Quit. ", "q");
    const std::string sent = call.Run();
    // On failure the last typed answer is printed, which tells the cases apart.
    EXPECT_THAT(sent, HasSubstr(c.found)) << c.steps.back().second;
    EXPECT_THAT(sent, Not(HasSubstr("NOTHING FOUND")));
  }
}

TEST(Dialogue, KeysNotAllowedAreDroppedAndLowerCaseWorks) {
  Call call(Nodelist(kSample));
  // "x" and "z" are not menu keys and must leave the menu waiting, so that "l" still selects the
  // location field. In the same way "w" is dropped at the last prompt before "q" ends the call.
  call.When("to Quit:", "xzl").When("> ", "quay\r").When("[Q] to Quit. ", "wq");
  const std::string sent = call.Run();
  EXPECT_THAT(sent, HasSubstr(" LOCATION\n\r"));
  EXPECT_THAT(sent, HasSubstr("BLACKSMITH FORGE"));
  EXPECT_EQ(call.exitCode, 0);
}

TEST(Dialogue, EnterStartsAnotherSearchWithTheFileCountedAnew) {
  Call call(Nodelist(kSample));
  // Three rounds are scripted: a search for "zzz" without a match, an Enter at the menu that scans
  // nothing, and a search for "smith" after the file has gone.
  call.When("to Quit:", "n").When("> ", "zzz\r");
  call.When("[Q] to Quit. ", "\r");
  call.When("to Quit:", "\r");
  call.When("[Q] to Quit. ", "\r");
  call.When("to Quit:", "n").When("> ", "smith\r");
  call.When("[Q] to Quit. ", "q");
  // The board replaces the file between the second and third search...
  bool removed = false;
  call.line->onSend = [&](std::string_view) {
    // The second continue prompt marks the end of round two, before the banner counts the file
    // again. The flag keeps the removal to one time, since the count stays at 2 for every send
    // until the third prompt.
    if (!removed && Occurrences(call.line->sent, "[Q] to Quit. ") == 2) {
      removed = true;
      call.directory.Remove("QNL_DAT.BBS");
    }
  };
  const std::string sent = call.Run();
  EXPECT_THAT(sent, HasSubstr(kNothingFound + "\n\r" + Continue(Palette(false)) + "\r"));
  EXPECT_EQ(Occurrences(sent, "File contains 3 entries."), 2);
  // ... so the third search runs over an empty file.
  EXPECT_EQ(Occurrences(sent, "File contains 0 entries."), 1);
  // One comes from "zzz" and one from the empty file. The middle round must add none, because it
  // never scans.
  EXPECT_EQ(Occurrences(sent, "*** NOTHING FOUND ***"), 2);
  EXPECT_EQ(call.exitCode, 0);
}

TEST(Dialogue, CountsMoreThan32767Entries) {
  // 40000 does not fit a signed 16-bit count, which would wrap to -25536. Enter at the menu skips
  // the scan, so the banner's count is what is tested.
  std::string bytes;
  const std::string entry = EntryBytes({.name = "Filler"});
  for (int i = 0; i < 40000; ++i) bytes += entry;
  Call call(bytes);
  call.When("to Quit:", "\r").When("[Q] to Quit. ", "q");
  EXPECT_THAT(call.Run(), HasSubstr("File contains 40000 entries."));
}

}  // namespace
