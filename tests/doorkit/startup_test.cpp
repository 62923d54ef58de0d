#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/scripted.h"

namespace {

using testing_support::DoorRig;
using testing_support::FossilFunctions;

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(PATHMERE_FIXTURES) + "/dorinfo/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct DoorInfoCase {
  const char* name;
  std::string file;
  int16_t portIndex;
  int16_t ansiGraphics;
  int32_t timeAllowed;
  std::string securityLevel;
  std::string callerLocation;
};

class DoorInfoReading : public ::testing::TestWithParam<DoorInfoCase> {};

TEST_P(DoorInfoReading, GivesTheBoardsValues) {
  const DoorInfoCase& c = GetParam();
  DoorRig rig;
  rig.directory.Write("DORINFO1.DEF", c.file);
  std::string lineSix = "untouched";
  rig.door.GetDoorInfo(doorkit::kReadDoorInfo, lineSix);
  const auto& s = rig.door.session();
  EXPECT_EQ(s.portIndex, c.portIndex);
  EXPECT_EQ(s.timeAllowed, c.timeAllowed);
  EXPECT_EQ(s.securityLevel, c.securityLevel);
  EXPECT_EQ(s.callerLocation, c.callerLocation);
  std::string graphics;
  rig.door.GetDoorInfo(doorkit::kGraphicsLine, graphics);
  EXPECT_EQ(static_cast<int16_t>(doorkit::NumericValue(graphics)), c.ansiGraphics);
}

