#include "platform/host/line/line_codec.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/text/cp437.h"

namespace platform::host {

namespace {

// The range of the second byte of a well-formed UTF-8 character, by its
// first: no overlong forms, no surrogates, nothing beyond U+10FFFF.
std::pair<uint8_t, uint8_t> SecondByteRange(uint8_t first) {
  switch (first) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

}  // namespace

void KeyDecoder::Decode(std::string_view bytes, std::chrono::milliseconds now, std::string& keys) {
  Flush(now, keys);
  now_ = now;
  for (char c : bytes) Byte(static_cast<uint8_t>(c), keys);
}

void KeyDecoder::Flush(std::chrono::milliseconds now, std::string& keys) {
  // A CP437 caller's box-drawing or Greek letter looks like the start of a
  // UTF-8 character; when nothing finishes it, it is the caller's key.
  if (!started_.empty() && now - startedAt_ >= kEscapeWait) LetGoOfCharacter(keys);
  if (state_ == State::Ground || now - escapeAt_ < kEscapeWait) return;
  if (state_ == State::Escape) keys += '\x1b';
  state_ = State::Ground;
}

std::chrono::milliseconds KeyDecoder::Due() const {
  constexpr auto kNever = std::chrono::milliseconds::max();
  const auto escape = state_ != State::Ground ? escapeAt_ + kEscapeWait : kNever;
  const auto character = !started_.empty() ? startedAt_ + kEscapeWait : kNever;
  return std::min(escape, character);
}

void KeyDecoder::LetGoOfCharacter(std::string& keys) {
  const std::string bytes = std::move(started_);
  started_.clear();
  continuations_ = 0;
  for (char c : bytes) Key(static_cast<uint8_t>(c), keys);
}

void KeyDecoder::Byte(uint8_t byte, std::string& keys) {
  if (!started_.empty()) {
    const auto [lowest, highest] = started_.size() == 1
                                       ? SecondByteRange(static_cast<uint8_t>(started_[0]))
                                       : std::pair<uint8_t, uint8_t>{0x80, 0xBF};
    if (byte >= lowest && byte <= highest) {
      started_ += static_cast<char>(byte);
      character_ = (character_ << 6) | (byte & 0x3F);
      if (--continuations_ > 0) return;
      started_.clear();
      if (const uint8_t cp437 = text::UnicodeToCp437(character_)) Key(cp437, keys);
      return;  // a character CP437 has not is dropped
    }
    // Not UTF-8 after all: its bytes are keys, and this byte is looked at anew.
    LetGoOfCharacter(keys);
  }
  if (byte >= 0xC2 && byte <= 0xF4) {
    continuations_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    character_ = byte & (0x3F >> continuations_);
    started_ = static_cast<char>(byte);
    startedAt_ = now_;
    return;
  }
  Key(byte, keys);
}

void KeyDecoder::Key(uint8_t key, std::string& keys) {
  if (afterCr_) {
    afterCr_ = false;
    if (key == '\n' || key == '\0') return;  // the rest of an Enter
  }
  switch (state_) {
    case State::Ground:
      if (key == 0x1B) {
        state_ = State::Escape;
        escapeAt_ = now_;
        return;
      }
      keys += static_cast<char>(key);
      afterCr_ = key == '\r';
      return;
    case State::Escape:
      if (key == '[' || key == 'O') {
        state_ = key == '[' ? State::Csi : State::Ss3;
        sequenceLength_ = 0;
        return;
      }
      // ESC and an ordinary key: both are the caller's.
      keys += '\x1b';
      state_ = State::Ground;
      Key(key, keys);
      return;
    case State::Csi:
      if (key == '[' && sequenceLength_ == 0) {
        state_ = State::ConsoleKey;
        return;
      }
      if (key >= 0x20 && key <= 0x3F && ++sequenceLength_ <= kMaxSequence) return;
      state_ = State::Ground;
      // A final byte ends the sequence; anything else breaks it off and is a key.
      if (!(key >= 0x40 && key <= 0x7E) && sequenceLength_ <= kMaxSequence) Key(key, keys);
      return;
    case State::ConsoleKey:
      state_ = State::Ground;
      if (!((key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z'))) Key(key, keys);
      return;
    case State::Ss3:
      state_ = State::Ground;
      if (key < 0x20 || key > 0x7E) Key(key, keys);
      return;
  }
}

void ScreenEncoder::Encode(std::string_view bytes, std::string& out) const {
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (utf8_ && byte >= 0x80) {
      text::AppendUtf8(text::Cp437ToUnicode(byte), out);
    } else if (vt_ && byte == 0x08) {
      out += "\b \b";
    } else {
      out += c;
    }
    if (vt_ && byte == 0x0C) out += "\x1b[H\x1b[2J";
  }
}

void ScreenEncoder::End(std::string& out) const {
  // The caller goes back to the board, or their own shell, in its colours.
  if (vt_) out += "\x1b[0m";
}

}  // namespace platform::host
