#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scripted.h"

namespace {

using ::testing::HasSubstr;
using testing_support::DoorRig;

// The kit's clock and its waits at the end of an idle call, in ticks.
constexpr uint32_t kSecond = doorkit::kTicksPerSecond;
constexpr uint32_t kIdleHangUpTicks = doorkit::kInactivityMessageTicks +
                                      doorkit::kHangUpDelayTicks + doorkit::kDtrLowTicks +
                                      doorkit::kExitMessageTicks;

const std::string kWarning = "**** Warning - inactivity time out in 30 seconds!";
const std::string kHangUpText = "**** User inactivity time out, hanging up...";

// A door on COM1, started at `startTicks`.
struct SerialDoor : DoorRig {
  explicit SerialDoor(uint32_t startTicks = 0) : startTicks(startTicks) {
    backends.ticks = startTicks;
    directory.Write("DORINFO1.DEF", DoorInfo("COM1", "1", "600"));
    AttachLine(0);
    door.DoorStart();
    line->sent.clear();
  }
  uint32_t startTicks;
};

struct LineCase {
  const char* name;
  int16_t maximum;
  std::string remoteKeys;
  std::vector<platform::KeyPress> localKeys;
  std::string text;
  std::string sent;
  std::string screen;  // start of row 1
};

class LineInputTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineInputTable, ReturnsSendsAndShows) {
  const LineCase& c = GetParam();
  SerialDoor rig;
  rig.line->received = c.remoteKeys;
  for (const auto& key : c.localKeys) rig.pc.PushKey(key);
  std::string text;
  EXPECT_EQ(rig.Run([&] { text = rig.door.LineInput("", c.maximum); }), -1);
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(rig.line->sent, c.sent);
  EXPECT_EQ(rig.pc.ScreenRow(1).substr(0, c.screen.size()), c.screen);
}

std::vector<platform::KeyPress> Local(const std::string& keys) {
  std::vector<platform::KeyPress> presses;
  for (char c : keys) presses.push_back({static_cast<uint8_t>(c), 0});
  return presses;
}

const LineCase kLineCases[] = {
    {.name = "foldsWithNegativeMaximum",
     .maximum = -20,
     .remoteKeys = "abc\r",
     .text = "ABC",
     .sent = "ABC\n\r",
     .screen = "ABC "},
    {.name = "plainKeepsCase",
     .maximum = 20,
     .remoteKeys = "aBc\r",
     .text = "aBc",
     .sent = "aBc\n\r",
     .screen = "aBc "},
    {.name = "upperHalfAcceptedAnd255Dropped",
     .maximum = 10,
     .remoteKeys = "\x81\xff\x80x\r",
     .text = "\x81\x80x",
     .sent = "\x81\x80x\n\r",
     .screen = "\x81\x80x"},
    {.name = "delErasesAsBackspaceDoes",
     .maximum = 10,
     .remoteKeys = "harx\x7f\r",
     .text = "har",
     .sent = "harx\b\n\r",
     .screen = "har "},
    {.name = "escapeWipesText",
     .maximum = 10,
     .remoteKeys = "abc\x1b"
                   "d\r",
     .text = "d",
     .sent = "abc\b\b\bd\n\r",
     .screen = "d  "},
    {.name = "escapeOnEmpty",
     .maximum = 10,
     .remoteKeys = "\x1b\r",
     .text = "",
     .sent = "\n\r",
     .screen = " "},
    {.name = "backspace",
     .maximum = 10,
     .remoteKeys = "ab\bc\r",
     .text = "ac",
     .sent = "ab\bc\n\r",
     .screen = "ac "},
    {.name = "backspaceOnEmpty",
     .maximum = 10,
     .remoteKeys = "\b\r",
     .text = "",
     .sent = "\n\r",
     .screen = " "},
    {.name = "maximumReached",
     .maximum = 3,
     .remoteKeys = "abcd\be\r",
     .text = "abe",
     .sent = "abc\be\n\r",
     .screen = "abe "},
    {.name = "maximumZero",
     .maximum = 0,
     .remoteKeys = "ab\r",
     .text = "",
     .sent = "\n\r",
     .screen = "  "},
    {.name = "controlsAreOrdinary",
     .maximum = 5,
     .remoteKeys = "\t\n\r",
     .text = "\t\n",
     .sent = "\t\n\n\r",
     .screen = ""},
    {.name = "extendedLocalKeyIsTwoBytes",
     .maximum = 3,
     .localKeys = {{'a', 0}, {'b', 0}, {0, 0x3B}, {'c', 0}, {'\r', 0}},
     .text = std::string("ab\0;", 4),
     .sent = std::string("ab\0;\n\r", 6),
     .screen = "ab"},
    {.name = "localKeysAreFoldedToo",
     .maximum = -5,
     .localKeys = Local("xy\r"),
     .text = "XY",
     .sent = "XY\n\r",
     .screen = "XY"},
};

