#include "platform/host/line/line_codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "support/scripted.h"

namespace {

using platform::host::KeyDecoder;
using platform::host::ScreenEncoder;
using testing_support::DoorRig;
using testing_support::MemoryLine;

// A scripted caller whose bytes reach the driver as a host line passes them
// on: through the key decoder, on the door's clock (a tick is 55 ms).
class DecodingLine : public MemoryLine {
 public:
  explicit DecodingLine(const uint32_t& ticks) : ticks_(ticks) {}

  size_t Receive(uint8_t* buffer, size_t capacity) override {
    uint8_t raw[64];
    for (size_t got; (got = MemoryLine::Receive(raw, sizeof raw)) > 0;) {
      decoder_.Decode(std::string_view(reinterpret_cast<char*>(raw), got), Now(), keys_);
    }
    decoder_.Flush(Now(), keys_);
    const size_t count = std::min(capacity, keys_.size());
    std::copy_n(keys_.begin(), count, buffer);
    keys_.erase(0, count);
    return count;
  }
  bool HoldsInput() const override { return decoder_.Holding() || !keys_.empty(); }

 private:
  std::chrono::milliseconds Now() const { return std::chrono::milliseconds(uint64_t{ticks_} * 55); }

  const uint32_t& ticks_;
  KeyDecoder decoder_;
  std::string keys_;
};

struct DecodingDoor : DoorRig {
  DecodingDoor() {
    directory.Write("DORINFO1.DEF", DoorInfo("COM1", "0", "600"));
    auto owned = std::make_unique<DecodingLine>(backends.ticks);
    line = owned.get();
    pc.AttachLine(0, std::move(owned));
    door.DoorStart();
    line->sent.clear();
  }
};

struct KeysCase {
  const char* name;
  std::string typed;                  // arrives at once
  std::string afterEcho, typedLater;  // arrives once the door has sent afterEcho
  std::vector<std::string> lines;     // what LineInput returns, one call each
  std::string sent;
};

class KeysFromTerminals : public ::testing::TestWithParam<KeysCase> {};

TEST_P(KeysFromTerminals, ReachLineInputAsTheCallerMeantThem) {
  const KeysCase& c = GetParam();
  DecodingDoor rig;
  rig.line->received = c.typed;
  if (!c.afterEcho.empty()) rig.line->When(c.afterEcho, c.typedLater);
  for (const auto& expected : c.lines) EXPECT_EQ(rig.door.LineInput("", -20), expected);
  EXPECT_EQ(rig.line->sent, c.sent);
}

const KeysCase kKeysCases[] = {
    {.name = "delErases", .typed = "harx\x7f\r", .lines = {"HAR"}, .sent = "HARX\b\n\r"},
    // A lone ESC waits for the rest of a sequence that never comes.
    {.name = "escapeAloneClears",
     .typed = "abc\x1b",
     .afterEcho = "\b\b\b",
     .typedLater = "d\r",
     .lines = {"D"},
     .sent = "ABC\b\b\bD\n\r"},
    {.name = "cursorKeysDroppedWhole",
     .typed = "ha\x1b[D\x1b[Ar\r",
     .lines = {"HAR"},
     .sent = "HAR\n\r"},
    {.name = "ss3FunctionKeyDroppedWhole",
     .typed = "ha\x1bOPr\r",
     .lines = {"HAR"},
     .sent = "HAR\n\r"},
    {.name = "vtFunctionKeyDroppedWhole",
     .typed = "ha\x1b[11~r\r",
     .lines = {"HAR"},
     .sent = "HAR\n\r"},
    {.name = "cp437LetterAccepted",
     .typed = "v\x84xj\x94\r",
     .lines = {"V\x84XJ\x94"},
     .sent = "V\x84XJ\x94\n\r"},
    {.name = "byte255Dropped",
     .typed = "a\xff"
              "b\r",
     .lines = {"AB"},
     .sent = "AB\n\r"},
    {.name = "crLfIsOneEnter",
     .typed = "ab\r\ncd\r",
     .lines = {"AB", "CD"},
     .sent = "AB\n\rCD\n\r"},
    {.name = "crNulIsOneEnter",
     .typed = std::string("ab\r\0cd\r", 7),
     .lines = {"AB", "CD"},
     .sent = "AB\n\rCD\n\r"},
    {.name = "enterSplitAcrossReads",
     .typed = "ab\r",
     .afterEcho = "AB\n\r",
     .typedLater = "\ncd\r",
     .lines = {"AB", "CD"},
     .sent = "AB\n\rCD\n\r"},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeysFromTerminals, ::testing::ValuesIn(kKeysCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeysFromTerminals, Utf8BecomesCp437AndWhatCp437HasNotIsDropped) {
  DecodingDoor rig;
  rig.line->received = "v\xc3\xa4xj\xc3\xb6\xe2\x82\xac\xff!\r";  // "växjö€", a stray byte, "!"
  EXPECT_EQ(rig.door.LineInput("", -20), "V\x84XJ\x94!");
}

TEST(ScreenEncoder, ProfilesOfTheCallersTerminal) {
  const std::string screen = "\x0C\xc9\xcd\xbb V\x84xj\x94\x07x\b";
  struct Case {
    bool utf8, vt;
    std::string out, end;
  };
  const std::vector<Case> cases = {
      {.utf8 = false, .vt = false, .out = screen, .end = ""},
      {.utf8 = false,
       .vt = true,
       .out = "\x0C\x1b[H\x1b[2J\xc9\xcd\xbb V\x84xj\x94\x07x\b \b",
       .end = "\x1b[0m"},
      {.utf8 = true,
       .vt = false,
       .out = "\x0C\x1b[H\x1b[2J\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 V\xc3\xa4xj\xc3\xb6\x07x\b \b",
       .end = "\x1b[0m"},
  };
  for (const Case& c : cases) {
    std::string out;
    ScreenEncoder(c.utf8, c.vt).Encode(screen, out);
    EXPECT_EQ(out, c.out) << c.utf8 << c.vt;
    std::string end;
    ScreenEncoder(c.utf8, c.vt).End(end);
    EXPECT_EQ(end, c.end) << c.utf8 << c.vt;
  }
}

// Bytes as they reach the line, read by read, and the keys the door gets
// once nothing more waits.
struct ReadsCase {
  const char* name;
  std::vector<std::pair<uint64_t, std::string>> reads;  // when (ms), what
  std::string keys;
};

class KeysFromReads : public ::testing::TestWithParam<ReadsCase> {};

TEST_P(KeysFromReads, AreTheCallersCp437Keys) {
  const ReadsCase& c = GetParam();
  KeyDecoder decoder;
  std::string keys;
  std::chrono::milliseconds now{0};
  for (const auto& [at, bytes] : c.reads)
    decoder.Decode(bytes, now = std::chrono::milliseconds(at), keys);
  decoder.Flush(now + KeyDecoder::kEscapeWait, keys);
  EXPECT_EQ(keys, c.keys);
  EXPECT_FALSE(decoder.Holding());
}

const ReadsCase kReadsCases[] = {
    {.name = "utf8Letters",
     .reads = {{0, "b\xc3\xa4r \xc3\xa9 \xc3\x96"}},
     .keys = "b\x84r \x82 \x99"},
    {.name = "utf8LettersSplit",
     .reads = {{0, "b\xc3"}, {0, "\xa4r \xc3"}, {1, "\xa9 \xc3"}, {2, "\x96"}},
     .keys = "b\x84r \x82 \x99"},
    {.name = "boxDrawing",
     .reads = {{0, "\xe2\x95\x94\xe2\x95\x90\xe2\x94\x82"}},
     .keys = "\xc9\xcd\xb3"},
    {.name = "boxDrawingSplit",
     .reads = {{0, "\xe2"}, {0, "\x95"}, {0, "\x94\xe2\x95\x90\xe2\x94"}, {1, "\x82"}},
     .keys = "\xc9\xcd\xb3"},
    // The euro sign and an emoji: characters CP437 has not.
    {.name = "notInCp437Dropped",
     .reads = {{0,
                "a\xe2\x82\xac\xf0\x9f\x98\x80"
                "b"}},
     .keys = "ab"},
    {.name = "notInCp437SplitDropped",
     .reads = {{0, "a\xe2\x82"},
               {0, "\xac\xf0"},
               {1, "\x9f\x98"},
               {2,
                "\x80"
                "b"}},
     .keys = "ab"},
    // A CP437 terminal's bytes pass as they are.
    {.name = "cp437LoneByte", .reads = {{0, "b\x84r"}}, .keys = "b\x84r"},
    {.name = "cp437LeadAndLetter", .reads = {{0, "\xe1r\xc9\xcd"}}, .keys = "\xe1r\xc9\xcd"},
    {.name = "cp437LeadLast", .reads = {{0, "gro\xe1"}}, .keys = "gro\xe1"},
    {.name = "cp437LeadThenLate",
     .reads = {{0, "\xc3"}, {KeyDecoder::kEscapeWait.count(), "\xa4"}},
     .keys = "\xc3\xa4"},
    {.name = "overlongAndSurrogatePass",
     .reads = {{0, "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80"}},
     .keys = "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80"},
    // The Linux console's F1 to F5.
    {.name = "consoleFunctionKeysDropped",
     .reads = {{0, "a\x1b[[Ab\x1b[[B\x1b[[C\x1b[[D\x1b[[Ec"}},
     .keys = "abc"},
    {.name = "consoleFunctionKeySplit",
     .reads = {{0, "a\x1b["}, {1, "["}, {2, "Ab"}},
     .keys = "ab"},
};

INSTANTIATE_TEST_SUITE_P(Reads, KeysFromReads, ::testing::ValuesIn(kReadsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same caller with the host's steady clock, as a host line: what the
// decoder holds it lets go at its deadline, and says when that is.
class SteadyDecodingLine : public MemoryLine {
 public:
  explicit SteadyDecodingLine(const uint64_t& microseconds) : microseconds_(microseconds) {}

  size_t Receive(uint8_t* buffer, size_t capacity) override {
    uint8_t raw[64];
    for (size_t got; (got = MemoryLine::Receive(raw, sizeof raw)) > 0;) {
      if (arrivedAt == 0) arrivedAt = microseconds_;
      decoder_.Decode(std::string_view(reinterpret_cast<char*>(raw), got), Now(), keys_);
    }
    decoder_.Flush(Now(), keys_);
    const size_t count = std::min(capacity, keys_.size());
    std::copy_n(keys_.begin(), count, buffer);
    keys_.erase(0, count);
    return count;
  }
  bool HoldsInput() const override { return decoder_.Holding() || !keys_.empty(); }
  std::optional<uint64_t> HeldInputDue() const override {
    if (!decoder_.Holding()) return std::nullopt;
    const auto due = static_cast<uint64_t>(std::chrono::microseconds(decoder_.Due()).count());
    return due > microseconds_ ? due - microseconds_ : 0;
  }

  uint64_t arrivedAt = 0;  // host microseconds of the first bytes

 private:
  std::chrono::milliseconds Now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::microseconds(microseconds_));
  }

  const uint64_t& microseconds_;
  KeyDecoder decoder_;
  std::string keys_;
};

TEST(KeyDecoder, WhatItHoldsIsLetGoAtItsDeadlineWithNoFurtherInput) {
  // A lone Escape, and the first byte of a character that never comes
  // whole (a CP437 caller's box corner): each is a key by itself, 50 ms on.
  struct Case {
    std::string typed, echo, text;
  };
  for (const auto& [typed, echo, text] :
       {Case{"abc\x1b", "ABC\b\b\b", ""}, Case{"abc\xda", "ABC\xda", "ABC\xda"}}) {
    SCOPED_TRACE(echo);
    DoorRig rig;
    rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM1", "0", "600"));
    SteadyDecodingLine line(rig.backends.microseconds);
    rig.pc.AttachLine(0, line);
    rig.door.DoorStart();
    rig.backends.followDeadlines = true;  // sleeping to each deadline, as the host does
    line.sent.clear();
    uint32_t echoTick = 0;
    uint64_t echoMicroseconds = 0;
    line.onSend = [&](std::string_view) {
      if (echoTick == 0 && line.sent == echo) {
        echoTick = rig.backends.ticks;
        echoMicroseconds = rig.backends.microseconds;
      }
    };
    line.When(echo, "\r");  // only once the held byte came through
    const uint32_t start = rig.backends.ticks;
    line.received = typed;
    EXPECT_EQ(rig.door.LineInput("", -20), text);
    EXPECT_EQ(echoTick, start) << "no tick went by: the wait ended at the held byte's deadline";
    EXPECT_GE(echoMicroseconds - line.arrivedAt,
              std::chrono::microseconds(KeyDecoder::kEscapeWait).count());
    EXPECT_LT(echoMicroseconds - line.arrivedAt,
              std::chrono::microseconds(KeyDecoder::kEscapeWait).count() + 5000);
    EXPECT_GT(rig.backends.heldInputWaits, 0);
  }
}

TEST(KeyDecoder, BrokenSequencesEndAndTheirTailIsAKey) {
  KeyDecoder decoder;
  std::string keys;
  decoder.Decode("a\x1b[12\rb", {}, keys);  // a sequence broken off by Enter
  EXPECT_EQ(keys, "a\rb");
  keys.clear();
  decoder.Decode("\x1b[", {}, keys);  // cut short: dropped once it waited too long
  EXPECT_TRUE(decoder.Holding());
  decoder.Flush(KeyDecoder::kEscapeWait, keys);
  decoder.Decode("c", KeyDecoder::kEscapeWait, keys);
  EXPECT_EQ(keys, "c");
  keys.clear();
  decoder.Decode("\x1bx", {}, keys);  // ESC and an ordinary key at once
  EXPECT_EQ(keys, "\x1bx");
}

}  // namespace
