#include "platform/host/line/line_codec.h"

#include "platform/host/line/cp437.h"

namespace platform::host {

void KeyDecoder::Decode(std::string_view bytes, uint64_t nowMs, std::string& keys) {
  Flush(nowMs, keys);
  nowMs_ = nowMs;
  for (char c : bytes) Byte(static_cast<uint8_t>(c), keys);
}

void KeyDecoder::Flush(uint64_t nowMs, std::string& keys) {
  if (state_ == State::Ground || nowMs - escapeAt_ < kEscapeWait) return;
  if (state_ == State::Escape) keys += '\x1b';
  state_ = State::Ground;
}

void KeyDecoder::Byte(uint8_t byte, std::string& keys) {
  if (!utf8_ || byte < 0x80) {
    continuations_ = 0;  // a character cut short is dropped
    Key(byte, keys);
    return;
  }
  if (byte >= 0xC2 && byte <= 0xF4) {
    continuations_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    character_ = byte & (0x3F >> continuations_);
    smallest_ = continuations_ == 1 ? 0x80 : continuations_ == 2 ? 0x800 : 0x10000;
    return;
  }
  if (byte >= 0x80 && byte <= 0xBF && continuations_ > 0) {
    character_ = (character_ << 6) | (byte & 0x3F);
    if (--continuations_ > 0) return;
    const bool valid = character_ >= smallest_ && character_ <= 0x10FFFF &&
                       !(character_ >= 0xD800 && character_ <= 0xDFFF);
    if (!valid) return;
    if (const uint8_t cp437 = UnicodeToCp437(character_)) Key(cp437, keys);
    return;
  }
  continuations_ = 0;  // not UTF-8: dropped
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
        escapeAt_ = nowMs_;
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
      if (key >= 0x20 && key <= 0x3F && ++sequenceLength_ <= kMaxSequence) return;
      state_ = State::Ground;
      // A final byte ends the sequence; anything else breaks it off and is a key.
      if (!(key >= 0x40 && key <= 0x7E) && sequenceLength_ <= kMaxSequence) Key(key, keys);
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
      AppendUtf8(Cp437ToUnicode(byte), out);
    } else {
      out += c;
    }
    if (vt_ && byte == 0x0C) out += "\x1b[H\x1b[2J";
  }
}

namespace {
constexpr uint8_t kIac = 255;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
}  // namespace

void SubnegotiationGuard::Filter(std::string_view bytes, std::string& out) {
  for (char c : bytes) Byte(static_cast<uint8_t>(c), out);
}

void SubnegotiationGuard::Byte(uint8_t byte, std::string& out) {
  switch (state_) {
    case State::Data:
      if (byte == kIac) {
        state_ = State::Iac;
      } else {
        out += static_cast<char>(byte);
      }
      return;
    case State::Iac:
      if (byte == kSb) {
        state_ = State::SubData;
        return;
      }
      out += {static_cast<char>(kIac), static_cast<char>(byte)};
      state_ = State::Data;
      return;
    case State::SubData:
      if (byte == kIac) state_ = State::SubIac;
      return;
    case State::SubIac:
      if (byte == kIac) {  // a data byte 255 of the subnegotiation
        state_ = State::SubData;
      } else if (byte == kSe) {
        state_ = State::Data;
      } else {
        // Any other command ends the subnegotiation and is a command of its own.
        state_ = State::Iac;
        Byte(byte, out);
      }
      return;
  }
}

}  // namespace platform::host