INSTANTIATE_TEST_SUITE_P(Keys, LineInputTable, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineInputPrompt, PromptIsSentFirst) {
  SerialDoor rig;
  rig.line->received = "q\r";
  EXPECT_EQ(rig.door.LineInput("> ", -4), "Q");
  EXPECT_EQ(rig.line->sent, "> Q\n\r");
}

TEST(GetKey, LocalKeyWinsAndTheRemoteByteIsLost) {
  SerialDoor rig;
  EXPECT_EQ(rig.door.GetKey(), "");
  rig.line->received = "r";
  rig.pc.PushKey({'l', 0});
  EXPECT_EQ(rig.door.GetKey(), "l");
  EXPECT_EQ(rig.door.GetKey(), "") << "the remote byte read in that poll is gone";
  rig.pc.PushKey({0, 0x48});
  EXPECT_EQ(rig.door.GetKey(), std::string("\0H", 2));
}

TEST(GetKey, LocalModeWithNoKey) {
  DoorRig rig;
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM0"));
  rig.door.DoorStart();
  EXPECT_EQ(rig.door.GetKey(), "");
}

// Runs WaitKey from `startTicks` with nobody typing, so the clock moves a
// tick at every wait; returns the exit code and records when each text was sent.
struct IdleRun {
  int code = 0;
  std::string key;
  std::vector<std::pair<std::string, uint32_t>> sends;
};

IdleRun WaitIdle(SerialDoor& rig, int waits = 1) {
  IdleRun run;
  rig.backends.ticks = rig.startTicks;
  const uint32_t start = rig.startTicks;
  rig.line->onSend = [&](std::string_view bytes) {
    run.sends.emplace_back(
        std::string(bytes),
        (rig.backends.ticks + platform::kTicksPerDay - start) % platform::kTicksPerDay);
  };
  run.code = rig.Run([&] {
    for (int i = 0; i < waits; ++i) run.key = rig.door.WaitKey();
  });
  return run;
}

// The clock, in ticks since the wait began, when a text was sent.
uint32_t SentAt(const IdleRun& run, const std::string& text) {
  for (const auto& [bytes, ticks] : run.sends) {
    if (bytes.find(text) != std::string::npos) return ticks;
  }
  return 0;
}

int Count(const IdleRun& run, const std::string& text) {
  int count = 0;
  for (const auto& send : run.sends) count += send.first.find(text) != std::string::npos;
  return count;
}

