#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/scripted.h"

namespace {

using doorkit::kStatusMinutesColumn;
using doorkit::kStatusRow;
using ::testing::ElementsAre;
using testing_support::DoorRig;
using testing_support::FossilFunctions;

// The kit's clock and waits, in ticks.
constexpr uint32_t kSecond = doorkit::kTicksPerSecond;
constexpr uint32_t kHangUpTicks = doorkit::kHangUpDelayTicks + doorkit::kDtrLowTicks;
constexpr uint32_t kExitTicks = doorkit::kExitMessageTicks;
constexpr uint32_t kNoCarrierTicks = doorkit::kNoCarrierMessageTicks;

// `length` characters of a screen row from `column` (counted from 1).
std::string Cells(const std::string& row, int16_t column, size_t length = std::string::npos) {
  return row.substr(static_cast<size_t>(column - 1), length);
}

// A door started in local or serial mode with 60 minutes, clock at 0.
struct StartedDoor : DoorRig {
  explicit StartedDoor(const std::string& port = "COM0", const std::string& minutes = "60") {
    directory.Write("DORINFO1.DEF", DoorInfo(port, "1", minutes));
    if (port != "COM0") AttachLine(0);
    door.DoorStart();
  }
};

TEST(StatusLine, DrawnOnRow25AfterStart) {
  StartedDoor rig;
  const std::string row = rig.pc.ScreenRow(kStatusRow);
  EXPECT_EQ(Cells(row, doorkit::kStatusCallerColumn, 24), "Ilse Marlow, Tilbury, ON");
  EXPECT_EQ(Cells(row, doorkit::kStatusSpeedColumn, 5), "LOCAL");
  EXPECT_EQ(Cells(row, doorkit::kStatusSecurityColumn, 6), "Sec=50");
  EXPECT_EQ(Cells(row, kStatusMinutesColumn, 8), "        ")
      << "the clear after the refresh leaves no figure";
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(rig.pc.ScreenAttribute(kStatusRow, column), doorkit::kStatusAttribute);
  }
  EXPECT_EQ(rig.pc.ScreenRow(1), std::string(80, ' '));
  rig.door.SendText("");
  EXPECT_EQ(Cells(rig.pc.ScreenRow(kStatusRow), kStatusMinutesColumn, 8), "61 min. ");
}

TEST(StatusLine, SerialShowsTheSpeedLine) {
  StartedDoor rig("COM1");
  EXPECT_EQ(Cells(rig.pc.ScreenRow(kStatusRow), doorkit::kStatusSpeedColumn, 16),
            "38400 BAUD,N,8,1");
}

TEST(StatusLine, LongTextsStayOnRow25) {
  StartedDoor rig;
  const std::string before24 = rig.pc.ScreenRow(24);
  rig.door.StatusMessage(std::string(100, 'M'));
  EXPECT_EQ(rig.pc.ScreenRow(24), before24);
  EXPECT_EQ(rig.pc.ScreenRow(kStatusRow), std::string(80, 'M'));
  rig.door.VideoWrite("ABCDEF", kStatusRow, 78);
  EXPECT_EQ(rig.pc.ScreenRow(kStatusRow).substr(77), "ABC");
  EXPECT_EQ(rig.pc.PeekByte(0xB800, 4000), ' ') << "nothing written behind the screen";
  rig.door.VideoWriteAttr("XY", kStatusRow, 80, 0x1F, 0);
  EXPECT_EQ(rig.pc.ScreenCharacter(kStatusRow, 80), 'X');
  EXPECT_EQ(rig.pc.PeekByte(0xB800, 4000), ' ');
  rig.door.VideoWriteAttr("Z", 1, 1, 0x1F, 200);  // no such page: dropped
  EXPECT_EQ(rig.pc.ScreenCharacter(1, 1), ' ');
}

TEST(StatusLine, MessagesAreCentred) {
  StartedDoor rig;
  for (auto [length, column] : std::vector<std::pair<int, int>>{{29, 25}, {30, 25}, {35, 22}}) {
    rig.door.StatusMessage(std::string(static_cast<size_t>(length), 'q'));
    const std::string row = rig.pc.ScreenRow(kStatusRow);
    EXPECT_EQ(row.find('q') + 1, static_cast<size_t>(column)) << length;
  }
}

TEST(StatusLine, MonochromeAdapterWritesWithRetraceWaits) {
  DoorRig rig;
  rig.pc.SetMonochrome(true);
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM0"));
  rig.door.DoorStart();
  EXPECT_EQ(Cells(rig.pc.ScreenRow(kStatusRow), doorkit::kStatusSpeedColumn, 5), "LOCAL");
  EXPECT_EQ(rig.pc.PeekByte(0xB000, (24 * 80 + 39) * 2), 'L');
  EXPECT_TRUE(rig.pc.interruptsEnabled());
}

