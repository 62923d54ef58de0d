#include "platform/host/line/line_codec.h"

#include <gtest/gtest.h>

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
  DecodingLine(const uint32_t& ticks, bool utf8) : ticks_(ticks), decoder_(utf8) {}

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
  uint64_t Now() const { return uint64_t{ticks_} * 55; }

  const uint32_t& ticks_;
  KeyDecoder decoder_;
  std::string keys_;
};

struct DecodingDoor : DoorRig {
  explicit DecodingDoor(bool utf8 = false) {
    directory.Write("DORINFO1.DEF", DoorInfo("COM1", "0", "600"));
    auto owned = std::make_unique<DecodingLine>(backends.ticks, utf8);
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
  DecodingDoor rig(true);
  rig.line->received = "v\xc3\xa4xj\xc3\xb6\xe2\x82\xac\xff!\r";  // "växjö€", a stray byte, "!"
  EXPECT_EQ(rig.door.LineInput("", -20), "V\x84XJ\x94!");
}

TEST(ScreenEncoder, ProfilesOfTheCallersTerminal) {
  const std::string screen = "\x0C\xc9\xcd\xbb V\x84xj\x94\x07";
  struct Case {
    bool utf8, vt;
    std::string out;
  };
  const std::vector<Case> cases = {
      {.utf8 = false, .vt = false, .out = screen},
      {.utf8 = false, .vt = true, .out = "\x0C\x1b[H\x1b[2J\xc9\xcd\xbb V\x84xj\x94\x07"},
      {.utf8 = true,
       .vt = false,
       .out = "\x0C\x1b[H\x1b[2J\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 V\xc3\xa4xj\xc3\xb6\x07"},
  };
  for (const Case& c : cases) {
    std::string out;
    ScreenEncoder(c.utf8, c.vt).Encode(screen, out);
    EXPECT_EQ(out, c.out) << c.utf8 << c.vt;
  }
}

TEST(KeyDecoder, BrokenSequencesEndAndTheirTailIsAKey) {
  KeyDecoder decoder(false);
  std::string keys;
  decoder.Decode("a\x1b[12\rb", 0, keys);  // a sequence broken off by Enter
  EXPECT_EQ(keys, "a\rb");
  keys.clear();
  decoder.Decode("\x1b[", 0, keys);  // cut short: dropped once it waited too long
  EXPECT_TRUE(decoder.Holding());
  decoder.Flush(KeyDecoder::kEscapeWait, keys);
  decoder.Decode("c", KeyDecoder::kEscapeWait, keys);
  EXPECT_EQ(keys, "c");
  keys.clear();
  decoder.Decode("\x1bx", 0, keys);  // ESC and an ordinary key at once
  EXPECT_EQ(keys, "\x1bx");
}

}  // namespace