TEST(Inactivity, WarnsAfterMoreThan90AndHangsUpAfterMoreThan120Seconds) {
  SerialDoor rig;
  const IdleRun run = WaitIdle(rig);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(Count(run, kWarning), 1) << "once per wait";
  const uint32_t warnedAt = SentAt(run, "\x07");
  EXPECT_GE(warnedAt, 91 * kSecond) << "not at 90: the comparison is strict";
  EXPECT_LT(warnedAt, 92 * kSecond);
  const uint32_t hungAt = SentAt(run, kHangUpText);
  EXPECT_GE(hungAt, 121 * kSecond);
  EXPECT_LT(hungAt, 122 * kSecond);
  EXPECT_THAT(rig.line->sent, HasSubstr("\x07\x07\n\r\n\r" + kWarning + "\n\r"));
  EXPECT_THAT(rig.line->sent, HasSubstr("\n\r" + kHangUpText + "\n\r\n\r"));
  EXPECT_EQ(rig.line->dtrChanges, (std::vector<bool>{false, true}));
  EXPECT_GE(rig.backends.ticks, 121 * kSecond + kIdleHangUpTicks);
}

TEST(Inactivity, KeyInTheSamePassDoesNotSaveTheCaller) {
  for (const auto& [arrivesAt, hangsUp] :
       std::vector<std::pair<uint32_t, bool>>{{120 * kSecond, false}, {121 * kSecond, true}}) {
    SerialDoor rig;
    bool pushed = false;
    // A pass begins at each tick; the key comes at the wait inside the pass
    // whose top saw `arrivesAt`.
    rig.backends.onIdle = [&, arrivesAt = arrivesAt] {
      if (!pushed && rig.backends.ticks > arrivesAt) {
        pushed = true;
        rig.pc.PushKey({'k', 0});
      }
    };
    const IdleRun run = WaitIdle(rig);
    EXPECT_EQ(run.code, hangsUp ? 0 : -1) << arrivesAt;
    EXPECT_EQ(run.key, hangsUp ? "" : "k");
  }
}

TEST(Inactivity, ClockRestartsAtEveryKeyWait) {
  SerialDoor rig;
  int keys = 0;
  rig.backends.onTicks = [&](uint32_t ticks) {
    if (keys == 0 && ticks >= 100 * kSecond) {
      ++keys;
      rig.pc.PushKey({'a', 0});
    }
  };
  const IdleRun run = WaitIdle(rig, 2);
  EXPECT_EQ(Count(run, kWarning), 2);
  EXPECT_EQ(run.code, 0);
  EXPECT_GT(SentAt(run, kHangUpText), 220 * kSecond);
}

TEST(Inactivity, WaitAcrossMidnightStillEnds) {
  SerialDoor rig(platform::kTicksPerDay - 50 * kSecond);
  const IdleRun run = WaitIdle(rig);
  EXPECT_EQ(run.code, 0);
  EXPECT_GE(SentAt(run, kHangUpText), 121 * kSecond);
  EXPECT_LT(SentAt(run, kHangUpText), 123 * kSecond);
}

TEST(Inactivity, ShortLimitWarnsOnTheFirstPass) {
  SerialDoor rig;
  rig.door.SetIdleLimit(1);  // 60 seconds: the warning threshold is 30
  const IdleRun run = WaitIdle(rig);
  EXPECT_GE(SentAt(run, "\x07"), 31 * kSecond);
  EXPECT_LT(SentAt(run, "\x07"), 32 * kSecond);
  EXPECT_GE(SentAt(run, kHangUpText), 61 * kSecond);
}