TEST(LocalEcho, SendLineOnRow24ScrollsAndKeepsTheStatusLine) {
  StartedDoor rig;
  rig.door.SendText("top");
  for (int i = 0; i < 23; ++i) rig.door.SendText("\n\r");
  rig.door.SendText("row24");
  EXPECT_EQ(rig.pc.ScreenRow(24).substr(0, 5), "row24");
  const std::string status = rig.pc.ScreenRow(kStatusRow);
  rig.door.SendLine("");
  EXPECT_EQ(rig.pc.ScreenRow(23).substr(0, 5), "row24");
  EXPECT_EQ(rig.pc.ScreenRow(1).substr(0, 3), "   ") << "row 1 scrolled away";
  EXPECT_EQ(rig.pc.Cursor().row + 1, 24);
  EXPECT_EQ(rig.pc.Cursor().column, 0);
  EXPECT_EQ(rig.pc.ScreenRow(kStatusRow), status);
  rig.door.SendText("x\n");  // a bare LF leaves the cursor on row 25 ...
  EXPECT_EQ(rig.pc.Cursor().row + 1, 25);
  rig.door.SendText("y");  // ... until the next byte scrolls first
  EXPECT_EQ(rig.pc.ScreenRow(24).substr(0, 2), "y ");
  EXPECT_EQ(rig.pc.ScreenRow(kStatusRow), status);
}

TEST(LocalEcho, FormFeedClearsAndRedraws) {
  StartedDoor rig;
  rig.door.SendText(
      "before\x0C"
      "after");
  EXPECT_EQ(rig.pc.ScreenRow(1).substr(0, 6), "after ");
  EXPECT_EQ(Cells(rig.pc.ScreenRow(kStatusRow), doorkit::kStatusCallerColumn, 4), "Ilse");
  EXPECT_EQ(Cells(rig.pc.ScreenRow(kStatusRow), kStatusMinutesColumn, 8), "        ")
      << "no minutes until the next refresh";
}

TEST(LocalEcho, BackspaceIsOneByteOnTheLineAndErasesLocally) {
  StartedDoor rig("COM1");
  rig.line->sent.clear();
  rig.door.SendText("ab\x08");
  EXPECT_EQ(rig.line->sent, "ab\x08");
  EXPECT_EQ(rig.pc.ScreenRow(1).substr(0, 2), "a ");
  EXPECT_EQ(rig.pc.Cursor().column, 1);
}

TEST(Sends, EmptyTextAndBellAndRemote) {
  StartedDoor rig("COM1");
  rig.line->sent.clear();
  const size_t calls = rig.pc.fossilCalls().size();
  rig.door.SendText("");
  rig.door.SetBell(0);
  rig.door.RingBell();
  std::vector<uint16_t> blocks;  // the lengths of the blocks written since
  for (size_t i = calls; i < rig.pc.fossilCalls().size(); ++i) {
    const auto& call = rig.pc.fossilCalls()[i];
    if (call.function == 0x19) blocks.push_back(call.registers.cx);
  }
  EXPECT_THAT(blocks, ElementsAre(0, 0)) << "an empty text and a silent bell are empty blocks";
  rig.door.SetBell(1);
  rig.door.RingBell();
  rig.door.SendNewlines(0);
  rig.door.SendNewlines(-3);
  rig.door.SendNewlines(2);
  rig.door.AnsiReset();
  EXPECT_EQ(rig.line->sent, "\x07\n\r\n\r\x1b[0;m");
  EXPECT_EQ(rig.pc.ScreenRow(1).substr(0, 2), "  ") << "the bell is not echoed";
}

struct MinutesCase {
  int32_t secondsLeft;
  std::string figure;
  bool ends;
};

class MinutesFigure : public ::testing::TestWithParam<MinutesCase> {};

TEST_P(MinutesFigure, ShowsTheFigureAndEndsAtZero) {
  const MinutesCase& c = GetParam();
  StartedDoor rig("COM0", "60");
  // now = start + allowed - left
  rig.backends.ticks = static_cast<uint32_t>((3600 - c.secondsLeft) * doorkit::kTicksPerSecond);
  int16_t minutes = 0;
  std::string rowAtFirstWait;
  rig.backends.onIdle = [&] {
    if (rowAtFirstWait.empty()) rowAtFirstWait = rig.pc.ScreenRow(kStatusRow);
  };
  const int code = rig.Run([&] { rig.door.MinutesLeft(minutes); });
  EXPECT_EQ(code, c.ends ? 0 : -1);
  if (c.ends) {
    // The figure is drawn, then covered by the notice of the end.
    EXPECT_EQ(Cells(rowAtFirstWait, doorkit::kStatusTimeUpColumn, 10), "Exceeded  ");
  } else {
    EXPECT_EQ(Cells(rig.pc.ScreenRow(kStatusRow), kStatusMinutesColumn, c.figure.size()), c.figure);
    EXPECT_EQ(minutes, doorkit::NumericValue(c.figure));
  }
}

