// What a line does to the bytes between the caller's terminal and the door's
// FOSSIL driver: keys in, screens out, in the terminal's own terms.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::host {

// The caller's bytes as keys for the door. An Enter is one CR, whether the
// terminal sends CR, CR LF or CR NUL. The escape sequences of cursor and
// function keys (CSI: ESC [ parameters and a final byte; SS3: ESC O and one
// byte; the Linux console's F1 to F5: ESC [ [ and a letter) are dropped
// whole; an ESC that nothing follows within kEscapeWait is the Escape key.
// Well-formed UTF-8 becomes CP437, whatever the line: a character CP437 has
// is its byte, one it has not is dropped. Every other byte is a key as it
// is, so a CP437 terminal's letters (0x84, a lone continuation byte) pass.
class KeyDecoder {
 public:
  static constexpr std::chrono::milliseconds kEscapeWait{50};

  // Bytes that arrived at `now`, on the host's steady clock; the keys are
  // appended to `keys`.
  void Decode(std::string_view bytes, std::chrono::milliseconds now, std::string& keys);
  // Lets go of what waited too long: a lone ESC becomes the Escape key, a
  // sequence cut short is dropped, the start of a UTF-8 character that was
  // never finished passes as the bytes it was.
  void Flush(std::chrono::milliseconds now, std::string& keys);
  // Something waits for the bytes that follow it.
  bool Holding() const { return state_ != State::Ground || !started_.empty(); }
  // When Flush lets go of what is held, whatever comes meanwhile; only
  // while Holding().
  std::chrono::milliseconds Due() const;

 private:
  enum class State : uint8_t { Ground, Escape, Csi, ConsoleKey, Ss3 };
  static constexpr int kMaxSequence = 32;

  void Byte(uint8_t byte, std::string& keys);
  void Key(uint8_t key, std::string& keys);
  // The bytes of a character that turned out not to be UTF-8, as keys.
  void LetGoOfCharacter(std::string& keys);

  State state_ = State::Ground;
  std::chrono::milliseconds escapeAt_{0};
  std::chrono::milliseconds now_{0};
  int sequenceLength_ = 0;
  bool afterCr_ = false;
  // A UTF-8 character in the making: its bytes so far, and when it began.
  std::string started_;
  std::chrono::milliseconds startedAt_{0};
  char32_t character_ = 0;
  int continuations_ = 0;
};

// The door's bytes as the caller's terminal wants them. With UTF-8, bytes 128
// to 255 go as the UTF-8 form of their CP437 glyphs. A VT terminal (UTF-8
// ones too) gets ESC [ H ESC [ 2 J after each form feed, so every screen
// starts clean, and each backspace as BS SP BS, so what the door takes back
// goes from the screen too; at the end of the call its attributes are reset.
class ScreenEncoder {
 public:
  ScreenEncoder(bool utf8, bool vt) : utf8_(utf8), vt_(vt || utf8) {}
  void Encode(std::string_view bytes, std::string& out) const;
  // What the terminal gets last, before the line is let go.
  void End(std::string& out) const;

 private:
  bool utf8_;
  bool vt_;
};

}  // namespace platform::host