std::string Lines(std::initializer_list<std::string> lines, const std::string& end = "\r\n") {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

const DoorInfoCase kDoorInfoCases[] = {
    {.name = "lfUpperCase",
     .file = Fixture("lf-upper-case.DEF"),
     .portIndex = 0,
     .ansiGraphics = 1,
     .timeAllowed = 3600,
     .securityLevel = "50",
     .callerLocation = "TILBURY, ON"},
    {.name = "crlf13Lines",
     .file = Fixture("crlf-13-lines.DEF"),
     .portIndex = 0,
     .ansiGraphics = 2,
     .timeAllowed = 32760,
     .securityLevel = "100",
     .callerLocation = "Tilbury, ON"},
    {.name = "lf13Lines",
     .file = Fixture("lf-13-lines.DEF"),
     .portIndex = 0,
     .ansiGraphics = 1,
     .timeAllowed = 2700,
     .securityLevel = "30",
     .callerLocation = "Tilbury, ON"},
    {.name = "crlfLocal",
     .file = Fixture("crlf-local.DEF"),
     .portIndex = -1,
     .ansiGraphics = 1,
     .timeAllowed = 3600,
     .securityLevel = "255",
     .callerLocation = "Local"},
    {.name = "crQuoted",
     .file = Fixture("cr-quoted.DEF"),
     .portIndex = 1,
     .ansiGraphics = 0,
     .timeAllowed = 2700,
     .securityLevel = "Co Sysop",
     .callerLocation = "Tilbury, ON"},
    {.name = "crlfComma",
     .file = Fixture("crlf-comma.DEF"),
     .portIndex = 0,
     .ansiGraphics = 1,
     .timeAllowed = 2700,
     .securityLevel = "Co-Sysop",
     .callerLocation = "Tilbury, ON"},
    {.name = "portWithTrailingBlank",
     .file = Lines({"B", "S", "L", "COM1 ", "2400", "0", "A", "B", "C", "1", "10", "45"}),
     .portIndex = -1,
     .ansiGraphics = 1,
     .timeAllowed = 2700,
     .securityLevel = "10",
     .callerLocation = "C"},
    {.name = "com10IsLocal",
     .file = Lines({"B", "S", "L", "COM10", "2400", "0", "A", "B", "C", "1", "10", "45"}),
     .portIndex = -1,
     .ansiGraphics = 1,
     .timeAllowed = 2700,
     .securityLevel = "10",
     .callerLocation = "C"},
    {.name = "minutesWithBlanksAndWords",
     .file = Lines(
         {"B", "S", "L", "COM2", "2400", "0", "A", "B", "C", "1", "10", "   45 minutes left"}),
     .portIndex = 1,
     .ansiGraphics = 1,
     .timeAllowed = 2700,
     .securityLevel = "10",
     .callerLocation = "C"},
    {.name = "negativeMinutes",
     .file = Lines({"B", "S", "L", "COM1", "2400", "0", "A", "B", "C", "0", "10", "-5"}),
     .portIndex = 0,
     .ansiGraphics = 0,
     .timeAllowed = -300,
     .securityLevel = "10",
     .callerLocation = "C"},
    // Past what 32 bits of seconds hold: the most they hold, not a wrap.
    {.name = "minutesTooManyForSeconds",
     .file = Lines({"B", "S", "L", "COM1", "2400", "0", "A", "B", "C", "0", "10", "35791395"}),
     .portIndex = 0,
     .ansiGraphics = 0,
     .timeAllowed = 2147483640,
     .securityLevel = "10",
     .callerLocation = "C"},
    // 2^31 and 2^32 + 60 minutes: held before they could wrap in 32 bits.
    {.name = "minutesPast31Bits",
     .file = Lines({"B", "S", "L", "COM1", "2400", "0", "A", "B", "C", "0", "10", "2147483648"}),
     .portIndex = 0,
     .ansiGraphics = 0,
     .timeAllowed = 2147483640,
     .securityLevel = "10",
     .callerLocation = "C"},
    {.name = "minutesPast32Bits",
     .file = Lines({"B", "S", "L", "COM1", "2400", "0", "A", "B", "C", "0", "10", "4294967356"}),
     .portIndex = 0,
     .ansiGraphics = 0,
     .timeAllowed = 2147483640,
     .securityLevel = "10",
     .callerLocation = "C"},
    {.name = "negativeMinutesTooMany",
     .file = Lines({"B", "S", "L", "COM1", "2400", "0", "A", "B", "C", "0", "10", "-99999999"}),
     .portIndex = 0,
     .ansiGraphics = 0,
     .timeAllowed = -2147483640,
     .securityLevel = "10",
     .callerLocation = "C"},
    {.name = "wordAsMinutes",
     .file = Lines({"B", "S", "L", "COM1", "2400", "0", "A", "B", "C", "x", "10", "many"}),
     .portIndex = 0,
     .ansiGraphics = 0,
     .timeAllowed = 0,
     .securityLevel = "10",
     .callerLocation = "C"},
    {.name = "commaAtEndOfLine11",
     .file = Lines({"B", "S", "L", "COM1", "2400", "0", "A", "B", "C", "1", "10,", "30"}),
     .portIndex = 0,
     .ansiGraphics = 1,
     .timeAllowed = 1800,
     .securityLevel = "10",
     .callerLocation = "C"},
    {.name = "securityWithInnerBlanks",
     .file = Lines({"B", "S", "L", "COM1", "2400", "0", "A", "B", "C", "1", "Co Sysop ", "30"}),
     .portIndex = 0,
     .ansiGraphics = 1,
     .timeAllowed = 1800,
     .securityLevel = "Co Sysop ",
     .callerLocation = "C"},
    {.name = "hexGraphics",
     .file = Lines({"B", "S", "L", "COM1", "2400", "0", "A", "B", "C", "&H1F", "10", "1"}),
     .portIndex = 0,
     .ansiGraphics = 31,
     .timeAllowed = 60,
     .securityLevel = "10",
     .callerLocation = "C"},
    {.name = "shortFile",
     .file = Lines({"B", "S", "L"}),
     .portIndex = -1,
     .ansiGraphics = 0,
     .timeAllowed = 0,
     .securityLevel = "",
     .callerLocation = ""},
    {.name = "emptyFile",
     .file = "",
     .portIndex = -1,
     .ansiGraphics = 0,
     .timeAllowed = 0,
     .securityLevel = "",
     .callerLocation = ""},
    {.name = "lfInsideCrFile",
     .file = "Board\rSysop\rLast\rCOM1\r2400\r0\rA\nB\rLast\rLoc\r1\r5\r45\r",
     .portIndex = 0,
     .ansiGraphics = 0,
     .timeAllowed = 300,
     .securityLevel = "1",
     .callerLocation = "Last"},
};

INSTANTIATE_TEST_SUITE_P(Files, DoorInfoReading, ::testing::ValuesIn(kDoorInfoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DoorInfo, FieldsAsText) {
  DoorRig rig;
  rig.directory.Write("DORINFO1.DEF", Fixture("cr-quoted.DEF"));
  std::string result;
  rig.door.GetDoorInfo(doorkit::kReadDoorInfo, result);
  EXPECT_EQ(result, "0") << "field 0 passes back line 6";
  rig.door.GetDoorInfo(doorkit::kTimeAllowed, result);
  EXPECT_EQ(result, "2700");
  rig.door.GetDoorInfo(doorkit::kPortIndex, result);
  EXPECT_EQ(result, "1");
  rig.door.GetDoorInfo(doorkit::kCallerFirstName, result);
  EXPECT_EQ(result, "Ilse");
  rig.door.GetDoorInfo(doorkit::kBoardName, result);
  EXPECT_EQ(result, "Quayside Relay");
  rig.door.GetDoorInfo(doorkit::kBaudLine, result);
  EXPECT_EQ(result, "2400 BAUD,N,8,1");
  for (int16_t field : {13, -1}) {
    result = "kept";
    rig.door.GetDoorInfo(field, result);
    EXPECT_EQ(result, "kept");
  }
  rig.directory.Write("DORINFO1.DEF", Fixture("crlf-local.DEF"));
  rig.door.GetDoorInfo(doorkit::kReadDoorInfo, result);
  rig.door.GetDoorInfo(doorkit::kPortIndex, result);
  EXPECT_EQ(result, "-1");
}

TEST(DoorInfo, DorinfoWinsOverLocalAndLocalIsTheFallback) {
  DoorRig rig;
  rig.directory.Write("local.def", DoorRig::DoorInfo("COM0", "0", "10"));
  std::string result;
  rig.door.GetDoorInfo(doorkit::kReadDoorInfo, result);
  EXPECT_EQ(rig.door.session().timeAllowed, 600);
  rig.directory.Write("dorinfo1.def", DoorRig::DoorInfo("COM0", "0", "20"));
  rig.door.GetDoorInfo(doorkit::kReadDoorInfo, result);
  EXPECT_EQ(rig.door.session().timeAllowed, 1200);
}

TEST(DoorInfo, NumericValue) {
  EXPECT_EQ(doorkit::NumericValue("  45xyz"), 45);
  EXPECT_EQ(doorkit::NumericValue("-12"), -12);
  EXPECT_EQ(doorkit::NumericValue("abc"), 0);
  EXPECT_EQ(doorkit::NumericValue(""), 0);
  EXPECT_EQ(doorkit::NumericValue("&HFF"), 255);
  EXPECT_EQ(doorkit::NumericValue("99999999999"),
            static_cast<int32_t>(99999999999ULL & 0xFFFFFFFF));
}

TEST(DoorSettings, IdleLimitAndBell) {
  DoorRig rig;
  for (auto [minutes, seconds] : std::vector<std::pair<int16_t, int16_t>>{
           {0, 60}, {-5, 60}, {1, 60}, {2, 120}, {546, 32760}}) {
    rig.door.SetIdleLimit(minutes);
    EXPECT_EQ(rig.door.session().idleLimit, seconds) << minutes;
  }
  rig.door.SetBell(0);
  EXPECT_EQ(rig.door.session().bellText, "");
  rig.door.SetBell(7);
  EXPECT_EQ(rig.door.session().bellText, "\x07");
}

TEST(DoorStartup, MissingDoorInfoIsReportedLocally) {
  DoorRig rig;
  EXPECT_EQ(rig.Run([&] { rig.door.DoorStart(); }), 0);
  EXPECT_EQ(rig.pc.ScreenRow(1), std::string(80, ' '));
  EXPECT_EQ(rig.pc.ScreenRow(2).substr(0, 43), "ERROR: DORINFO1.DEF or LOCAL.DEF not found.");
  EXPECT_EQ(rig.pc.bellCount(), 1);
}

TEST(DoorStartup, DriverThatDoesNotAnswerIsReportedLocally) {
  DoorRig rig;  // no line on COM1: no driver answers
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM1"));
  EXPECT_EQ(rig.Run([&] { rig.door.DoorStart(); }), 0);
  EXPECT_EQ(rig.pc.ScreenRow(2).substr(0, 65),
            "ERROR: Needs a REVISION 5 FOSSIL COMMUNICATION DRIVER to operate.");
  EXPECT_EQ(rig.pc.bellCount(), 1);
  EXPECT_EQ(FossilFunctions(rig.pc), std::vector<int>{0x04});
}

TEST(DoorStartup, LocalModeMakesNoFossilCall) {
  DoorRig rig;
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM0"));
  rig.pc.PushKey({'x', 0});
  const int code = rig.Run([&] {
    rig.door.DoorStart();
    rig.door.SendLine("hello");
    EXPECT_EQ(rig.door.WaitKey(), "x");
    EXPECT_EQ(rig.door.KeyWaiting(), 0);
    EXPECT_EQ(rig.door.OutputEmpty(), 1);
    rig.door.RingBell();
    rig.pc.PushKey({0, 0x3B});
    rig.pc.PushKey({'z', 0});
    rig.door.PurgeInput();
    EXPECT_TRUE(rig.pc.KeyboardEmpty()) << "extended keys are taken whole";
    rig.door.PurgeOutput();
    const uint32_t before = rig.backends.ticks;
    rig.door.HangUp();
    EXPECT_GE(rig.backends.ticks - before,
              static_cast<uint32_t>(doorkit::kHangUpDelayTicks + doorkit::kDtrLowTicks - 1))
        << "the waits of a hang-up still take place";
    rig.door.DoorExit();
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(rig.pc.fossilCalls().empty());
}

TEST(DoorStartup, SerialModeMakesExactlyTheDriverCalls) {
  DoorRig rig;
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM2"));
  rig.AttachLine(1);
  EXPECT_EQ(rig.Run([&] {
    rig.door.DoorStart();
    rig.door.DoorExit();
  }),
            0);
  // Activate; the form feed: status for the drained buffer, status for the
  // carrier, write block; deactivate.
  EXPECT_EQ(FossilFunctions(rig.pc), (std::vector<int>{0x04, 0x03, 0x03, 0x19, 0x05}));
  const auto& calls = rig.pc.fossilCalls();
  EXPECT_EQ(calls[0].registers.ax, 0x0400);
  EXPECT_EQ(calls[0].registers.bx, 0);
  for (const auto& call : calls) {
    EXPECT_EQ(call.registers.dx, 1);
    EXPECT_EQ(call.registers.flags, 0x0200);
    EXPECT_EQ(call.registers.ax >> 8, call.function);
  }
  EXPECT_EQ(calls[3].registers.cx, 1);
  EXPECT_EQ(rig.line->sent, "\x0C");
}

TEST(DoorExits, DoorExitShowsItsMessageAndWaits) {
  DoorRig rig;
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM0"));
  rig.door.DoorStart();
  const uint32_t before = rig.backends.ticks;
  EXPECT_EQ(rig.Run([&] { rig.door.DoorExit(); }), 0);
  EXPECT_GE(rig.backends.ticks - before, static_cast<uint32_t>(doorkit::kExitMessageTicks - 1));
  EXPECT_EQ(rig.pc.ScreenRow(doorkit::kStatusRow).substr(21, 35),
            "    Returning to BBS, One moment...");
  EXPECT_EQ(rig.pc.ScreenAttribute(doorkit::kStatusRow, 1), doorkit::kStatusAttribute);
}

}  // namespace