const MinutesCase kMinutesCases[] = {
    {.secondsLeft = 59, .figure = "1 min. "},
    {.secondsLeft = 60, .figure = "2 min. "},
    {.secondsLeft = 119, .figure = "2 min. "},
    {.secondsLeft = 3600, .figure = "61 min. "},
    {.secondsLeft = 0, .figure = "1 min. ", .ends = true},
    {.secondsLeft = -59, .figure = "1 min. ", .ends = true},
    {.secondsLeft = -60, .figure = "0 min. ", .ends = true},
};

INSTANTIATE_TEST_SUITE_P(Table, MinutesFigure, ::testing::ValuesIn(kMinutesCases),
                         [](const auto& info) {
                           const int32_t left = info.param.secondsLeft;
                           return (left < 0 ? "minus" : "") +
                                  std::to_string(left < 0 ? -left : left);
                         });

TEST(MinutesFigure, ShorterFigureCoversTheLongerOne) {
  StartedDoor rig("COM0", "200");
  rig.door.DrawStatusLine(0);
  EXPECT_EQ(Cells(rig.pc.ScreenRow(kStatusRow), kStatusMinutesColumn, 9), "201 min. ");
  rig.backends.ticks = 191 * 60 * kSecond;
  rig.door.DrawStatusLine(0);
  EXPECT_EQ(Cells(rig.pc.ScreenRow(kStatusRow), kStatusMinutesColumn, 9), "10 min.  ");
}

TEST(TimeLimit, EndsWithBellMessageAndHangUp) {
  StartedDoor rig("COM1", "1");
  rig.line->sent.clear();
  rig.backends.ticks = 60 * kSecond;
  const uint32_t before = rig.backends.ticks;
  EXPECT_EQ(rig.Run([&] { rig.door.SendText("never"); }), 0);
  EXPECT_EQ(rig.line->sent, "\x07\n\r****  TIME LIMIT EXCEEDED -- CALL BACK TOMORROW  ****\n\r");
  EXPECT_EQ(rig.line->dtrChanges, (std::vector<bool>{false, true}));
  EXPECT_GE(rig.backends.ticks - before, kHangUpTicks + kExitTicks - 3);
  EXPECT_EQ(rig.pc.ScreenRow(kStatusRow).substr(21, 35), "    Returning to BBS, One moment...");
  EXPECT_EQ(rig.pc.ScreenRow(2).substr(0, 20), "****  TIME LIMIT EXC");
  EXPECT_EQ(FossilFunctions(rig.pc).back(), 0x05);
}

TEST(TimeLimit, EnforcedInLocalModeToo) {
  StartedDoor rig("COM0", "1");
  rig.backends.ticks = 60 * kSecond;
  EXPECT_EQ(rig.Run([&] { rig.door.SendText("x"); }), 0);
  EXPECT_EQ(rig.pc.ScreenRow(2).substr(0, 20), "****  TIME LIMIT EXC");
}

TEST(TimeLimit, ZeroMinutesEndsAtTheStartupClear) {
  DoorRig rig;
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM0", "1", "0"));
  EXPECT_EQ(rig.Run([&] { rig.door.DoorStart(); }), 0);
  EXPECT_EQ(rig.pc.ScreenRow(kStatusRow).substr(21, 35), "    Returning to BBS, One moment...");
}

TEST(TimeLimit, MidnightDoesNotGiveADayBack) {
  DoorRig rig;
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM0", "1", "10"));
  rig.backends.ticks = platform::kTicksPerDay - 120 * kSecond;  // two minutes before midnight
  rig.door.DoorStart();
  rig.backends.ticks = 60 * kSecond;  // one minute after
  rig.door.DrawStatusLine(0);
  EXPECT_EQ(Cells(rig.pc.ScreenRow(kStatusRow), kStatusMinutesColumn, 7), "8 min. ");
  EXPECT_EQ(rig.door.TickSeconds(), 60);
}

