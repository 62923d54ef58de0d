// The drop files of the living boards, as each board writes them, read as the
// door information the kit gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/host/board/drop_file.h"
#include "support/scripted.h"

namespace {

using platform::host::ConvertDropFile;
using platform::host::DropFileClock;
using platform::host::DropFileFormat;
using ::testing::HasSubstr;

// Feeds saved drop files, and altered copies of them, to ConvertDropFile and checks the struct it
// returns; for the table of boards it also checks the session the kit builds from doorInfo. Board
// supplies the bytes while the path handed over is made up, so a file's name and its contents can
// be varied apart. ReadingClock pins the moment of reading, on which the remaining times and the
// past-logoff refusal depend. A file that is taken leaves refusal empty, and a bad one is judged
// by a fragment of that string. The last test leaves contents aside and checks which file
// FindDropFile picks in a folder.
std::string Board(const std::string& name) {
  // A fixture that cannot be opened raises nothing here: the result is then an empty string.
  std::ifstream in(std::string(PATHMERE_FIXTURES) + "/boards/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// 2027-01-02 10:20:30, in UTC and local time alike.
DropFileClock ReadingClock() {
  std::tm time{};
  // tm_year counts from 1900 and tm_mon from 0, so 127 and 0 are January 2027.
  time.tm_year = 127;
  time.tm_mon = 0;
  time.tm_mday = 2;
  time.tm_hour = 10;
  time.tm_min = 20;
  time.tm_sec = 30;
  // timegm reads the fields as UTC whatever the machine's time zone, and secondsOfDay is given the
  // same 10:20:30, which is 37230, so results do not vary with where the test runs.
  return {.now = timegm(&time), .secondsOfDay = 10 * 3600 + 20 * 60 + 30};
}

struct BoardCase {
  const char* name;
  std::string fileName;  // as the board names it
  std::string fixture;
  // Expected from the conversion, not passed to it: the row named door.drp must still come out as
  // BbsDev.
  DropFileFormat format;
  // What the kit then reads.
  std::string first, last, location, security;
  // In seconds, but a multiple of 60 in each row, since the kit counts whole minutes.
  int32_t timeAllowed;
  std::string graphicsLine;
  int16_t portIndex;  // -1: local
  std::string boardName;
  std::string node;
  // Kept apart from first and last because the encodings differ: u-umlaut is the single byte 0x81
  // in the kit's CP437 fields and the pair C3 BC here.
  std::string logName;  // UTF-8
};

class BoardsDropFiles : public ::testing::TestWithParam<BoardCase> {};

TEST_P(BoardsDropFiles, GiveTheKitTheBoardsValues) {
  const BoardCase& c = GetParam();
  // The path lends only its file name to the case; the bytes come from the fixture, so nothing has
  // to exist under /board/.
  const auto drop = ConvertDropFile("/board/" + c.fileName, Board(c.fixture), {}, ReadingClock());
  // Comparing with an empty string, rather than testing for emptiness, prints the reason when a
  // file is refused. The assertion stops the case there, before the values are compared.
  ASSERT_EQ(drop.refusal, "");
  EXPECT_EQ(drop.format, c.format);
  EXPECT_EQ(drop.port, c.portIndex);
  EXPECT_EQ(drop.node, c.node);
  EXPECT_EQ(drop.callerName, c.logName);

  // Second half of the trip: the values must also survive being written as door information and
  // read back by the kit. The port is therefore checked twice, once in drop and once in the
  // session.
  const doorkit::DoorSession s = testing_support::SessionFromDoorInfo(drop.doorInfo);
  EXPECT_EQ(s.callerFirstName, c.first);
  EXPECT_EQ(s.callerLastName, c.last);
  EXPECT_EQ(s.callerLocation, c.location);
  EXPECT_EQ(s.securityLevel, c.security);
  EXPECT_EQ(s.timeAllowed, c.timeAllowed);
  EXPECT_EQ(s.graphicsLine, c.graphicsLine);
  EXPECT_EQ(s.portIndex, c.portIndex);
  EXPECT_EQ(s.boardName, c.boardName);
}

// The limits are worked out against ReadingClock. EXITINFO.BBS expects 60 - 20 = 40 minutes, or
// 2400 seconds, so the odd 30 seconds since login are not taken off; BBSDEV.DRP has 39 minutes 30
// seconds left and expects 39, or 2340. With no forced logoff the value is 35791394 * 60 =
// 2147483640, the largest multiple of 60 an int32_t can hold.
const BoardCase kBoardCases[] = {
    // 3540 seconds are 59 minutes: the kit counts whole minutes.
    {"wwivChainTxt", "CHAIN.TXT", "wwiv-CHAIN.TXT", DropFileFormat::Chain, "Tamsin", "Reed", "",
     "50", 3540, "1", 0, "Harbour Lights BBS", "", "Tamsin Reed"},
    {"synchronetChainTxtLocal", "chain.txt", "synchronet-CHAIN.TXT", DropFileFormat::Chain, "Wren",
     "Castell", "", "90", 86220 / 60 * 60, "1", -1, "Quayside Relay", "", "Wren Castell"},
    {"mysticChainTxtHandleOnly", "CHAIN.TXT", "mystic-CHAIN.TXT", DropFileFormat::Chain, "Ilse", "",
     "", "20", 1800, "0", 0, "Tilbury Nodes", "", "Ilse"},
    {"synchronetSfDoors", "SFDOORS.DAT", "synchronet-SFDOORS.DAT", DropFileFormat::SfDoors, "Ilse",
     "Marlow", "Tilbury, ON", "50", 2700, "1", 0, "the BBS", "2", "Ilse Marlow"},
    {"wwivCallInfo", "CALLINFO.BBS", "wwiv-CALLINFO.BBS", DropFileFormat::CallInfo, "Tamsin",
     "Reed", "Harbour, NS", "50", 3540, "1", 0, "the BBS", "3", "Tamsin Reed"},
    {"synchronetCallInfoLocal", "callinfo.bbs", "synchronet-CALLINFO.BBS", DropFileFormat::CallInfo,
     "Wren", "Castell", "Tilbury, ON", "90", 7200, "0", -1, "the BBS", "1", "Wren Castell"},
    {"wwivPcBoardSys", "PCBOARD.SYS", "wwiv-PCBOARD.SYS", DropFileFormat::PcBoard, "TAMSIN", "REED",
     "", "0", 3300, "1", 0, "the BBS", "3", "TAMSIN REED"},
    {"synchronetPcBoardSysLocal", "PCBOARD.SYS", "synchronet-PCBOARD.SYS", DropFileFormat::PcBoard,
     "WREN", "CASTELL", "", "0", 14400, "0", -1, "the BBS", "1", "WREN CASTELL"},
    // A limit of 60 minutes from a login 20 minutes 30 seconds ago.
    {"synchronetExitInfo", "EXITINFO.BBS", "synchronet-EXITINFO.BBS", DropFileFormat::ExitInfo,
     "Ilse", "Marlow", "Tilbury, ON", "50", 2400, "1", 0, "the BBS", "", "Ilse Marlow"},
    // 39 minutes 30 seconds to the forced logoff: 39 minutes.
    {"bbsdevUtf8", "BBSDEV.DRP", "utf8-BBSDEV.DRP", DropFileFormat::BbsDev, "J\x81rgen", "B\x84r",
     "", "50", 2340, "1", 0, "Harbour Lights BBS", "3", "J\xC3\xBCrgen B\xC3\xA4r"},
    // No forced logoff: the most the kit holds. "sysop": the largest level.
    {"bbsdevIbm437NextMinorByContent", "door.drp", "ibm437-BBSDEV.DRP", DropFileFormat::BbsDev,
     "Ilse", "", "", "65535", 35791394 * 60, "0", 0, "Quayside Relay", "12", "Ilse"},
};

// The name of each row becomes part of the test's name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Boards, BoardsDropFiles, ::testing::ValuesIn(kBoardCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardsDropFiles, BbsDevSaysTheCallersTerminal) {
  const auto utf8 = ConvertDropFile("/b/BBSDEV.DRP", Board("utf8-BBSDEV.DRP"), {}, ReadingClock());
  // line is optional, so its presence is asserted before the checks below dereference it.
  ASSERT_TRUE(utf8.line.has_value());
  EXPECT_EQ(utf8.line->kind, platform::host::LineSetting::Kind::Stdio);
  EXPECT_TRUE(utf8.line->utf8);
  EXPECT_TRUE(utf8.line->vt);
  EXPECT_TRUE(utf8.localDisplay);
  EXPECT_TRUE(utf8.problems.empty());

  const auto cp437 =
      ConvertDropFile("/b/BBSDEV.DRP", Board("ibm437-BBSDEV.DRP"), {}, ReadingClock());
  ASSERT_TRUE(cp437.line.has_value());
  EXPECT_FALSE(cp437.line->utf8);
  // The two fixtures differ here as well as in encoding, so both values of localDisplay are
  // covered.
  EXPECT_FALSE(cp437.localDisplay);
  // The screens keep their 80 x 25; a smaller screen is noted for the sysop.
  ASSERT_EQ(cp437.problems.size(), 1u);
  EXPECT_THAT(cp437.problems[0], HasSubstr("the caller's screen is 80 x 24"));
}

TEST(BoardsDropFiles, BbsDevSocketIsTheCallersLineWhenTheDoorHoldsOne) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // A pipe end is an open descriptor that is not a socket, which separates that refusal from the
  // one for a closed descriptor.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  auto withSocket = [](int descriptor) {
    std::string file = Board("utf8-BBSDEV.DRP");
    // The 9 characters replaced are "stdio", its line end and the empty parameter line after it.
    // Two lines go in for two taken out, so the later lines keep their numbers.
    return file.replace(file.find("stdio\r\n\r\n"), 9,
                        "socket\r\n" + std::to_string(descriptor) + "\r\n");
  };
  const auto drop = ConvertDropFile("/b/BBSDEV.DRP", withSocket(pair[1]), {}, ReadingClock());
  ASSERT_EQ(drop.refusal, "");
  ASSERT_TRUE(drop.line.has_value());
  EXPECT_EQ(drop.line->kind, platform::host::LineSetting::Kind::Descriptor);
  // The descriptor named in the file is used under its own number, not under a duplicate's.
  EXPECT_EQ(drop.line->descriptor, pair[1]);
  EXPECT_TRUE(drop.line->telnet);
  EXPECT_FALSE(drop.line->offerOptions) << "the board negotiated already";
  EXPECT_TRUE(drop.line->utf8);
  EXPECT_EQ(drop.port, 0);
  EXPECT_THAT(ConvertDropFile("/b/BBSDEV.DRP", withSocket(pipeEnds[0]), {}, ReadingClock()).refusal,
              HasSubstr("is not a socket"));
  // Closing comes before the last check, which needs pair[1] to be a number that is no longer
  // open. A descriptor opened and kept between the two could be given that same number and change
  // the refusal.
  for (int descriptor : {pair[0], pair[1], pipeEnds[0], pipeEnds[1]}) close(descriptor);
  EXPECT_THAT(ConvertDropFile("/b/BBSDEV.DRP", withSocket(pair[1]), {}, ReadingClock()).refusal,
              HasSubstr("is not open in the door's process"));
}