TEST(Waits, KeysTypedAheadAreReadWithoutAWait) {
  SerialDoor rig;
  rig.line->received = "abcdefghijklmnopqrs\r";
  EXPECT_EQ(rig.door.LineInput("", -20), "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(rig.backends.idleCalls, 0);
}

TEST(Waits, APromptIsSentWithoutAWait) {
  SerialDoor rig;
  const std::string text(200, 'p');
  EXPECT_EQ(rig.door.Prompt(text, "YN", 1), "YN");
  EXPECT_EQ(rig.line->sent, text);
  EXPECT_EQ(rig.backends.idleCalls, 0);
}

TEST(Waits, ADoorAtAPromptWaitsOncePerTickInsteadOfSpinning) {
  SerialDoor rig;
  rig.backends.ticks = 10 * kSecond;  // the minutes figure stays as it is for the next 50 s
  std::vector<size_t> callsAtWait;
  rig.backends.onIdle = [&] {
    callsAtWait.push_back(rig.pc.fossilCalls().size());
    if (callsAtWait.size() == 50) rig.line->received = "y";
  };
  EXPECT_EQ(rig.door.Prompt("More? ", "YN", 0), "Y");
  EXPECT_EQ(rig.backends.idleCalls, 50);
  EXPECT_EQ(rig.backends.ticks, 10 * kSecond + 50) << "each wait lasts one tick";
  // After the first wait, one pass of the key wait (a handful of status
  // calls) between one tick and the next.
  for (size_t i = 2; i < callsAtWait.size(); ++i) {
    EXPECT_LE(callsAtWait[i] - callsAtWait[i - 1], 4u) << i;
  }
}

TEST(Waits, AfterAnEchoTheNextPassWaitsOnTheHost) {
  SerialDoor rig;
  rig.backends.ticks = 10 * kSecond;
  size_t callsAtEcho = 0;
  size_t callsAtFirstWait = 0;
  rig.line->onSend = [&](std::string_view bytes) {
    if (bytes == "a") callsAtEcho = rig.pc.fossilCalls().size();
  };
  rig.backends.onIdle = [&] {
    if (callsAtEcho != 0 && callsAtFirstWait == 0) {
      callsAtFirstWait = rig.pc.fossilCalls().size();
      rig.line->received = "\r";
    }
  };
  rig.line->received = "a";
  EXPECT_EQ(rig.door.LineInput("", 10), "a");
  ASSERT_NE(callsAtEcho, 0u);
  // One pass names the deadline; the next waits on the host instead of
  // looking again and again until the short while is over.
  EXPECT_LE(callsAtFirstWait - callsAtEcho, 12u);
}

// A door idle at a prompt until it ends, under the old rule (a wait lasts
// one tick) or sleeping to each deadline: what it sent, each change of the
// status row, both with the tick they came at, and how it ended.
struct DeadlineRun {
  int code = 0;
  uint32_t endTick = 0;
  int waits = 0;
  std::vector<std::pair<uint32_t, std::string>> sends;
  std::vector<std::pair<uint32_t, std::string>> statusRows;
};

DeadlineRun IdleAtPrompt(uint32_t startTicks, const std::string& minutes, bool followDeadlines) {
  DoorRig rig;
  rig.backends.ticks = startTicks;
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM1", "1", minutes));
  rig.AttachLine(0);
  rig.door.DoorStart();
  rig.backends.followDeadlines = followDeadlines;
  DeadlineRun run;
  rig.line->onSend = [&](std::string_view bytes) {
    run.sends.emplace_back(rig.backends.ticks, std::string(bytes));
  };
  // The PC reads the clock before every wait, so a change is seen at its tick.
  rig.backends.onTicks = [&](uint32_t ticks) {
    const std::string row = rig.pc.ScreenRow(doorkit::kStatusRow);
    if (run.statusRows.empty() || run.statusRows.back().second != row)
      run.statusRows.emplace_back(ticks, row);
  };
  run.code = rig.Run([&] { rig.door.Prompt("More? ", "YN", doorkit::kPromptWaiting); });
  run.endTick = rig.backends.ticks;
  run.waits = rig.backends.idleCalls;
  return run;
}

TEST(Deadlines, SleepingToThemMissesNoPassThatSeesAChange) {
  struct Case {
    uint32_t start;
    const char* minutes;
  };
  for (const Case c : {Case{0, "600"}, Case{platform::kTicksPerDay - 50 * kSecond, "600"},
                       Case{platform::kTicksPerDay - 70 * kSecond - 5, "2"},
                       Case{5 * kSecond + 7, "2"}, Case{11, "3"}}) {
    SCOPED_TRACE(std::to_string(c.start) + " " + c.minutes);
    const DeadlineRun everyTick = IdleAtPrompt(c.start, c.minutes, false);
    const DeadlineRun sleeping = IdleAtPrompt(c.start, c.minutes, true);
    EXPECT_EQ(sleeping.code, everyTick.code);
    EXPECT_EQ(sleeping.endTick, everyTick.endTick);
    EXPECT_EQ(sleeping.sends, everyTick.sends) << "the same bytes at the same ticks";
    EXPECT_EQ(sleeping.statusRows, everyTick.statusRows) << "the same figures at the same ticks";
    EXPECT_GT(everyTick.statusRows.size(), 2u);
    EXPECT_LT(sleeping.waits * 10, everyTick.waits) << "it sleeps between deadlines";
  }
}

TEST(Deadlines, EachWatchdogActsOnTheFirstTickOfItsSecond) {
  // Sleeping to each deadline, as the host does: a wait that comes before
  // the pass that saw its tick is over would put the act a tick later.
  const auto tickOf = [](const DeadlineRun& run, const std::string& text) -> int64_t {
    for (const auto& [tick, bytes] : run.sends) {
      if (bytes.find(text) != std::string::npos) return tick;
    }
    return -1;
  };
  for (const uint32_t start : {0u, 5 * kSecond + 7, platform::kTicksPerDay - 100 * kSecond + 3}) {
    SCOPED_TRACE(start);
    const DeadlineRun idle = IdleAtPrompt(start, "600", true);
    const DeadlineRun timed = IdleAtPrompt(start, "2", true);
    for (const int64_t tick : {tickOf(idle, kWarning), tickOf(idle, kHangUpText),
                               tickOf(timed, "TIME LIMIT EXCEEDED")}) {
      ASSERT_GE(tick, 0);
      EXPECT_EQ(tick % kSecond, 0) << tick;
    }
    // The minutes figure after the one of the start, and the end's mark;
    // the message of the exit comes after the hang-up's waits.
    int figures = 0;
    for (size_t i = 2; i < timed.statusRows.size(); ++i) {
      const auto& [tick, row] = timed.statusRows[i];
      if (row.find("Returning to BBS") != std::string::npos) continue;
      ++figures;
      EXPECT_EQ(tick % kSecond, 0) << row;
    }
    EXPECT_GE(figures, 2);
  }
}

TEST(Deadlines, AKeyOrAClosedLineEndsTheSleepAtOnce) {
  for (const bool closed : {false, true}) {
    SerialDoor rig(3 * kSecond);
    rig.backends.followDeadlines = true;
    const uint32_t arrives = 40 * kSecond + 5;
    uint32_t sleepingTo = 0;
    rig.backends.duringSleep = [&] {
      if (rig.backends.ticks != arrives) return false;
      sleepingTo = rig.backends.wakeTicks.back();
      if (closed)
        rig.line->carrier = false;
      else
        rig.line->received = "y";
      return true;  // the host saw the line readable
    };
    uint32_t answeredAt = 0;
    rig.line->onSend = [&](std::string_view) {
      if (answeredAt == 0) answeredAt = rig.backends.ticks;
    };
    std::string answer;
    const int code = rig.Run([&] { answer = rig.door.Prompt("", "YN", doorkit::kPromptWaiting); });
    EXPECT_GT(sleepingTo, arrives) << "it was asleep when the key came";
    if (closed) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(rig.door.session().end, doorkit::DoorEnd::CarrierLost);
      EXPECT_EQ(rig.backends.ticks,
                arrives + doorkit::kNoCarrierMessageTicks + doorkit::kExitMessageTicks);
    } else {
      EXPECT_EQ(code, -1);
      EXPECT_EQ(answer, "Y");
      EXPECT_EQ(rig.backends.ticks, arrives) << "answered at the tick the key came";
    }
  }
}

TEST(UpperCaseRule, OnlyAsciiLettersFold) {
  std::string text = "az{`AZ\xe1\xff";
  doorkit::UpperCase(text);
  EXPECT_EQ(text, "AZ{`AZ\xe1\xff");
  std::string empty;
  doorkit::UpperCase(empty);
  EXPECT_EQ(empty, "");
}

}  // namespace
