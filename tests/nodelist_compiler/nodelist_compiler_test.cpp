/*
 * Checks the compiler that turns nodelist text into a data file of 125-byte entries, first as a
 * class and then as the command that sysops run. Small tests compile a text through Compile and
 * decode the result with Entry. Larger ones run the same lists over the quick path and the general
 * path, through different kernels, buffers and inputs, and demand equal outcomes, or compare with
 * a plain count made in the test itself. In those, CheckDuplicates runs after the last AddList,
 * since repeats are looked for across the lists. The command tests run in a temporary directory
 * and look at exit code, messages and what became of the data file.
 */
#include "nodelist_compiler/nodelist_compiler.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "nodelist_compiler/tool_support.h"
#include "nodesearch/call.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

// A test that needs the counts or messages hands in its own compiler; otherwise a local one does,
// and the data is returned by value because that one ends with the call. A refused list is
// recorded as a failure here but does not stop the caller, so this is for lists that should be
// taken.
std::string Compile(const std::string& text, nodelist::Compiler* compiler = nullptr) {
  nodelist::Compiler local;
  nodelist::Compiler& c = compiler ? *compiler : local;
  EXPECT_TRUE(c.AddList("LIST", text));
  return c.data();
}

// The index is not checked: it must be below data.size() / 125, or the decoder reads past the
// string. Tests that use fixed indexes mostly assert the size first.
nodesearch::NodeRecord Entry(const std::string& data, size_t index) {
  return nodesearch::DecodeEntry(reinterpret_cast<const uint8_t*>(data.data()) + index * 125);
}

std::string Address(const nodesearch::NodeRecord& r) {
  return std::to_string(r.zone) + ":" + std::to_string(r.net) + "/" + std::to_string(r.node);
}

// A Zone line sets both zone and net to its number, and Region and Host set the net, each with
// node 0. Hub, Pvt, Hold and Down lines are nodes of the current net, in whatever case the keyword
// is written. The Point and Boss lines give no entry, so twelve lines make ten entries. After
// "Zone,3" the net is 3 and no longer 280, which is why node 5 becomes 3:3/5.
TEST(Compiler, AddressesFollowTheKeywords) {
  const std::string data = Compile(Lines({
      "Zone,2,Zone_Two,Here,Sysop,1-555,9600,CM",
      "Region,24,Region,Here,Sysop,1-555,9600",
      "Host,280,Host,Here,Sysop,1-555,9600",
      "Hub,100,Hub,Here,Sysop,1-555,9600",
      ",101,Plain,Here,Sysop,1-555,9600",
      "Pvt,102,Private,Here,Sysop,-Unpublished-,9600",
      "HOLD,103,Held,Here,Sysop,1-555,9600",
      "down,104,Down,Here,Sysop,1-555,9600",
      "Point,1,Point,Here,Sysop,1-555,9600",
      "Boss,2:280/101",
      "Zone,3,Zone_Three,Here,Sysop,1-555,9600",
      ",5,After_Zone,Here,Sysop,1-555,9600",
  }));
  std::vector<std::string> addresses;
  for (size_t i = 0; i < data.size() / 125; ++i) addresses.push_back(Address(Entry(data, i)));
  EXPECT_EQ(addresses,
            (std::vector<std::string>{"2:2/0", "2:24/0", "2:280/0", "2:280/100", "2:280/101",
                                      "2:280/102", "2:280/103", "2:280/104", "3:3/0", "3:3/5"}));
}

// The areas hold 20 bytes of name and 40 each of location and phone. Entry 1 overruns all three,
// entry 2 falls short of them, and entry 3 fills them with underscores to the last byte.
TEST(Compiler, FieldsAreCutPaddedAndStoredAsTheyStand) {
  const std::string data = Compile(Lines({
      "Zone,1,Zone,Here,Sysop,1-555,9600",
      ",1,A_Name_That_Is_Longer_Than_Twenty," + std::string(45, 'L') + ",Op," +
          std::string(41, '9') + ",9600",
      ",2,Caf\x82_\xb0,Loc,Op,1-555,300",
      ",3," + std::string(20, '_') + "," + std::string(41, '_') + ",Op,_\xdf\x5e_" +
          std::string(36, '_') + "\x5e_,300",
  }));
  ASSERT_EQ(data.size(), 4u * 125);
  const auto cut = Entry(data, 1);
  EXPECT_EQ(cut.name, "A Name That Is Longe");
  EXPECT_EQ(cut.location, std::string(40, 'L'));
  EXPECT_EQ(cut.phone, std::string(40, '9'));
  const auto padded = Entry(data, 2);
  // Six bytes of text and fourteen zeros make up the twenty. The bytes above 127 have to come
  // through unchanged.
  EXPECT_EQ(padded.name, std::string("Caf\x82 \xb0") + std::string(14, '\0'));
  EXPECT_EQ(padded.baud, 300);
  // Bytes the door does not read are 0.
  for (size_t offset : {0, 7, 28, 69, 123, 124}) EXPECT_EQ(data[125 * 2 + offset], '\0') << offset;
  for (size_t offset = 110; offset < 121; ++offset) EXPECT_EQ(data[125 * 2 + offset], '\0');
  // Every underscore is a blank, wherever it stands; bytes beside it stay.
  const auto blanks = Entry(data, 3);
  EXPECT_EQ(blanks.name, std::string(20, ' '));
  EXPECT_EQ(blanks.location, std::string(40, ' '));
  // The two bytes beside the blanks each differ from an underscore (5Fh) in a single bit, DFh in
  // the highest and 5Eh in the lowest, so a comparison that ignores either bit would blank them
  // too. The field is 42 bytes long; its second 5Eh is the 41st and is cut off.
  EXPECT_EQ(blanks.phone, " \xdf\x5e " + std::string(36, ' '));
}

// Every kernel of the quick path where this CPU has it; the portable one
// everywhere, and on x86-64 the SSE2 one at least, the best of them chosen
// unless a test asks for another.
TEST(Kernels, ThePortableOneEverywhereAndVectorsWhereTheCpuHasThem) {
  EXPECT_TRUE(cpu::KernelAvailable(cpu::Kernel::Portable));
  EXPECT_TRUE(cpu::KernelAvailable(cpu::BestKernel()));
#if defined(__x86_64__)
  // SSE2 belongs to the base instruction set of x86-64, so this holds on any such CPU.
  EXPECT_TRUE(cpu::KernelAvailable(cpu::Kernel::Sse2));
  EXPECT_NE(cpu::BestKernel(), cpu::Kernel::Portable);
#endif
  // The list of kernels that the other tests loop over must end with the one chosen by default, or
  // the usual case might go untested.
  EXPECT_EQ(AvailableKernels().back(), cpu::BestKernel());
}

// Control bytes of the stored fields (ESC ] 0 ; ... BEL would set a caller's
// window title) become blanks, with one warning for the list; those of
// fields not stored, or past what an area holds, are left alone. Each path,
// and the quick one with each kernel.
TEST(Compiler, ControlBytesInStoredFieldsBecomeBlanks) {
  // A NUL gets past the check for binary data only after the first 64 KB.
  std::vector<std::string> lines(700, ";" + std::string(99, 'c'));
  lines.insert(lines.begin(), "Zone,1,Zone,Here,Sysop,1-555,9600");
  lines.push_back(",1,Plain,Here,Sysop,1-555,9600");
  // Four of these count: ESC and BEL in the name, DEL in the location and the tab in the phone.
  // The ones in the sysop field and in the flags are not stored and must not be counted.
  lines.push_back(",2,\x1b]0;Owned\x07,Loc\x7f_x,Sys\x1bop,1-555\t1,9600,CM\x01");
  // The ESC is byte 21 of a name that holds 20, so it is cut off uncounted; the NUL and 1Fh in the
  // phone make the total six. The length 3 is given because the NUL would otherwise end the
  // literal.
  lines.push_back(",3," + std::string(20, 'n') + "\x1b,L,S," + std::string("P\0\x1f", 3) + ",300");
  const std::string text = Lines(lines);
  const std::vector<cpu::Kernel> kernels = AvailableKernels();
  // Index 0 is the general path and index n is kernel n - 1 on the quick path, hence the loop up
  // to and including the number of kernels.
  for (size_t path = 0; path <= kernels.size(); ++path) {
    SCOPED_TRACE(path == 0 ? "general" : cpu::KernelName(kernels[path - 1]));
    nodelist::Compiler compiler;
    if (path == 0) {
      compiler.UseGeneralPathOnly();
    } else {
      compiler.UseKernel(kernels[path - 1]);
    }
    const std::string data = Compile(text, &compiler);
    ASSERT_EQ(data.size(), 4u * 125);
    const auto title = Entry(data, 2);
    EXPECT_EQ(title.name, " ]0;Owned " + std::string(10, '\0'));
    EXPECT_EQ(title.location, "Loc  x" + std::string(34, '\0'));
    EXPECT_EQ(title.phone, "1-555 1" + std::string(33, '\0'));
    const auto cut = Entry(data, 3);
    EXPECT_EQ(cut.name, std::string(20, 'n'));
    EXPECT_EQ(cut.phone, "P  " + std::string(37, '\0'));
    EXPECT_EQ(compiler.messages(),
              (std::vector<std::string>{"LIST:703: warning: 6 control characters replaced"}));
    EXPECT_EQ(compiler.warningCount(), 1);
  }
}