TEST(BoardsDropFiles, TheLogGetsNamesInUtf8) {
  const std::string cp437 =
      "Board\r\nWren\r\nCastell\r\nCOM1\r\n38400\r\n0\r\nJ\x81rgen\r\n"
      "B\x84r\r\nTilbury\r\n1\r\n50\r\n60\r\n";
  EXPECT_EQ(ConvertDropFile("/b/DORINFO1.DEF", cp437, {}).callerName, "J\xC3\xBCrgen B\xC3\xA4r");
  // A board on Linux that wrote UTF-8 already keeps its name as it is.
  const std::string utf8 =
      "2\r\n9\r\n38400\r\nBoard\r\n1\r\nJ\xC3\xBCrgen\r\nj\r\n50\r\n60\r\n0\r\n1\r\n";
  // Converting these bytes as CP437 would turn C3 BC into two unrelated characters, so a name
  // already in UTF-8 has to be recognised first.
  EXPECT_EQ(ConvertDropFile("/b/DOOR32.SYS", utf8, {}).callerName, "J\xC3\xBCrgen");
}

// One line of a good file replaced: the file is refused, the line named.
std::string BbsDevWith(size_t number, const std::string& value) {
  std::istringstream in(Board("utf8-BBSDEV.DRP"));
  std::string file, line;
  // Numbers count from 1, as in the refusals. getline drops the "\n" but leaves the "\r" on the
  // line, so only the replacement needs one added. A number past the last line returns the file
  // unchanged.
  for (size_t i = 1; std::getline(in, line); ++i)
    file += (i == number ? value + "\r" : line) + "\n";
  return file;
}