TEST(Carrier, LostWhileWaitingForOutputEndsWithoutSending) {
  StartedDoor rig("COM1");
  rig.line->acceptOutput = false;
  rig.door.SendText("first");
  rig.backends.onIdle = [&] { rig.line->carrier = false; };
  EXPECT_EQ(rig.Run([&] { rig.door.SendText("second"); }), 0);
  for (const auto& call : rig.pc.fossilCalls()) {
    EXPECT_FALSE(call.function == 0x19 && call.registers.cx == 6) << "the waiting text was sent";
  }
  EXPECT_EQ(rig.pc.ScreenRow(1).substr(0, 6), "first ");
  EXPECT_EQ(rig.pc.ScreenRow(kStatusRow).substr(21, 35), "    Returning to BBS, One moment...");
}

TEST(Carrier, ReaderThatStopsReadingIsDroppedAfterTheIdleLimit) {
  StartedDoor rig("COM1");
  rig.line->acceptOutput = false;
  rig.door.SendText("first");
  const uint32_t before = rig.backends.ticks;
  std::string lastMessage;
  EXPECT_EQ(rig.Run([&] { rig.door.SendText("second"); }), 0);
  const uint32_t waited = rig.backends.ticks - before;
  EXPECT_GT(waited, 120 * kSecond);
  EXPECT_LT(waited, 125 * kSecond + kNoCarrierTicks + kExitTicks);
  EXPECT_EQ(rig.pc.ScreenRow(kStatusRow).substr(21, 35), "    Returning to BBS, One moment...");
}

TEST(Carrier, ACallerWhoTakesNoOutputButTypesIsLostAfterTheIdleLimit) {
  StartedDoor rig("COM1");
  rig.line->acceptOutput = false;
  rig.door.SendText("first");  // stays in the driver
  const uint32_t before = rig.backends.ticks;
  // A key at every wait: the inactivity watchdog never fires.
  rig.backends.onIdle = [&] { rig.line->received += "x"; };
  EXPECT_EQ(rig.Run([&] { rig.door.Prompt("", "YN", doorkit::kPromptWaiting); }), 0);
  const uint32_t waited = rig.backends.ticks - before;
  EXPECT_GT(waited, 120 * kSecond);
  EXPECT_LT(waited, 122 * kSecond + kNoCarrierTicks + kExitTicks + 2);
  EXPECT_EQ(rig.door.session().end, doorkit::DoorEnd::CarrierLost);
}

TEST(Carrier, KeyWaitingAndOutputEmptyAnswerFromTheStatus) {
  StartedDoor rig("COM1");
  rig.line->received = "k";
  EXPECT_EQ(rig.door.KeyWaiting(), 256);
  rig.pc.PushKey({'l', 0});
  EXPECT_EQ(rig.door.KeyWaiting(), -1) << "a local key wins";
  EXPECT_EQ(rig.door.OutputEmpty(), 16384);
}

// With the carrier gone, KeyWaiting ends the door at the carrier check
// before its own status read; OutputEmpty reads its status first.
TEST(Carrier, CheckedBeforeTheStatusReadInKeyWaitingAndAfterItInOutputEmpty) {
  struct Case {
    const char* call;
    std::function<void(doorkit::Door&)> body;
    std::vector<int> driverCalls;  // from the call to the end of the door
  };
  const std::vector<Case> cases = {
      {.call = "KeyWaiting",
       .body = [](doorkit::Door& door) { door.KeyWaiting(); },
       .driverCalls = {0x03, 0x05}},
      {.call = "OutputEmpty",
       .body = [](doorkit::Door& door) { door.OutputEmpty(); },
       .driverCalls = {0x03, 0x03, 0x05}},
  };
  for (const Case& c : cases) {
    StartedDoor rig("COM1");
    rig.line->carrier = false;
    const size_t before = FossilFunctions(rig.pc).size();
    EXPECT_EQ(rig.Run([&] { c.body(rig.door); }), 0) << c.call;
    const std::vector<int> calls = FossilFunctions(rig.pc);
    EXPECT_EQ(std::vector<int>(calls.begin() + static_cast<long>(before), calls.end()),
              c.driverCalls)
        << c.call;
    EXPECT_EQ(rig.door.session().end, doorkit::DoorEnd::CarrierLost) << c.call;
  }
}

TEST(Dtr, AnyNonzeroRaises) {
  StartedDoor rig("COM1");
  rig.door.SetDtr(5);
  rig.door.SetDtr(0);
  EXPECT_EQ(rig.pc.fossilCalls().back().registers.ax, 0x0600);
  EXPECT_EQ(rig.pc.fossilCalls()[rig.pc.fossilCalls().size() - 2].registers.ax, 0x0601);
  EXPECT_EQ(rig.line->dtrChanges, (std::vector<bool>{true, false}));
}

}  // namespace
