#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scripted.h"

namespace {

using testing_support::DoorRig;

constexpr uint32_t kSecond = doorkit::kTicksPerSecond;  // in ticks

const std::string kText30 = "0123456789ABCDEFGHIJKLMNOPQRST";

struct SerialDoor : DoorRig {
  explicit SerialDoor(const std::string& graphics = "1") {
    directory.Write("DORINFO1.DEF", DoorInfo("COM1", graphics, "600"));
    AttachLine(0);
    door.DoorStart();
    line->sent.clear();
  }
  // The lengths of the write blocks so far, one per block.
  std::vector<std::string> Blocks() const {
    std::vector<std::string> blocks;
    for (const auto& call : pc.fossilCalls()) {
      if (call.function == 0x19) blocks.push_back(std::to_string(call.registers.cx));
    }
    return blocks;
  }
};

struct ShowCase {
  const char* name;
  int16_t mode;
  std::string text;
  std::string allowed;
  std::string keysAtStart;  // waiting before the first piece
  std::string keysAtEnd;    // arrive once the whole text is sent
  std::string answer;
  std::string sent;
  bool keysLeft;  // bytes the engine never read
};

class ShowTextTable : public ::testing::TestWithParam<ShowCase> {};

TEST_P(ShowTextTable, AnswersSendsAndWaits) {
  const ShowCase& c = GetParam();
  SerialDoor rig;
  rig.line->received = c.keysAtStart;
  if (!c.keysAtEnd.empty())
    rig.line->When(c.text.empty() ? "" : c.text.substr(c.text.size() - 1), c.keysAtEnd);
  std::string allowed = c.allowed;
  EXPECT_EQ(rig.Run([&] { rig.door.ShowText(c.text, c.mode, allowed); }), -1);
  EXPECT_EQ(allowed, c.answer);
  EXPECT_EQ(rig.line->sent, c.sent);
  rig.pc.FossilStatus({0x0300, 0, 0, 0, 0});  // let the line hand over what is left
  const bool left = !rig.line->received.empty() || rig.door.KeyWaiting() != 0;
  EXPECT_EQ(left, c.keysLeft);
}

const ShowCase kShowCases[] = {
    {.name = "mode1WaitsForAnAllowedKey",
     .mode = 1,
     .text = kText30,
     .allowed = "yn",
     .keysAtEnd = "xy",
     .answer = "Y",
     .sent = kText30},
    {.name = "mode1AnsweredDuringTheText",
     .mode = 1,
     .text = kText30,
     .allowed = "YN",
     .keysAtStart = "n",
     .answer = "N",
     .sent = kText30.substr(0, 12)},
    {.name = "mode1DropsKeysNotAllowed",
     .mode = 1,
     .text = kText30,
     .allowed = "YN",
     .keysAtStart = "x",
     .keysAtEnd = "n",
     .answer = "N",
     .sent = kText30},
    {.name = "mode1EmptyAllowedReturns", .mode = 1, .text = kText30, .answer = "", .sent = kText30},
    {.name = "mode1EmptyTextGoesToTheWait",
     .mode = 1,
     .text = "",
     .allowed = "YN",
     .keysAtEnd = "y",
     .answer = "Y",
     .sent = ""},
    {.name = "mode2ReturnsFoldedKeys",
     .mode = 2,
     .text = kText30,
     .allowed = "yn\r",
     .answer = "YN\r",
     .sent = kText30},
    {.name = "mode2Answered",
     .mode = 2,
     .text = kText30,
     .allowed = "yn",
     .keysAtStart = "y",
     .answer = "Y",
     .sent = kText30.substr(0, 12)},
    {.name = "mode3StopAnswersS",
     .mode = 3,
     .text = kText30,
     .keysAtStart = "s",
     .answer = "S",
     .sent = kText30.substr(0, 12)},
    {.name = "mode3StopEvenWhenSIsNotAllowed",
     .mode = 3,
     .text = kText30,
     .allowed = "Q",
     .keysAtStart = "S",
     .answer = "S",
     .sent = kText30.substr(0, 12)},
    {.name = "mode3RunsToTheEnd", .mode = 3, .text = kText30, .answer = "", .sent = kText30},
    {.name = "mode3PIsNeverAnAnswer",
     .mode = 3,
     .text = kText30,
     .allowed = "P",
     .keysAtStart = "p",
     .answer = "P",
     .sent = kText30},
    {.name = "mode3OtherKeysDropped",
     .mode = 3,
     .text = kText30,
     .keysAtStart = "x",
     .answer = "",
     .sent = kText30},
};

INSTANTIATE_TEST_SUITE_P(Modes, ShowTextTable, ::testing::ValuesIn(kShowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShowText, AnswerPurgesOutputAlreadyQueued) {
  SerialDoor rig;
  rig.line->acceptOutput = false;  // the first piece stays queued in the driver
  rig.line->received = "y";
  std::string allowed = "Y";
  rig.door.ShowText(kText30, 2, allowed);
  EXPECT_EQ(allowed, "Y");
  EXPECT_EQ(rig.pc.PendingOutput(0), 0u);
  EXPECT_EQ(rig.pc.fossilCalls().back().function, 0x09);
}

TEST(ShowText, PauseEndsAfter25UnitsOrAtAKeyThatIsDiscarded) {
  {
    SerialDoor rig;
    rig.line->received = "p";
    const uint32_t before = rig.backends.ticks;
    std::string allowed;
    rig.door.ShowText(kText30, 3, allowed);
    EXPECT_GE(rig.backends.ticks - before, 24 * kSecond);
    EXPECT_LT(rig.backends.ticks - before, 27 * kSecond);
    EXPECT_EQ(rig.line->sent, kText30);
  }
  {
    SerialDoor rig;
    rig.line->received = "p";
    const uint32_t before = rig.backends.ticks;
    rig.backends.onIdle = [&] {
      // A key two seconds into the pause ends it; it is purged, not an answer.
      if (rig.backends.ticks == before + 36) rig.line->received = "x";
    };
    std::string allowed = "X";
    rig.door.ShowText(kText30, 3, allowed);
    EXPECT_LT(rig.backends.ticks - before, 4 * kSecond);
    EXPECT_EQ(allowed, "X") << "the key that ended the pause was purged";
    EXPECT_EQ(rig.line->sent, kText30);
  }
}

TEST(ShowText, PauseAcrossMidnightStillEnds) {
  DoorRig rig;
  rig.backends.ticks = platform::kTicksPerDay - 10 * kSecond;
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM1", "1", "600"));
  rig.AttachLine(0);
  rig.door.DoorStart();
  rig.line->received = "p";
  std::string allowed;
  rig.door.ShowText(kText30, 3, allowed);
  EXPECT_GE(rig.backends.ticks, 14 * kSecond);
  EXPECT_LT(rig.backends.ticks, 17 * kSecond);
}

TEST(Prompt, KindsSelectModes) {
  SerialDoor rig;
  rig.line->received = "q";
  EXPECT_EQ(rig.door.Prompt("Go? ", "\rq", 0), "Q");
  EXPECT_EQ(rig.door.Prompt("x", "ab", 1), "AB");
  EXPECT_EQ(rig.door.Prompt("x", "ab", 9), "AB") << "any other kind is kind 1";
  EXPECT_EQ(rig.door.Prompt("x", "", 2), "");
}

TEST(DisplayFiles, AnsiVariantOnlyWithGraphicsAndAscAsFallback) {
  {
    SerialDoor rig("1");
    rig.directory.Write("NEWS.ANS", "\x1b[31mansi");
    rig.directory.Write("NEWS.ASC", "plain");
    std::string answer = "unset";
    rig.door.ShowFile("NEWS", "", 1, answer);
    EXPECT_EQ(rig.line->sent, "\x1b[31mansi");
    EXPECT_EQ(answer, "");
  }
  {
    SerialDoor rig("0");
    rig.directory.Write("NEWS.ANS", "ansi");
    rig.directory.Write("news.asc", "plain");
    std::string answer;
    rig.door.ShowFile("NEWS", "", 1, answer);
    EXPECT_EQ(rig.line->sent, "plain");
  }
  {
    SerialDoor rig("1");
    rig.directory.Write("NEWS.ASC", "plain");
    std::string answer;
    rig.door.ShowFile("NEWS", "", 1, answer);
    EXPECT_EQ(rig.line->sent, "plain");
  }
}

TEST(DisplayFiles, MissingFileIsReportedOnceAndLeavesTheAnswer) {
  SerialDoor rig("1");
  std::string answer = "kept";
  rig.door.ShowFile("NONE", "YN", 0, answer);
  EXPECT_EQ(answer, "kept");
  EXPECT_EQ(rig.line->sent, "\n\r\n\rDATA FILE NOT FOUND\n\r");
  rig.line->sent.clear();
  rig.door.ViewFile("NONE.TXT", 0);
  EXPECT_EQ(rig.line->sent, "\n\r\n\rDATA FILE NOT FOUND\n\r") << "no clearing, no header";
}

TEST(DisplayFiles, SentInPiecesOf12WithNoEmptyPiece) {
  SerialDoor rig;
  const std::string bytes =
      std::string("\x1a\x00", 2) + std::string(22, 'b');  // 24 bytes, EOF byte kept
  rig.directory.Write("F.ASC", bytes);
  const size_t before = rig.Blocks().size();
  std::string answer;
  rig.door.ShowFile("F", "", 1, answer);
  EXPECT_EQ(rig.line->sent, bytes);
  const auto blocks = rig.Blocks();
  EXPECT_EQ(std::vector<std::string>(blocks.begin() + static_cast<long>(before), blocks.end()),
            (std::vector<std::string>{"12", "12"}));
}

TEST(DisplayFiles, Mode4WaitsForAnAllowedKeyEvenOnAnEmptyFile) {
  SerialDoor rig;
  rig.directory.Write("E.ASC", "");
  rig.line->received = "xq";
  std::string answer;
  rig.door.ShowFile("E", "q", 0, answer);
  EXPECT_EQ(answer, "Q");
  EXPECT_EQ(rig.line->sent, "");
}

TEST(DisplayFiles, ViewFileHeadersAndStop) {
  {
    SerialDoor rig;
    rig.directory.Write("LONG.TXT", kText30);
    rig.line->received = "s";
    rig.door.ViewFile("LONG.TXT", 0);
    EXPECT_EQ(rig.line->sent, "\x0CPress S to Stop or P to Pause.\n\r\n\r" + kText30.substr(0, 12));
  }
  {
    SerialDoor rig;
    rig.directory.Write("LONG.TXT", kText30);
    rig.line->received = "s";  // read and dropped in mode 7
    rig.door.ViewFile("LONG.TXT", 1);
    EXPECT_EQ(rig.line->sent, "\x0CPress P to Pause.\n\r\n\r" + kText30);
  }
  {
    SerialDoor rig;
    rig.directory.Write("EMPTY.TXT", "");
    rig.door.ViewFile("EMPTY.TXT", 1);
    EXPECT_EQ(rig.line->sent, "\x0CPress P to Pause.\n\r\n\r");
  }
}

TEST(DisplayFiles, UnreadableFileIsReportedAsMissing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  SerialDoor rig;
  rig.directory.Write("LOCKED.ASC", "secret");
  std::filesystem::permissions(rig.directory.path() / "LOCKED.ASC", std::filesystem::perms::none);
  std::string answer;
  rig.door.ShowFile("LOCKED", "", 1, answer);
  EXPECT_EQ(rig.line->sent, "\n\r\n\rDATA FILE NOT FOUND\n\r");
}

}  // namespace