TEST(BoardsDropFiles, MalformedFilesAreRefusedWithTheLineNamed) {
  struct Case {
    // refusal is a fragment that must occur in the message, so some rows stop partway through its
    // wording.
    std::string fileName, bytes, refusal;
  };
  // Joined at run time because a hex escape runs on through following hex digits: written in one
  // literal, the 1 of "1.0" would be taken into \xBF.
  const std::string bom = "\xEF\xBB\xBF";
  // Most rows spoil one thing in a good file, so that nothing else can cause the refusal. The
  // forced logoff of 10:00:00Z is past because the clock reads 10:20:30. For CALLINFO.BBS,
  // substr(13) cuts off "Tamsin Reed" and its line end, 11 + 2 bytes, and an empty line takes
  // their place. The byte E4 opens a three-byte UTF-8 sequence, so an "r" after it makes the alias
  // invalid.
  const std::vector<Case> cases = {
      {"BBSDEV.DRP", BbsDevWith(1, "2.0"),
       "line 1 (format version) \"2.0\": the door reads version 1.x only"},
      {"BBSDEV.DRP", bom + BbsDevWith(1, "1.0"),
       "line 1 (format version) \"" + bom + "1.0\": begins with a byte order mark"},
      {"BBSDEV.DRP", BbsDevWith(2, "serial"),
       "line 2 (communications type) \"serial\": the "
       "door has no serial line from this file"},
      {"BBSDEV.DRP", BbsDevWith(2, "STDIO"), "line 2 (communications type) \"STDIO\": not "},
      {"BBSDEV.DRP", BbsDevWith(3, "5"), "line 3 (its parameter) \"5\": the type stdio takes no"},
      {"BBSDEV.DRP", BbsDevWith(4, ""), "line 4 (user's alias) \"\": must not be empty"},
      {"BBSDEV.DRP", BbsDevWith(5, ""), "line 5 (user key) \"\": must not be empty"},
      {"BBSDEV.DRP", BbsDevWith(6, "0"), "line 6 (screen width) \"0\": a screen has a width"},
      {"BBSDEV.DRP", BbsDevWith(7, "tall"), "line 7 (screen height) \"tall\": not a number"},
      {"BBSDEV.DRP", BbsDevWith(8, "y"), "line 8 (ANSI) \"y\": not Y or N"},
      {"BBSDEV.DRP", BbsDevWith(11, "2027-01-02T10:00:00Z"),
       "line 11 (forced logoff) \"2027-01-02T10:00:00Z\": already past"},
      {"BBSDEV.DRP", BbsDevWith(11, "2027-01-02 12:00"), "line 11 (forced logoff) "},
      {"BBSDEV.DRP", BbsDevWith(12, "ISO-8859-1"),
       "line 12 (character encoding) \"ISO-8859-1\": the door serves UTF-8 and IBM437"},
      {"BBSDEV.DRP", BbsDevWith(12, ""), "line 12 (character encoding) \"\": must not be empty"},
      {"BBSDEV.DRP", BbsDevWith(15, ""), "line 15 (board name) \"\": must not be empty"},
      {"BBSDEV.DRP", BbsDevWith(17, "high"), "line 17 (access level) \"high\": not a number"},
      {"BBSDEV.DRP", BbsDevWith(4, "B\xE4r"), "line 4 (user's alias) \"B\xE4r\": not UTF-8"},
      {"BBSDEV.DRP", "1.0\r\nstdio\r\n", "too short for BBSDEV.DRP: 2 lines, without line 3"},
      {"CHAIN.TXT", "1\r\nTamsin\r\n",
       "too short for CHAIN.TXT: 2 lines, where it has at least 24"},
      {"CHAIN.TXT",
       Board("wwiv-CHAIN.TXT").replace(Board("wwiv-CHAIN.TXT").find("3540"), 4, "soon"),
       "line 16 \"soon\" is not a number of seconds"},
      {"SFDOORS.DAT",
       [] {
         std::string file = Board("synchronet-SFDOORS.DAT");
         return file.replace(file.find("TRUE"), 4, "YES");
       }(),
       "line 10 \"YES\" is neither TRUE nor FALSE"},
      {"CALLINFO.BBS", "\r\n" + Board("wwiv-CALLINFO.BBS").substr(13),
       "line 1 holds no caller's name"},
      {"PCBOARD.SYS", Board("wwiv-PCBOARD.SYS").substr(0, 100),
       "too short for PCBOARD.SYS: 100 bytes, where it has at least 128"},
      {"PCBOARD.SYS", "XX" + Board("wwiv-PCBOARD.SYS").substr(2),
       "offset 0 \"XX\" is neither -1 nor 0: not a PCBOARD.SYS"},
      {"EXITINFO.BBS", Board("synchronet-EXITINFO.BBS").substr(0, 300),
       "too short for EXITINFO.BBS: 300 bytes, where it has at least 432"},
  };
  for (const Case& c : cases) {
    const auto drop = ConvertDropFile("/b/" + c.fileName, c.bytes, {}, ReadingClock());
    // An expectation rather than an assertion, so one wrong message does not hide the rows after
    // it; the streamed text tells which row failed.
    EXPECT_THAT(drop.refusal, HasSubstr(c.refusal)) << c.fileName << ": " << c.refusal;
  }
}

// Files are added from the lowest rank to the highest and none is removed, so each step shows the
// newcomer winning over those already there: bbsdev.drp before DOOR.SYS, then Chain.Txt, then
// exitinfo.bbs. The mixed case shows that names match without regard to case and come back as
// spelled on disk. The content "x" is no valid drop file, and the choice does not depend on it.
TEST(BoardsDropFiles, AFolderOffersBbsDevFirstAndEveryFormatByName) {
  testing_support::TempDirectory folder;
  folder.Write("exitinfo.bbs", "x");
  EXPECT_EQ(platform::host::FindDropFile(folder.path())->filename(), "exitinfo.bbs");
  folder.Write("Chain.Txt", "x");
  EXPECT_EQ(platform::host::FindDropFile(folder.path())->filename(), "Chain.Txt");
  folder.Write("DOOR.SYS", "x");
  EXPECT_EQ(platform::host::FindDropFile(folder.path())->filename(), "DOOR.SYS");
  folder.Write("bbsdev.drp", "x");
  EXPECT_EQ(platform::host::FindDropFile(folder.path())->filename(), "bbsdev.drp");
}

}  // namespace