// 33600 does not fit a signed 16-bit number and is stored as 32767, counted as capped. An empty
// speed and "fast" are stored as 0 and counted as not numbers.
TEST(Compiler, SpeedsAsSigned16Bits) {
  nodelist::Compiler compiler;
  const std::string data = Compile(Lines({"Zone,1,Z,H,S,P,300", ",1,A,H,S,P,9600",
                                          ",2,B,H,S,P,33600", ",3,C,H,S,P,", ",4,D,H,S,P,fast"}),
                                   &compiler);
  std::vector<int> speeds;
  for (size_t i = 0; i < 5; ++i) speeds.push_back(Entry(data, i).baud);
  EXPECT_EQ(speeds, (std::vector<int>{300, 9600, 32767, 0, 0}));
  EXPECT_EQ(compiler.speedsCapped(), 1);
  EXPECT_EQ(compiler.speedsNotNumbers(), 2);
}

TEST(Compiler, LineEndsEndOfFileAndCrc) {
  const std::vector<std::string> body = {"Zone,1,Z,H,S,P,300", ",1,A,H,S,P,9600"};
  const std::string crlfBody = Lines(body);
  // Taken over the body with CR LF ends and without the header line. The variants below with bare
  // LF ends carry this same number and still have to match it.
  const uint16_t crc = nodelist::NodelistCrc(crlfBody);
  char digits[8];
  // Five digits with leading zeros, the form the first line uses; a 16-bit value never needs more,
  // so the buffer has room for it and the end mark.
  std::snprintf(digits, sizeof digits, "%05u", crc);
  const std::string header = std::string(";A List for today : ") + digits;
  const std::string expected = Compile(header + "\r\n" + crlfBody);
  // The third text has more after its Ctrl-Z. Were that read, the data would differ or the short
  // line and the CRC would raise a warning.
  for (const std::string& text :
       {header + "\r\n" + crlfBody + "\x1a", header + "\n" + Lines(body, "\n"),
        header + "\n" + Lines(body, "\n") + "\x1a" + "junk,after,eof"}) {
    nodelist::Compiler compiler;
    EXPECT_EQ(Compile(text, &compiler), expected);
    EXPECT_EQ(compiler.warningCount(), 0) << "the CRC counts CR LF ends, whatever the file has";
  }
  nodelist::Compiler compiler;
  Compile(";A List for today : 00001\r\n" + crlfBody, &compiler);
  EXPECT_EQ(compiler.warningCount(), 1);
  EXPECT_THAT(compiler.messages().at(0), HasSubstr("LIST:1: warning: CRC 00001"));
}

TEST(Compiler, ShortLinesAreSkippedWithAWarning) {
  nodelist::Compiler compiler;
  // Node 1 has five fields and is dropped. The "Weird" line has all seven, so it is stored as a
  // node even though its keyword is unknown. Five lines thus give four entries, one skipped line
  // and two warnings.
  const std::string data = Compile(Lines({"Zone,1,Z,H,S,P,300", ",1,A,H,S", ",2,B,H,S,P,9600",
                                          ",3,C,H,S,P,9600", "Weird,4,D,H,S,P,9600"}),
                                   &compiler);
  EXPECT_EQ(data.size(), 4u * 125);
  EXPECT_EQ(compiler.linesSkipped(), 1);
  EXPECT_EQ(compiler.warningCount(), 2) << "the short line and the unknown keyword";
  EXPECT_THAT(compiler.messages()[0], HasSubstr("LIST:2:"));
}

TEST(Compiler, RefusesWhatIsNotANodelist) {
  // An empty text, comments alone, binary data and lines with too few fields. The binary one needs
  // its length of 8 because it holds NULs, and its literal is split so that the E of "ELF" is not
  // read as part of the hex escape.
  for (const std::string& text : {std::string(""), std::string(";only\r\n;comments\r\n"),
                                  std::string("\x7f"
                                              "ELF\0\0\1\2",
                                              8),
                                  std::string("a,b\r\nc,d\r\ne\r\n")}) {
    nodelist::Compiler compiler;
    EXPECT_FALSE(compiler.AddList("BAD", text));
    // A refused list must leave nothing in the data, since more lists may be added to the same
    // compiler.
    EXPECT_TRUE(compiler.data().empty());
  }
}

