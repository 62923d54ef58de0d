// The caller's bytes as keys and the door's bytes as a screen, on any bytes.
// The first byte picks the screen's terminal (bit 0 UTF-8, bit 1 VT); the
// next four seed how the bytes arrive: in pieces, at times that advance,
// with the line letting go of what waited between them. However the bytes
// arrive within one moment, the keys must be the same; without ESC and
// without a byte that starts a UTF-8 character, they are the bytes with each
// Enter made one CR; and a screen the door sends, read back as keys, is the
// door's bytes.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "platform/host/line/line_codec.h"

namespace {

using platform::host::KeyDecoder;
using platform::host::ScreenEncoder;

constexpr std::chrono::milliseconds kStart{1000};

// A random while from none to twice the decoder's wait.
std::chrono::milliseconds Later(std::minstd_rand& random) {
  return std::chrono::milliseconds(random() % (2 * KeyDecoder::kEscapeWait.count()));
}

// The keys of `bytes` arriving in random pieces at random later times, and
// the same pieces byte by byte at the same times: the two must agree.
std::string DecodeInPieces(std::string_view bytes, uint32_t seed, bool samePiecesTime,
                           std::chrono::milliseconds& lastTime) {
  std::minstd_rand random(seed | 1);
  KeyDecoder pieces;
  KeyDecoder bytewise;
  std::string keys;
  std::string bytewiseKeys;
  std::chrono::milliseconds now = kStart;
  while (!bytes.empty()) {
    const size_t length = std::min<size_t>(bytes.size(), 1 + random() % 17);
    const std::string_view piece = bytes.substr(0, length);
    bytes.remove_prefix(length);
    if (!samePiecesTime) now += Later(random);
    pieces.Decode(piece, now, keys);
    for (char c : piece) bytewise.Decode(std::string_view(&c, 1), now, bytewiseKeys);
    if (random() % 4 == 0) {
      const auto flushAt = samePiecesTime ? now : now + Later(random);
      pieces.Flush(flushAt, keys);
      bytewise.Flush(flushAt, bytewiseKeys);
      now = flushAt;
    }
    if (keys != bytewiseKeys || pieces.Holding() != bytewise.Holding()) std::abort();
  }
  // Whatever still waits goes once the wait is over.
  now += KeyDecoder::kEscapeWait;
  pieces.Flush(now, keys);
  bytewise.Flush(now, bytewiseKeys);
  if (keys != bytewiseKeys || pieces.Holding() || bytewise.Holding()) std::abort();
  lastTime = now;
  return keys;
}

// Without ESC or UTF-8: the bytes, less the LF or NUL after each CR.
std::string PlainKeys(std::string_view bytes) {
  std::string keys;
  bool afterCr = false;
  for (char c : bytes) {
    if (afterCr) {
      afterCr = false;
      if (c == '\n' || c == '\0') continue;
    }
    keys += c;
    afterCr = c == '\r';
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool utf8 = data[0] & 1;
  const bool vt = data[0] & 2;
  const uint32_t seed = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                        static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 5, size - 5);

  // All at once, and in pieces within one moment: the same keys.
  std::chrono::milliseconds lastTime{0};
  std::string whole;
  {
    KeyDecoder decoder;
    decoder.Decode(bytes, kStart, whole);
    if (!decoder.Holding()) {
      // Then a lone ESC is the Escape key once the wait is over, not before.
      KeyDecoder lone = decoder;
      std::string keys;
      lone.Decode("\x1b", kStart, keys);
      lone.Flush(kStart + KeyDecoder::kEscapeWait - std::chrono::milliseconds(1), keys);
      if (!keys.empty() || !lone.Holding()) std::abort();
      lone.Flush(kStart + KeyDecoder::kEscapeWait, keys);
      if (keys != "\x1b" || lone.Holding()) std::abort();
      // Cursor and function keys go whole; ESC and a key are both keys.
      KeyDecoder sequences = decoder;
      sequences.Decode("\x1b[1;5A\x1bOP\x1b[[Az\x1bz", kStart, keys);
      if (keys != "\x1bz\x1bz" || sequences.Holding()) std::abort();
    }
    decoder.Flush(kStart + KeyDecoder::kEscapeWait, whole);
    if (decoder.Holding()) std::abort();
  }
  if (DecodeInPieces(bytes, seed, true, lastTime) != whole) std::abort();
  const std::string spread = DecodeInPieces(bytes, seed, false, lastTime);
  // Each byte is at most one key, however long an ESC waited.
  if (whole.size() > bytes.size() || spread.size() > bytes.size()) std::abort();

  // Without ESC, or the start of a UTF-8 character, nothing waits, so the
  // times make no difference, and every byte but an Enter's tail is a key.
  const bool hasEscape = bytes.find('\x1b') != std::string_view::npos;
  bool startsCharacter = false;
  for (char c : bytes) {
    startsCharacter |= static_cast<uint8_t>(c) >= 0xC2 && static_cast<uint8_t>(c) <= 0xF4;
  }
  if (!hasEscape && !startsCharacter && (spread != whole || whole != PlainKeys(bytes))) {
    std::abort();
  }

  // The door's bytes as a screen: one byte, one character of up to three
  // bytes or an erasing backspace per byte, and a clean screen after each
  // form feed.
  std::string screen;
  ScreenEncoder(utf8, vt).Encode(bytes, screen);
  size_t formFeeds = 0;
  for (char c : bytes) formFeeds += c == '\x0c';
  const bool vtScreen = utf8 || vt;
  const size_t perByte = vtScreen ? 3 : 1;
  if (screen.size() > perByte * bytes.size() + (vtScreen ? 7 * formFeeds : 0)) std::abort();
  if (!vtScreen && screen != bytes) std::abort();
  std::string end;
  ScreenEncoder(utf8, vt).End(end);
  if (end != (vtScreen ? "\x1b[0m" : "")) std::abort();
  // Read back as keys, the screen is the door's bytes (a VT terminal's
  // backspaces erasing), where they hold no ESC and no Enter of two bytes,
  // and, unless they went as UTF-8, nothing that starts a UTF-8 character.
  if (!hasEscape && PlainKeys(bytes) == bytes && (utf8 || !startsCharacter)) {
    std::string back;
    KeyDecoder decoder;
    decoder.Decode(screen, kStart, back);
    decoder.Flush(kStart + KeyDecoder::kEscapeWait, back);
    std::string expected;
    for (char c : bytes)
      expected += vtScreen && c == '\b' ? std::string("\b \b") : std::string(1, c);
    if (back != expected) std::abort();
  }
  return 0;
}