TEST(Compiler, ZipArchiveGivesTheSameFileAsItsText) {
  TempDirectory directory;
  const std::string text = ReadFile(PATHMERE_SAMPLE);
  const std::string archive = (directory.path() / "NODELIST.Z65").string();
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  // The last argument of 0 leaves the buffer with the caller: libzip neither copies nor frees it.
  // The text must therefore stay as it is until zip_close, which is where the archive gets
  // written.
  zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
  ASSERT_GE(zip_file_add(zip, "NODELIST.365", source, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(zip), 0);
  std::string fromArchive;
  std::string message;
  ASSERT_TRUE(nodelist::ReadList(archive, fromArchive, message)) << message;
  EXPECT_EQ(fromArchive, text);

  // From a pipe, which the archive must be read from whole before it is opened.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // The bytes are written on a thread of their own because a pipe holds only a limited amount: a
  // larger archive would block the writer until somebody reads. Closing the write end is what
  // gives the reader its end of file.
  std::thread writer([&] {
    const std::string bytes = ReadFile(archive);
    EXPECT_EQ(write(pipeEnds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(pipeEnds[1]);
  });
  fromArchive.clear();
  const bool read =
      nodelist::ReadList("/dev/fd/" + std::to_string(pipeEnds[0]), fromArchive, message);
  // The result is kept in a variable and asserted only after this. A failing ASSERT leaves the
  // function at once, and destroying a thread that was not joined ends the whole program.
  writer.join();
  close(pipeEnds[0]);
  ASSERT_TRUE(read) << message;
  EXPECT_EQ(fromArchive, text);
}

TEST(Command, BadInputLeavesTheDataFileUntouched) {
  TempDirectory directory;
  const std::string output = (directory.path() / "QNL_DAT.BBS").string();
  directory.Write("QNL_DAT.BBS", "old contents");
  directory.Write("junk.bin", std::string("\0\1\2\3", 4));
  EXPECT_NE(RunCommand({"-o", output, (directory.path() / "missing").string()}).exitCode, 0);
  EXPECT_NE(RunCommand({"-o", output, (directory.path() / "junk.bin").string()}).exitCode, 0);
  // The first list is good and the second is not. The run must fail as a whole and not write the
  // entries it already has.
  EXPECT_NE(RunCommand({"-o", output, PATHMERE_SAMPLE, (directory.path() / "junk.bin").string()})
                .exitCode,
            0);
  EXPECT_EQ(ReadFile(output), "old contents");
  // The two are the data file and junk.bin.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 2)
      << "no temporary file left behind";
  // The same output can still be replaced by a good run, so the failures above left nothing in the
  // way.
  EXPECT_EQ(RunCommand({"-o", output, PATHMERE_SAMPLE}).exitCode, 0);
  EXPECT_EQ(ReadFile(output).size() % 125, 0u);
  EXPECT_GT(ReadFile(output).size(), 200u * 125);
}

TEST(Sample, TheDoorFindsWhatTheListHolds) {
  nodelist::Compiler compiler;
  std::string text;
  std::string error;
  ASSERT_TRUE(nodelist::ReadList(PATHMERE_SAMPLE, text, error));
  ASSERT_TRUE(compiler.AddList("sample", text));
  EXPECT_EQ(compiler.warningCount(), 0) << "the sample's CRC is right";
  EXPECT_EQ(compiler.entriesPerZone().size(), 4u);
  // Pick a node of the compiled list, then find it by every field.
  const std::string data = compiler.data();
  // Any entry would do, so long as the index is below the number of entries, which is 313 for this
  // sample.
  const size_t index = 20;
  const auto record = Entry(data, index);
  // Cuts the padding off at the first zero byte, then limits the length and turns the rest to
  // upper case. An area that is full has no zero byte; find then gives npos, and substr takes the
  // whole of it.
  auto trimmed = [](std::string area, size_t length) {
    area = area.substr(0, area.find('\0')).substr(0, length);
    doorkit::UpperCase(area);
    return area;
  };
  const std::string name = trimmed(record.name, 19);
  struct Query {
    std::vector<std::pair<std::string, std::string>> steps;
  };
  // Each query is a menu key followed by answers to the prompts it leads to. The name search types
  // only the first 12 characters, so it has to work on part of a name. The address query answers
  // three prompts, zone, net and node.
  const std::vector<Query> queries = {
      {.steps = {{"to Quit:", "n"}, {"> ", name.substr(0, 12) + "\r"}}},
      {.steps = {{"to Quit:", "l"}, {"> ", trimmed(record.location, 17) + "\r"}}},
      {.steps = {{"to Quit:", "p"}, {"> ", trimmed(record.phone, 20) + "\r"}}},
      {.steps = {{"to Quit:", "o"},
                 {"ZONE : ", std::to_string(record.zone) + "\r"},
                 {"NET  : ", std::to_string(record.net) + "\r"},
                 {"NODE : ", std::to_string(record.node) + "\r"}}},
      {.steps = {{"to Quit:", "b"}, {"search : ", std::to_string(record.baud) + "\r"}}},
  };
  for (const auto& query : queries) {
    Call call(data);
    // The steps are registered before Run, each as a prompt to wait for and the keys to send then.
    for (const auto& [trigger, keys] : query.steps) call.When(trigger, keys);
    // Declines further pages and then quits, so that the call comes to an end whatever the query
    // finds. The node must therefore show up before the first offer of more, even for a speed that
    // many nodes may share.
    call.When("More (Y/n)? ", "n");
    call.When("[Q] to Quit. ", "q");
    const std::string sent = call.Run();
    EXPECT_THAT(sent, HasSubstr(" " + name)) << query.steps[0].second;
  }
}

// How sysops receive lists: each case is run as the command, over a data
// file that holds "old contents" before it.
struct ListFile {
  std::string name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> members;  // when a ZIP archive
};
// The entries decide what kind of outcome is expected. A case without them must end with exit code
// 1 and the data file untouched; one with them must end with 0 and exactly those entries in that
// order.
struct ListCase {
  std::string what;
  std::vector<ListFile> files;
  std::vector<std::string> arguments;  // names of files above, and options
  std::vector<std::string> entries;    // "zone:net/node baud" of the data file; none: kept
  std::vector<std::string> said;       // in what the command printed
  std::vector<std::string> unsaid;     // not in it
  bool quietSilent = false;            // and with -q it prints nothing
};

// Gives one line for each whole entry, so a file can be compared with a readable list. An empty
// string gives an empty text.
std::string Described(const std::string& data) {
  std::string text;
  for (size_t i = 0; i < data.size() / 125; ++i) {
    const auto record = Entry(data, i);
    text += Address(record) + " " + std::to_string(record.baud) + "\n";
  }
  return text;
}

TEST(Command, ListsAsSysopsReceiveThem) {
  const std::vector<std::string> zoneTwo = {
      "Zone,2,Zone_Two,Here,Sysop,1-555,9600",
      "Host,280,Host,Here,Sysop,1-555,2400",
      ",101,Node,Here,Sysop,1-555,14400,CM",
  };
  std::vector<std::string> addedNodes;
  for (int node = 1; node <= 40; ++node) {
    addedNodes.push_back("," + std::to_string(node) + ",Added,Here,Sysop,1-555,9600");
  }
  // Forty of its 46 lines look like ordinary node lines. It must still be refused as a nodediff,
  // so a file cannot be judged by what the bulk of its lines look like.
  std::vector<std::string> diff = {";A Old list : 12345", "D1",  "A1",
                                   ";A New list : 54321", "C20", "A40"};
  diff.insert(diff.end(), addedNodes.begin(), addedNodes.end());
  std::vector<std::string> mostlyBad = {"Zone,2,Z,H,S,P,300", ",1,A,H,S,P,300", ",2,B,H,S,P,300"};
  for (int i = 0; i < 30; ++i) mostlyBad.push_back("nonsense line " + std::to_string(i));
  // It has no Zone line, so its zone is 0 unless -z gives one.
  const std::string segment =
      Lines({"Host,280,Local_Host,Here,Sysop,1-555,2400", ",7,Local_Node,Here,Sysop,1-555,9600"});
  const std::string diz = "FSXNET nodelist, day 220\r\nThe weekly list of the network.\r\n";

  const std::vector<ListCase> cases = {
      {.what = "a nodediff is refused, with how to apply it",
       .files = {{.name = "NODEDIFF.220", .text = Lines(diff)}},
       .arguments = {"NODEDIFF.220"},
       .said = {"NODEDIFF.220: error: a nodediff, not a nodelist",
                "pathmere-nodelist apply OLDLIST NODEDIFF.220 -o NEWLIST",
                "QNL_DAT.BBS left as it was"}},
      {.what = "points under a Boss line are counted, not stored",
       .files =
           {{.name = "POINTS",
             .text = Published(
                 {"Zone,2,Zone_Two,Here,Sysop,1-555,9600", "Host,280,Host,Here,Sysop,1-555,2400",
                  ",101,Node,Here,Sysop,1-555,14400", "Boss,2:280/101",
                  ",1,Point_One,Here,Sysop,1-555,9600", "Point,2,Point_Two,Here,Sysop,-,300",
                  "Pvt,3,Private_Point,Here,Sysop,-Unpublished-,300",
                  "Host,281,Next_Host,Here,Sysop,1-555,2400", ",5,Node,Here,Sysop,1-555,300"})}},
       .arguments = {"POINTS"},
       .entries = {"2:2/0 9600", "2:280/0 2400", "2:280/101 14400", "2:281/0 2400", "2:281/5 300"},
       .said = {"5 entries", "3 points not stored", "0 warnings"}},
      {.what = "a byte order mark before the first line",
       .files = {{.name = "BOM", .text = "\xEF\xBB\xBF" + Published(zoneTwo)}},
       .arguments = {"BOM"},
       .entries = {"2:2/0 9600", "2:280/0 2400", "2:280/101 14400"},
       .said = {"0 warnings"}},
      {.what = "CR CR LF line ends",
       .files = {{.name = "CRCRLF",
                  .text = Header("Test", Lines(zoneTwo)) + "\r\r\n" + Lines(zoneTwo, "\r\r\n")}},
       .arguments = {"CRCRLF"},
       .entries = {"2:2/0 9600", "2:280/0 2400", "2:280/101 14400"},
       .said = {"0 warnings"}},
      {.what = "lone CR line ends",
       .files = {{.name = "CR",
                  .text = Header("Test", Lines(zoneTwo)) + "\r" + Lines(zoneTwo, "\r")}},
       .arguments = {"CR"},
       .entries = {"2:2/0 9600", "2:280/0 2400", "2:280/101 14400"},
       .said = {"0 warnings"}},
      {.what = "-z gives a segment its zone; the lists before it keep theirs",
       .files = {{.name = "ZONE2", .text = Published(zoneTwo)},
                 {.name = "SEGMENT", .text = segment}},
       .arguments = {"ZONE2", "-z", "3", "SEGMENT"},
       .entries = {"2:2/0 9600", "2:280/0 2400", "2:280/101 14400", "3:280/0 2400", "3:280/7 9600"},
       .said = {"0 warnings"}},
      {.what = "a segment without -z lands in zone 0, with a warning",
       .files = {{.name = "SEGMENT", .text = segment}},
       .arguments = {"SEGMENT"},
       .entries = {"0:280/0 2400", "0:280/7 9600"},
       .said = {"SEGMENT:1: warning: no Zone line before the first entry"}},
      {.what = "a ZIP archive: the list is found by what it holds, not by its name",
       .files = {{.name = "FSXNET.Z20",
                  .members = {{"FILE_ID.DIZ", diz}, {"FSXNET.220", Published(zoneTwo)}}}},
       .arguments = {"FSXNET.Z20"},
       .entries = {"2:2/0 9600", "2:280/0 2400", "2:280/101 14400"},
       .said = {"0 warnings"}},
      {.what = "a ZIP archive with two lists is refused with their names",
       .files = {{.name = "TWO.ZIP",
                  .members = {{"FILE_ID.DIZ", diz},
                              {"fsxnet.220", Published(zoneTwo)},
                              {"tqwnet.198", segment}}}},
       .arguments = {"TWO.ZIP"},
       .said = {"more than one list (fsxnet.220, tqwnet.198)", "QNL_DAT.BBS left as it was"}},
      {.what = "a ZIP archive of nodediffs only is refused as such",
       .files = {{.name = "DIFFS.ZIP",
                  .members = {{"nodediff.184", Lines(diff)}, {"nodediff.191", Lines(diff)}}}},
       .arguments = {"DIFFS.ZIP"},
       .said = {"DIFFS.ZIP: error: the archive holds nodediffs (nodediff.184, nodediff.191), not a "
                "nodelist"}},
      {.what = "a ZIP archive with no list is refused with what it holds",
       .files = {{.name = "DIZ.ZIP",
                  .members = {{"FILE_ID.DIZ", diz}, {"README.TXT", "Read me.\r\n"}}}},
       .arguments = {"DIZ.ZIP"},
       .said = {"no nodelist or nodediff (only FILE_ID.DIZ, README.TXT)"}},
      {.what = "a refusal keeps the warnings that explain it and says why",
       .files = {{.name = "MOSTLY_BAD", .text = Lines(mostlyBad)}},
       .arguments = {"MOSTLY_BAD"},
       .said = {"MOSTLY_BAD:4: warning: fewer than 7 fields",
                "MOSTLY_BAD: 10 more warnings not shown",
                "MOSTLY_BAD: error: not a nodelist: 30 of its 33 data lines are unusable"}},
      {.what = "the same node twice is stored twice and warned about once",
       .files = {{.name = "ZONE2", .text = Published(zoneTwo)},
                 {.name = "AGAIN", .text = Published({zoneTwo[0], zoneTwo[2]})}},
       .arguments = {"ZONE2", "AGAIN"},
       .entries = {"2:2/0 9600", "2:280/0 2400", "2:280/101 14400", "2:2/0 9600", "2:2/101 14400"},
       .said = {"AGAIN:2: warning: 2:2/0 is listed already, at ZONE2:2", "1 warnings"}},
      {.what = "control bytes in a field are blanked, and counted as a warning",
       .files = {{.name = "TITLE",
                  .text = Published(
                      {"Zone,2,Zone,Here,Sysop,1-555,9600", ",1,\x1b]0;X\x07,H,S,P,300"})}},
       .arguments = {"TITLE"},
       .entries = {"2:2/0 9600", "2:2/1 300"},
       .said = {"TITLE:3: warning: 2 control characters replaced", "; 1 warnings;"}},
      {.what = "a Region line of its zone's number repeats the Zone line's address, rightly",
       .files = {{.name = "FSXNET.220",
                  .text = Published({"Zone,21,Zone_21,Here,Sysop,1-555,9600",
                                     "Region,21,Region_21,Here,Sysop,1-555,9600",
                                     ",1,Node,Here,Sysop,1-555,9600",
                                     "Host,100,Net,Here,Sysop,1-555,9600"})}},
       .arguments = {"FSXNET.220"},
       .entries = {"21:21/0 9600", "21:21/0 9600", "21:21/1 9600", "21:100/0 9600"},
       .said = {"0 warnings", "; 1 zone listed again as its Region line (both stored)"},
       .unsaid = {"listed already"},
       .quietSilent = true},
      {.what = "a Region line of another zone's number, twice, is a repeat",
       .files = {{.name = "TWICE",
                  .text = Published({"Zone,2,Zone_Two,Here,Sysop,1-555,9600",
                                     "Region,2,Region,Here,Sysop,1-555,9600",
                                     "Region,2,Region,Here,Sysop,1-555,9600"})}},
       .arguments = {"TWICE"},
       .entries = {"2:2/0 9600", "2:2/0 9600", "2:2/0 9600"},
       .said = {"TWICE:4: warning: 2:2/0 is listed already, at TWICE:2"}},
      {.what = "an archive of a list and old nodediffs: the list, and what was passed over",
       .files = {{.name = "TQWNET.Z98",
                  .members = {{"FILE_ID.DIZ", diz},
                              {"nodediff.184", Lines(diff)},
                              {"tqwnet.198", Published(zoneTwo)},
                              {"nodediff.191", Lines(diff)}}}},
       .arguments = {"TQWNET.Z98"},
       .entries = {"2:2/0 9600", "2:280/0 2400", "2:280/101 14400"},
       .said = {"TQWNET.Z98: used tqwnet.198; passed over nodediff.184 (a nodediff), "
                "nodediff.191 (a nodediff)\n"}},
      {.what = "a list cut off inside its last line, with a CRC that does not match, is refused",
       .files = {{.name = "CUT",
                  .text = Published(zoneTwo).substr(0, Published(zoneTwo).size() - 10)}},
       .arguments = {"CUT"},
       .said = {"CUT: error: cut off in line 4 (no line end, and the CRC is ",
                " the first line states); the transfer was broken, so get the list again",
                "QNL_DAT.BBS left as it was"},
       .unsaid = {"warning"}},
      {.what = "so is one cut off before its end-of-file mark",
       .files = {{.name = "CUT",
                  .text = Published(zoneTwo).substr(0, Published(zoneTwo).size() - 10) + "\x1a"}},
       .arguments = {"CUT"},
       .said = {"CUT: error: cut off in line 4"}},
      {.what = "a whole list whose CRC does not match is compiled, with a warning",
       .files = {{.name = "WRONG", .text = ";A Test list : 00001\r\n" + Lines(zoneTwo)}},
       .arguments = {"WRONG"},
       .entries = {"2:2/0 9600", "2:280/0 2400", "2:280/101 14400"},
       .said = {"WRONG:1: warning: CRC 00001 does not match the list"}},
      {.what = "a last line without an end is no fault when the CRC matches",
       .files = {{.name = "UNENDED",
                  .text = Header("Test", Lines(zoneTwo)) + "\r\n" +
                          Lines(zoneTwo).substr(0, Lines(zoneTwo).size() - 2)}},
       .arguments = {"UNENDED"},
       .entries = {"2:2/0 9600", "2:280/0 2400", "2:280/101 14400"},
       .said = {"0 warnings"}},
      {.what = "an ARC archive is named, with what to do",
       .files = {{.name = "TQWNET.A02", .text = std::string("\x1a\x08NODELIST.002\0", 16)}},
       .arguments = {"TQWNET.A02"},
       .said = {"TQWNET.A02: error: an ARC archive, not a nodelist or a ZIP archive: unpack it "
                "first"}},
      {.what = "a Ctrl-Z and then text is an empty list, not an ARC archive",
       .files = {{.name = "EMPTY", .text = "\x1a\nZone,1,Zone_One,Here,Sysop,1-555,9600\r\n"}},
       .arguments = {"EMPTY"},
       .said = {"EMPTY: error: empty, not a nodelist"}},
      {.what = "an ARJ archive",
       .files = {{.name = "NODELIST.J02", .text = std::string("\x60\xea\x2a\x00\x1e\x0b", 6)}},
       .arguments = {"NODELIST.J02"},
       .said = {"NODELIST.J02: error: an ARJ archive, not a nodelist"}},
      {.what = "an LHA archive",
       .files = {{.name = "NODELIST.L02", .text = "\x2a\x8f-lh5-\x10\x02"}},
       .arguments = {"NODELIST.L02"},
       .said = {"NODELIST.L02: error: an LHA archive, not a nodelist"}},
      {.what = "a RAR archive",
       .files = {{.name = "NODELIST.R02", .text = std::string("Rar!\x1a\x07\x00\xcf", 8)}},
       .arguments = {"NODELIST.R02"},
       .said = {"NODELIST.R02: error: a RAR archive, not a nodelist"}},
      {.what = "a list of points alone gives nothing to write",
       .files = {{.name = "POINTS",
                  .text = Lines({"Boss,2:280/101", ",1,Point,Here,Sysop,-,300"})}},
       .arguments = {"POINTS"},
       .said = {"no node entry to write (the lists hold only points)",
                "QNL_DAT.BBS left as it was"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    TempDirectory directory;
    directory.Write("QNL_DAT.BBS", "old contents");
    for (const auto& file : test.files) {
      // A file is either a ZIP archive of its members or plain text, so a case that sets members
      // has no use for the text.
      if (file.members.empty()) {
        directory.Write(file.name, file.text);
      } else {
        WriteZip(directory.path() / file.name, file.members);
      }
    }
    std::vector<std::string> arguments = {"-o", (directory.path() / "QNL_DAT.BBS").string()};
    for (const auto& argument : test.arguments) {
      // An argument that names a file of this case gets the directory in front; options and their
      // values, such as "-z" and "3", name none and are passed on as they are.
      const bool isFile = std::filesystem::exists(directory.path() / argument);
      arguments.push_back(isFile ? (directory.path() / argument).string() : argument);
    }
    const CommandResult result = RunCommand(arguments);
    // Both streams are joined, because the cases expect text from either: the summary on standard
    // output, the errors on standard error.
    std::string printed = result.out + result.err;
    const std::string folder = directory.path().string() + "/";
    for (size_t at; (at = printed.find(folder)) != std::string::npos;)
      printed.erase(at, folder.size());
    const std::string data = ReadFile(directory.path() / "QNL_DAT.BBS");
    if (test.entries.empty()) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(data, "old contents");
    } else {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      // The order counts as well: entries stand in the file as the lists and their lines do,
      // repeats included.
      EXPECT_EQ(Described(data), Lines(test.entries, "\n"));
    }
    for (const auto& text : test.said) {
      EXPECT_THAT(printed, HasSubstr(text));
    }
    for (const auto& text : test.unsaid) {
      EXPECT_THAT(printed, Not(HasSubstr(text)));
    }
    if (test.quietSilent) {
      // The same command again with -q in front. It must be silent because listing a zone again as
      // its Region line is told in the summary and is no warning.
      arguments.insert(arguments.begin(), "-q");
      const CommandResult quiet = RunCommand(arguments);
      EXPECT_EQ(quiet.exitCode, 0);
      EXPECT_EQ(quiet.out + quiet.err, "");
    }
  }
}

// Lists large enough for the address check's radix sort: the repeats are
// found as in a small list, each once, first and second place in list order.
TEST(Compiler, RepeatsInLargeListsAreFoundInListOrder) {
  std::vector<std::string> first = {"Zone,1,Zone,Here,Sysop,1-555,9600"};
  for (int net = 1; net <= 300; ++net) {
    first.push_back("Host," + std::to_string(net * 100) + ",Host,Here,Sysop,1-555,9600");
    for (int node = 1; node <= 250; ++node) {
      first.push_back("," + std::to_string(node) + ",N,H,S,P,300");
    }
  }
  // Lines 1 + 300 * 251 = 75301 so far.
  first.push_back("Zone,2,Zone,Here,Sysop,1-555,9600");
  first.push_back(",7,Seven,H,S,P,300");
  first.push_back(",7,Seven_Again,H,S,P,300");
  first.push_back("Zone,1,Zone_Again,Here,Sysop,1-555,9600");
  // Its five lines repeat addresses of the first list. Two of these, 2:2/7 and 1:1/0, are there
  // twice already and so come to three times in all.
  const std::vector<std::string> second = {"Zone,2,Z,H,S,P,300", ",7,Seven,H,S,P,300",
                                           "Zone,1,Z,H,S,P,300", "Host,30000,H,H,S,P,300",
                                           ",250,Last,H,S,P,300"};
  nodelist::Compiler compiler;
  ASSERT_TRUE(compiler.AddList("FIRST", Lines(first)));
  ASSERT_TRUE(compiler.AddList("SECOND", Lines(second)));
  // Makes sure the lists are still past 65536 entries, since with fewer the test could pass
  // without reaching the sort it is meant for.
  ASSERT_GT(compiler.entryCount(), 65536u);
  compiler.CheckDuplicates();
  // One message for each repeated address, however often it occurs, placed at its second
  // appearance and naming the first. They are ordered by that second place: 75304 and 75305 in
  // FIRST come before the lines of SECOND.
  EXPECT_EQ(compiler.messages(),
            (std::vector<std::string>{
                "FIRST:75304: warning: 2:2/7 is listed already, at FIRST:75303 (3 times in all)",
                "FIRST:75305: warning: 1:1/0 is listed already, at FIRST:1 (3 times in all)",
                "SECOND:1: warning: 2:2/0 is listed already, at FIRST:75302",
                "SECOND:4: warning: 1:30000/0 is listed already, at FIRST:75051",
                "SECOND:5: warning: 1:30000/250 is listed already, at FIRST:75301",
            }));
}

// Runs the lists through one compiler and collects what can be compared. The duplicate check comes
// before FillOutcome, so that its warnings are part of the outcome. The result of each AddList is
// kept, because a refused list is a valid outcome here.
Outcome CompileLists(nodelist::Compiler& compiler, const std::vector<std::string>& lists) {
  Outcome outcome;
  for (const auto& text : lists) outcome.added.push_back(compiler.AddList("LIST", text));
  compiler.CheckDuplicates();
  FillOutcome(compiler, outcome);
  return outcome;
}

// Lines at and just past every edge of what the quick path takes: keywords
// in any case and ones it leaves alone, numbers and speeds of every length,
// fields across its window, line ends of each kind, lines too long for it,
// points and comments between. Each list must come out as the general path
// alone makes it, whatever the buffer it is read into and whichever kernel
// cuts its lines, on either path.
TEST(Compiler, OrdinaryLinesTakeTheQuickPathToTheSameEntries) {
  const std::string zone = "Zone,1,Zone,Here,Sysop,1-555,9600";
  // The last two are "Hub" with the highest bit set in one letter: C8h is H plus 80h, D5h is U
  // plus 80h. Matching that folds case by masking bits might take them for the real keyword. The
  // final literal is split so that its b does not become part of the hex escape.
  const std::vector<std::string> keywords = {"",
                                             "Hub",
                                             "HUB",
                                             "hUb",
                                             "Pvt",
                                             "pvt",
                                             "Hold",
                                             "HOLD",
                                             "Down",
                                             "down",
                                             "Host",
                                             "Region",
                                             "Zone",
                                             "Boss",
                                             "Point",
                                             "Weird",
                                             "Hu",
                                             "Hubs",
                                             "Hol",
                                             " Hub",
                                             "Hub ",
                                             "\xc8ub",
                                             "H\xd5"
                                             "b"};
  // These lie around the limits: 32767 and 32768 at the edge of a signed 16-bit number, leading
  // zeros that make a small number long, ten digits, and signs, blanks and letters that a lenient
  // reader might let pass.
  const std::vector<std::string> numbers = {"1",     "0",     "32767",  "32768",     "99999",
                                            "00001", "00000", "000001", "123456789", "1234567890",
                                            "",      "1a",    "-1",     "+1",        " 1"};
  // The last one is eight bytes long and ends in B9h, which is the digit 9 with its highest bit
  // set, so a check on eight bytes at once must not take it for a digit.
  const std::vector<std::string> speeds = {
      "",           "300",  "33600", "32767", "32768", "999999999", "0300",
      "1234567890", "fast", "96 00", "-300",  "9600 ", "12345678",  "1234567\xb9"};
  std::vector<std::vector<std::string>> lists;
  // Each keyword gets a list of its own, since a Zone, Host or Boss line changes how the lines
  // after it are read. Some of these lists may well be refused; the general path then has to
  // refuse them too.
  for (const auto& keyword : keywords) {
    std::vector<std::string> lines = {zone};
    for (const auto& number : numbers) lines.push_back(keyword + "," + number + ",N,L,S,P,300");
    for (const auto& speed : speeds) lines.push_back(keyword + ",5,N,L,S,P," + speed + ",CM");
    lists.push_back(lines);
  }
  // Fields of every length, with blanks written as underscores, so that
  // commas and the line end fall everywhere in and past the window.
  std::vector<std::string> lengths = {zone};
  // The text put into a field grows by two or four bytes a round, from 3 to 141, and takes the
  // place of the name, location, sysop, phone and flags in turn. So each comma of the line moves
  // across the window while the other fields stay short.
  for (size_t length = 0; length < 140; length += 3) {
    const std::string text = std::string(length / 2, 'a') + "_\xe9_" + std::string(length / 2, 'b');
    lengths.push_back(",1," + text + ",Loc,Sys,Phone,9600");
    lengths.push_back(",2,Name," + text + ",Sys,Phone,9600,XA");
    lengths.push_back(",3,Name,Loc," + text + ",Phone,9600");
    lengths.push_back(",4,Name,Loc,Sys," + text + ",2400,CM,XA,V34");
    lengths.push_back(",5,N,L,S,P,300," + text);
    lengths.push_back(",6,N,L,S,P" + text);  // six fields, then seven with the flags
    lengths.push_back(",7,N,L,S,P," + text + "," + text);
    // Control bytes in and past the areas an entry stores.
    lengths.push_back(",11," + text + "\x1b,\x07" + text + ",S,\x7f" + text + "\t,300,\x01");
  }
  lengths.push_back(",8,N,L,S," + std::string(600, 'p') + ",300");  // longer than it takes
  lengths.push_back(",9,N,L,S,P,300," + std::string(2000, 'f'));    // longer than a line may be
  lengths.push_back(",10,N,L,S,P,300,,,,,,,,,,,,,,,,,,,");
  lengths.push_back(",,,,,,,,");
  lists.push_back(lengths);
  // Moves between nodes and points: the Boss line makes the lines after it points, "Host,7" goes
  // back to nodes, and the Point line then stands with no Boss before it.
  lists.push_back({zone, ";A comment", "", ";", ",1,N,L,S,P,300", "Boss,1:1/1",
                   ",1,Point,L,S,P,300", "Hub,2,Point_Too,L,S,P,300", "Host,7,Host,L,S,P,300",
                   ",1,Node,L,S,P,300", "Point,3,P,L,S,P,300", ",2,Node,L,S,P,300"});
  // Entries ahead of the first Zone line, so both paths must agree on the zone they get and on the
  // warning for it.
  lists.push_back({",1,Before_Any_Zone,L,S,P,300", ",2,N,L,S,P,300", zone, ",3,N,L,S,P,300"});
  std::vector<std::string> texts;
  for (const auto& lines : lists) texts.push_back(Published(lines));
  // Every other line end: CR LF is the quick path's, the rest the general one's.
  const std::string mixed = ";A mixed list\r\n" + zone + "\n,1,A,L,S,P,300\r,2,B,L,S,P,300\r\r\n" +
                            ",3,C,L,S,P,300\r\n,4,D\rE,L,S,P,300\r\n,5,E,L,S,P,300";
  texts.push_back(mixed);
  // A list with bare LF ends throughout and no header line, so the quick path has no CR LF to go
  // by.
  texts.push_back(Lines(lists[0], "\n"));
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 200));
    nodelist::Compiler general;
    general.UseGeneralPathOnly();
    // The reference is made once for each text, with the default buffer and kernel. The loops
    // below run the general path as well, which shows that buffer and kernel make no difference to
    // it either.
    const Outcome expected = CompileLists(general, {text});
    for (size_t buffer : {size_t{0}, size_t{5000}, nodelist::LineReader::kBufferSize}) {
      for (const cpu::Kernel kernel : AvailableKernels()) {
        for (const bool generalOnly : {false, true}) {
          nodelist::Compiler compiler;
          // Buffer, kernel and path are all set before the list is added, because reading and
          // cutting happen during AddList.
          compiler.ReadInPiecesOf(buffer);
          compiler.UseKernel(kernel);
          if (generalOnly) compiler.UseGeneralPathOnly();
          EXPECT_EQ(CompileLists(compiler, {text}), expected)
              << "buffer " << buffer << ", " << cpu::KernelName(kernel)
              << (generalOnly ? ", general path" : ", quick path");
        }
      }
    }
  }
  // All the lists one after another, with their repeats.
  nodelist::Compiler general;
  general.UseGeneralPathOnly();
  nodelist::Compiler quick;
  // Adding all the texts to one compiler also tests what carries over from list to list: repeated
  // addresses across lists, the running counts, and refused lists between accepted ones.
  EXPECT_EQ(CompileLists(quick, texts), CompileLists(general, texts));
}

// Entries written to a file on the writer's thread, in chunks, are the ones
// kept in memory, however the lists come: whole, in pieces, or from files;
// into the usual buffer or the smallest, with lines longer than a line may
// be and than the buffer. A list refused after some of its chunks were
// written is taken back out of the file.
TEST(Compiler, EntriesWrittenOnTheWritersThreadAreThoseKeptInMemory) {
  std::vector<std::string> nodes = PlainNodes(30000);  // 3.75 MB of entries
  // Puts comment lines among the nodes, of 1500 bytes where i is odd and 6000 where it is even:
  // the first goes in at 1, the next at 3002. They give no entries, so the data must come out as
  // if they were not there. Inserting before the end moves the rest along, which is why the size
  // is read anew each time.
  for (size_t i = 1; i < nodes.size(); i += 3001) {
    nodes.insert(nodes.begin() + static_cast<long>(i), ";" + std::string(i % 2 ? 1500 : 6000, 'c'));
  }
  const std::string first = Published(nodes);
  // The 20000 good lines come first and make 2.5 MB of entries. Only the 25000 bad ones after them
  // turn the list into one to refuse, by which time chunks have been written.
  std::vector<std::string> refused = PlainNodes(20000);
  for (int i = 0; i < 25000; ++i) refused.push_back("nonsense");
  struct Case {
    std::string what;
    std::vector<std::string> lists;
    std::vector<bool> added;
  };
  const std::vector<Case> cases = {
      {.what = "one list", .lists = {first}, .added = {true}},
      {.what = "a list refused after its first chunks",
       .lists = {first, Lines(refused)},
       .added = {true, false}},
      {.what = "a small list, written when the last",
       .lists = {Published({"Zone,2,Z,H,S,P,300"})},
       .added = {true}},
  };
  enum class Input { kWhole, kPieces, kFiles };
  for (const auto& test : cases) {
    nodelist::Compiler general;
    general.UseGeneralPathOnly();
    // The reference keeps its entries in memory and takes the general path, so it shares neither
    // the writer nor the quick path with what is tested.
    const Outcome expected = CompileLists(general, test.lists);
    // Checked on the reference first: if the second list were accepted after all, the case would
    // no longer test taking chunks back.
    EXPECT_EQ(expected.added, test.added);
    for (const Input input : {Input::kWhole, Input::kPieces, Input::kFiles}) {
      // The 0 asks for the smallest buffer.
      for (const size_t buffer : {nodelist::LineReader::kBufferSize, size_t{0}}) {
        SCOPED_TRACE(test.what + ", input " + std::to_string(static_cast<int>(input)) +
                     ", buffer " + std::to_string(buffer));
        TempDirectory directory;
        const auto path = directory.path() / "QNL_DAT.BBS";
        const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(file, 0);
        nodelist::Compiler written;
        // The file is given before the first AddList, so that entries go to it from the start.
        written.WriteTo(file);
        written.ReadInPiecesOf(buffer);
        Outcome outcome;
        for (const auto& text : test.lists) {
          if (input == Input::kWhole) {
            outcome.added.push_back(written.AddList("LIST", text));
          } else if (input == Input::kPieces) {
            // In pieces of varying sizes, as a pipe may give them, though it
            // knows how long the list is.
            PieceSource source(text, {1, 7, 4096, 509, 100000, 3}, /*hinted=*/true);
            outcome.added.push_back(written.AddList("LIST", source));
          } else {
            directory.Write("LIST", text);
            nodelist::ListInput list;
            std::string error;
            ASSERT_TRUE(list.Open((directory.path() / "LIST").string(), error)) << error;
            outcome.added.push_back(written.AddList("LIST", list));
          }
        }
        // The order matters: Finish comes after the last list and the duplicate check, and close
        // after Finish, because until then the writer's thread may still use the descriptor.
        written.CheckDuplicates();
        EXPECT_TRUE(written.Finish());
        close(file);
        EXPECT_EQ(written.data(), "") << "nothing kept in memory";
        FillOutcome(written, outcome);
        // Set after FillOutcome, so that the bytes of the file are what is compared with the data
        // the reference kept in memory.
        outcome.data = ReadFile(path);
        EXPECT_EQ(outcome, expected);
      }
    }
  }
}

// The repeats of node addresses in lists made up at random, as a plain count
// of every address finds them: rising runs of nodes, runs that fall back,
// nets listed again later or in another list, a list given twice; so many
// repeats that only the first are shown; the nodes in no order at all.
TEST(Compiler, RepeatedAddressesAreFoundWhereverTheyStand) {
  struct List {
    std::string name;
    std::vector<std::string> lines;
  };
  // The seed is fixed, so a failure comes back on the next run. The expected messages are worked
  // out from the lists below, so nothing depends on which numbers are drawn.
  std::mt19937 random(15);
  // Both ends are included: pick(1) gives 0 or 1, and pick(0) is always 0.
  const auto pick = [&random](int most) {
    return std::uniform_int_distribution<int>(0, most)(random);
  };
  // Lines of Zone, Host and plain node lines only, every one an entry.
  const auto madeUp = [&](size_t count, int nets, int nodes, int fallBack) {
    std::vector<std::string> lines = {"Zone," + std::to_string(1 + pick(1)) + ",Z,H,S,P,300"};
    int node = 0;
    while (lines.size() < count) {
      // About one round in 41 starts a zone, 1 or 2. With only two zones, their nets get listed
      // again and again, which is what makes repeats.
      if (pick(40) == 0) lines.push_back("Zone," + std::to_string(1 + pick(1)) + ",Z,H,S,P,300");
      if (pick(20) == 0) {
        lines.push_back("Host," + std::to_string(100 + pick(nets)) + ",H,H,S,P,300");
        node = 0;
      }
      // With a chance of 1 in fallBack + 1 the node jumps to any number up to nodes; otherwise it
      // rises by 1 to 3. So 1000 gives long rising runs, 1 jumps every other time on average, and
      // 0 always jumps, leaving no order at all.
      node = pick(fallBack) == 0 ? pick(nodes) : node + 1 + pick(2);
      // The remainder keeps the number within 0 to 32767, so a long run cannot leave the range of
      // node numbers and lose its entry.
      lines.push_back("," + std::to_string(node % 32768) + ",N,H,S,P,300");
    }
    return lines;
  };
  const std::vector<std::vector<List>> cases = {
      {{.name = "A", .lines = madeUp(3000, 40, 300, 50)},
       {.name = "B", .lines = madeUp(2000, 40, 300, 30)}},
      {{.name = "A", .lines = madeUp(500, 400, 100, 1000)},
       {.name = "A", .lines = madeUp(500, 400, 100, 1000)}},
      {{.name = "SHUFFLED", .lines = madeUp(5000, 3, 2000, 1)}},
      {{.name = "FRESH_NETS", .lines = madeUp(5000, 30000, 30, 4)}},
      {{.name = "SAME_NODES", .lines = madeUp(5000, 30000, 2, 0)}},
      {{.name = "ONE_NET",
        .lines = {"Zone,1,Z,H,S,P,300", "Host,200,H,H,S,P,300", ",1,N,H,S,P,300", ",2,N,H,S,P,300",
                  ",2,N,H,S,P,300", ",3,N,H,S,P,300"}}},
      {{.name = "TWICE", .lines = madeUp(40000, 2000, 250, 100)}},
  };
  for (auto lists : cases) {
    // The list is copied behind itself, so each address in it is repeated and the two together
    // have over 80000 entries. The loop takes each case by value because of this change.
    if (lists[0].name == "TWICE") lists.push_back(lists[0]);  // more than the radix sort's share
    SCOPED_TRACE(lists[0].name);
    // Every address with the list and line of each place it has.
    std::map<std::tuple<int, int, int>, std::vector<std::pair<size_t, size_t>>> places;
    for (size_t list = 0; list < lists.size(); ++list) {
      int zone = 0;
      int net = 0;
      for (size_t i = 0; i < lists[list].lines.size(); ++i) {
        const std::string& line = lists[list].lines[i];
        // The number follows the first comma in all three kinds of line; stoi stops at the next
        // comma by itself.
        const int number = std::stoi(line.substr(line.find(',') + 1));
        int node = 0;
        if (line.starts_with("Zone")) {
          // A Zone line also sets the net and leaves the node at 0, the same rule the compiler
          // follows: "Zone,2" is 2:2/0.
          zone = net = number;
        } else if (line.starts_with("Host")) {
          net = number;
        } else {
          node = number;
        }
        // Places are added in list and line order, so at[0] is the first appearance and at[1] the
        // second, with no sorting needed. Lines count from 1.
        places[{zone, net, node}].push_back({list, i + 1});
      }
    }
    std::vector<std::pair<std::pair<size_t, size_t>, std::string>> repeats;
    for (const auto& [address, at] : places) {
      if (at.size() < 2) continue;
      const auto& [zone, net, node] = address;
      std::string text = lists[at[1].first].name + ":" + std::to_string(at[1].second) +
                         ": warning: " + std::to_string(zone) + ":" + std::to_string(net) + "/" +
                         std::to_string(node) + " is listed already, at " +
                         lists[at[0].first].name + ":" + std::to_string(at[0].second);
      // This note goes by the names alone and needs two different lists: a repeat inside one list
      // does not get it.
      if (at[0].first != at[1].first && lists[at[0].first].name == lists[at[1].first].name) {
        text += " (the list is given twice)";
      }
      if (at.size() > 2) text += " (" + std::to_string(at.size()) + " times in all)";
      repeats.push_back({at[1], text});
    }
    // Sorts by list and line of the second appearance. No two addresses share such a place, so the
    // text never decides the order.
    std::sort(repeats.begin(), repeats.end());
    std::vector<std::string> expected;
    // The first 20 repeats are told one by one, and all beyond them in a single closing line: 25
    // repeats would give 21 messages.
    for (size_t i = 0; i < repeats.size() && i < 20; ++i) expected.push_back(repeats[i].second);
    if (repeats.size() > 20) {
      expected.push_back(std::to_string(repeats.size() - 20) +
                         " more node addresses listed more than once");
    }
    // Without a single repeat both sides would be empty and the test would prove nothing.
    ASSERT_GT(repeats.size(), 0u);
    for (const bool general : {false, true}) {
      nodelist::Compiler compiler;
      if (general) compiler.UseGeneralPathOnly();
      for (const auto& list : lists) ASSERT_TRUE(compiler.AddList(list.name, Lines(list.lines)));
      compiler.CheckDuplicates();
      EXPECT_EQ(compiler.messages(), expected) << (general ? "general path" : "quick path");
      // The count covers each repeated address, also those that the closing line only sums up.
      EXPECT_EQ(compiler.warningCount(), static_cast<int>(repeats.size()));
    }
  }
}

// A refused list leaves no place behind: its addresses repeat nothing and
// are repeated by nothing.
TEST(Compiler, ARefusedListTakesItsPlacesAlong) {
  // Its three good lines would put 1:1/0, 1:200/0 and 1:200/1 on record; ten bad lines after them
  // get the list refused.
  std::vector<std::string> refused = {"Zone,1,Z,H,S,P,300", "Host,200,H,H,S,P,300",
                                      ",1,N,H,S,P,300"};
  for (int i = 0; i < 10; ++i) refused.push_back("nonsense");
  nodelist::Compiler compiler;
  EXPECT_TRUE(compiler.AddList("A", Lines({"Zone,1,Z,H,S,P,300", ",5,N,H,S,P,300"})));
  EXPECT_FALSE(compiler.AddList("B", Lines(refused)));
  // If B had left its places behind, 1:200/0 and 1:200/1 would show up as repeats here. Node 5 is
  // no repeat in any case: it is 1:1/5 in A and 1:200/5 in C.
  EXPECT_TRUE(compiler.AddList("C", Lines({"Zone,1,Z,H,S,P,300", "Host,200,H,H,S,P,300",
                                           ",1,N,H,S,P,300", ",5,N,H,S,P,300"})));
  // Refusing B leaves messages of its own, so only those that the duplicate check adds are
  // compared.
  const size_t before = compiler.messages().size();
  compiler.CheckDuplicates();
  EXPECT_EQ(std::vector<std::string>(compiler.messages().begin() + static_cast<long>(before),
                                     compiler.messages().end()),
            (std::vector<std::string>{"C:1: warning: 1:1/0 is listed already, at A:1"}));
}

TEST(Command, QuietOnACleanListAndTheDataFileKeepsItsMode) {
  TempDirectory directory;
  const auto output = directory.path() / "QNL_DAT.BBS";
  directory.Write("QNL_DAT.BBS", "old contents");
  // A mode set by hand, so that a file made afresh with default rights would show up in the check
  // below.
  ASSERT_EQ(chmod(output.c_str(), 0640), 0);
  const CommandResult quiet = RunCommand({"-q", "-o", output.string(), PATHMERE_SAMPLE});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out + quiet.err, "");
  struct stat status;
  ASSERT_EQ(stat(output.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(status.st_size % 125, 0);

  // Without -q the summary goes to standard output, and nothing to standard error.
  const CommandResult told = RunCommand({"-o", output.string(), PATHMERE_SAMPLE});
  EXPECT_EQ(told.exitCode, 0);
  EXPECT_THAT(told.out, HasSubstr(output.string() + ": 313 entries (zone 1: 94"));
  EXPECT_EQ(told.err, "");
}

TEST(Command, FailuresNameTheDataFileAndWhatBecameOfIt) {
  TempDirectory directory;
  directory.Write("junk.bin", std::string("\0\1\2\3", 4));
  const std::string junk = (directory.path() / "junk.bin").string();
  // No such file exists at the start, so "left as it was" would be untrue and the message has to
  // say "not written".
  const std::string absent = (directory.path() / "QNL_DAT.BBS").string();
  const std::string noFolder = (directory.path() / "no-such-folder" / "QNL_DAT.BBS").string();
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {.arguments = {"-o", absent, junk}, .said = {absent + " not written"}},
      {.arguments = {"-o", noFolder, PATHMERE_SAMPLE},
       .said = {noFolder + ": error: cannot write", noFolder + " not written"}},
  };
  for (const auto& test : cases) {
    const CommandResult result = RunCommand(test.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, Not(HasSubstr("left as it was")));
    // The suffix is that of a temporary file's name pattern, which would mean nothing to the user;
    // the errors have to name the file that was asked for.
    EXPECT_THAT(result.err, Not(HasSubstr(".XXXXXX"))) << "no temporary name";
    for (const auto& text : test.said) EXPECT_THAT(result.err, HasSubstr(text));
  }
  // Only junk.bin is left, so a failed run removes its temporary file here too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1);
}

// -o replaces only a regular file, or the one a link names: anything else
// there (a device made a file, as root, would be lost) is named, and left as
// it was, by the compiler and by apply alike.
TEST(Command, OnlyARegularFileIsReplaced) {
  TempDirectory directory;
  const auto path = [&](const std::string& name) { return (directory.path() / name).string(); };
  const std::string body = Lines({"Zone,2,Zone_Two,Here,Sysop,1-555,9600"});
  directory.Write("OLD", Header("Old", body) + "\r\n" + body + "\x1a");
  // Drops the old header, adds the new one and copies the single body line. It fits OLD, so apply
  // can fail only because of its target.
  directory.Write("DIFF", Lines({Header("Old", body), "D1", "A1", Header("New", body), "C1"}));
  directory.Write("REGULAR", "old contents");
  ASSERT_EQ(mkfifo(path("FIFO").c_str(), 0600), 0);
  std::filesystem::create_directory(path("FOLDER"));
  // The links cover a regular file, a FIFO, a name that is not there, and two links that lead to
  // each other. "GONE", "LOOP" and "LOOP_BACK" are relative and are looked up in the link's own
  // directory.
  std::filesystem::create_symlink(path("REGULAR"), path("LINK"));
  std::filesystem::create_symlink(path("FIFO"), path("FIFO_LINK"));
  std::filesystem::create_symlink("GONE", path("DANGLING"));
  std::filesystem::create_symlink("LOOP_BACK", path("LOOP"));
  std::filesystem::create_symlink("LOOP", path("LOOP_BACK"));
  // The null device's numbers: writing to it, should the check fail, harms nothing.
  const bool device =
      getuid() == 0 && mknod(path("NULL").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  struct Case {
    std::string name;
    std::string said;  // empty: written
  };
  std::vector<Case> cases = {
      {.name = "FIFO",
       .said = "FIFO: error: a FIFO, not a regular file; only a regular file (or a "
               "link to one) is replaced"},
      {.name = "FOLDER", .said = "FOLDER: error: a folder, not a regular file"},
      {.name = "FIFO_LINK", .said = "FIFO_LINK: error: a link to a FIFO, not a regular file"},
      {.name = "LINK"},
      {.name = "DANGLING",
       .said = "DANGLING: error: a link to GONE, which is not there; only a regular file"},
      {.name = "LOOP", .said = "LOOP: error: a link that leads round in a loop; only a regular"},
  };
  if (device) {
    cases.push_back(
        {.name = "NULL", .said = "NULL: error: a character device, not a regular file"});
  }
  const std::vector<std::vector<std::string>> commands = {
      {"-o", "TARGET", PATHMERE_SAMPLE}, {"apply", path("OLD"), path("DIFF"), "-o", "TARGET"}};
  for (const auto& command : commands) {
    for (const auto& test : cases) {
      SCOPED_TRACE(command[0] + " " + test.name);
      // Written anew each time, because the LINK case replaces its contents and the cases after it
      // expect the old ones.
      directory.Write("REGULAR", "old contents");
      struct stat before;
      // lstat looks at the name itself and does not follow a link, so a link that was replaced by
      // a file would be noticed.
      ASSERT_EQ(lstat(path(test.name).c_str(), &before), 0);
      std::vector<std::string> arguments = command;
      std::replace(arguments.begin(), arguments.end(), std::string("TARGET"), path(test.name));
      const CommandResult result = RunCommand(arguments);
      struct stat after;
      ASSERT_EQ(lstat(path(test.name).c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode) << "still what it was";
      // The same inode as well as the same mode: something removed and made again in the same form
      // would not pass.
      EXPECT_EQ(after.st_ino, before.st_ino);
      if (test.said.empty()) {
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The link is unchanged by the checks above, while the file it names has new contents.
        EXPECT_NE(ReadFile(path("REGULAR")), "old contents") << "written through the link";
        continue;
      }
      EXPECT_EQ(result.exitCode, 1);
      // The expected text begins with the bare name, so path() puts the directory in front of the
      // whole message.
      EXPECT_THAT(result.err, HasSubstr(path(test.said)));
      EXPECT_THAT(result.err, HasSubstr(path(test.name) + " left as it was"));
      EXPECT_EQ(ReadFile(path("REGULAR")), "old contents");
    }
  }
  // This stands at the end so that the other cases have run by now; the test is then reported as
  // skipped and not as fully passed.
  if (!device) GTEST_SKIP() << "a character device needs root to be made";
}

// --version, and every long option's value given with = as well.
TEST(Command, LongOptionsTakeTheirValuesEitherWay) {
  TempDirectory directory;
  const std::string segment =
      Lines({"Host,280,Local_Host,Here,Sysop,1-555,2400", ",7,Local_Node,Here,Sysop,1-555,9600"});
  directory.Write("SEGMENT", segment);
  const std::string input = (directory.path() / "SEGMENT").string();
  const std::string output = (directory.path() / "QNL_DAT.BBS").string();
  // The same request in three forms: values as separate arguments, values after "=", and the short
  // options. All have to put the segment into zone 3.
  const std::vector<std::vector<std::string>> ways = {
      {"--output", output, "--zone", "3", input},
      {"--output=" + output, "--zone=3", input},
      {"--quiet", "-o", output, "-z", "3", input},
  };
  for (const auto& arguments : ways) {
    // Without this, a file left by the way before could hide one that writes nothing.
    std::filesystem::remove(output);
    const CommandResult result = RunCommand(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(Described(ReadFile(output)), "3:280/0 2400\n3:280/7 9600\n");
  }
  const CommandResult version = RunCommand({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_THAT(version.out, ::testing::MatchesRegex("pathmere-nodelist [0-9]+\\.[0-9]+\n"));
  struct Refused {
    std::vector<std::string> arguments;
    std::string said;
  };
  // These are mistakes in the command line, which end with exit code 2, where a list that cannot
  // be used ends with 1. An option that takes no value refuses one, and an empty file name or zone
  // 0 is refused as if it were missing.
  const std::vector<Refused> refused = {
      {{"--quiet=yes", input}, "pathmere-nodelist: --quiet takes no value\n"},
      {{"--help=all"}, "pathmere-nodelist: --help takes no value\n"},
      {{"--output=", input}, "pathmere-nodelist: --output wants a file name\n"},
      {{"--zone=0", input}, "pathmere-nodelist: --zone wants a zone number from 1 to 32767\n"},
      {{"--frobnicate=1", input}, "pathmere-nodelist: unknown option --frobnicate\n"},
  };
  for (const auto& test : refused) {
    const CommandResult result = RunCommand(test.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    // Only the beginning is compared, so more text may follow the message.
    EXPECT_THAT(result.err, ::testing::StartsWith(test.said));
  }
}

TEST(Command, ALinkToTheSharedDataFileStaysALink) {
  TempDirectory directory;
  const auto shared = directory.path() / "QNL_DAT.BBS";
  const auto link = directory.path() / "node1.BBS";
  directory.Write("QNL_DAT.BBS", "old contents");
  std::filesystem::create_symlink(shared, link);
  ASSERT_EQ(RunCommand({"-q", "-o", link.string(), PATHMERE_SAMPLE}).exitCode, 0);
  // The new file must not take the place of the link, or the others who use the shared file would
  // go on reading old data.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(shared).size(), 313u * 125);
}

// A line of 20 MB of commas, run in a child whose address space is limited to
// what it holds before plus twice the input: a string per field would need
// hundreds of megabytes.
TEST(Command, ALineOfMillionsOfFieldsTakesBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves address space of its own";
#else
  TempDirectory directory;
  constexpr size_t kCommas = 20u * 1024 * 1024;
  // The long line stands between two ordinary ones, so the test also shows that reading goes on
  // properly after it.
  const std::string list =
      Lines({"Zone,1,Zone,Here,Sysop,1-555,9600", ",1,Node" + std::string(kCommas, ','),
             ",2,Node,Here,Sysop,1-555,9600"});
  directory.Write("COMMAS", list);
  const std::string output = (directory.path() / "QNL_DAT.BBS").string();
  const std::string input = (directory.path() / "COMMAS").string();
  // A child process is needed because the limit set below holds for a whole process and would
  // otherwise stay for the tests that follow.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    // The first number in statm is the total size of the address space in pages. It already
    // includes this process's copy of the list, so the limit leaves about 40 MB for the compiler.
    statm >> pages;
    const rlim_t limit = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + 2 * list.size();
    const struct rlimit bound = {limit, limit};
    setrlimit(RLIMIT_AS, &bound);
    // The arguments are arrays and copies because Main takes pointers to changeable characters.
    // Five arguments and a closing null make up argv.
    char program[] = "pathmere-nodelist";
    char quiet[] = "-q";
    char dashO[] = "-o";
    std::string out = output;
    std::string in = input;
    char* argv[] = {program, quiet, dashO, out.data(), in.data(), nullptr};
    // Only the exit code tells: the child shares the parent's output streams,
    // and must never return into the test runner.
    std::fclose(stderr);
    try {
      // _exit ends the child without running exit handlers or flushing output buffers inherited
      // from the parent, which would otherwise be printed twice.
      _exit(nodelist::Main(5, argv));
    } catch (const std::bad_alloc&) {
      _exit(99);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child that was killed has no exit code, so this comes before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "99: out of memory";
  // The line of commas gives no entry, while the Zone line before it and node 2 after it are both
  // there.
  EXPECT_EQ(Described(ReadFile(output)), "1:1/0 9600\n1:1/2 9600\n");
#endif
}

}  // namespace
