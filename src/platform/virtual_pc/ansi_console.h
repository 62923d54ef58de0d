// The DOS console device with an ANSI console driver: bytes in, cells and a
// cursor out. It knows nothing of where the cells live; TextScreen does.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

// The text screen that the console draws on (page 0 of the active adapter).
class TextScreen {
 public:
  virtual ~TextScreen() = default;
  virtual int Rows() const = 0;
  virtual int Columns() const = 0;
  virtual void PutCell(int row, int column, uint8_t character, uint8_t attribute) = 0;
  virtual void GetCursor(int& row, int& column) const = 0;
  virtual void SetCursor(int row, int column) = 0;
  // Scroll rows top..bottom (inclusive, from 0) up by lines; 0 lines blanks them.
  virtual void ScrollUp(int lines, uint8_t attribute, int top, int left, int bottom, int right) = 0;
  virtual void Bell() = 0;
};

class AnsiConsole {
 public:
  explicit AnsiConsole(TextScreen& screen) : screen_(screen) {}

  // Writes one byte as DOS character output with ANSI.SYS would.
  void Write(uint8_t byte);
  // Writes one byte as BIOS teletype does: controls, no escape sequences.
  void Teletype(uint8_t byte);

  uint8_t attribute() const { return attribute_; }
  void set_attribute(uint8_t attribute) { attribute_ = attribute; }

 private:
  enum class State : uint8_t { Ground, Escape, Csi };
  static constexpr int kMaxParameters = 16;
  static constexpr int kMaxParameterValue = 9999;

  void Printable(uint8_t byte, uint8_t attribute);
  void Control(uint8_t byte, uint8_t attribute);
  void LineFeed();
  void Dispatch(uint8_t final);
  void SelectGraphicRendition();
  int Parameter(int index, int fallback) const;

  TextScreen& screen_;
  uint8_t attribute_ = 0x07;
  State state_ = State::Ground;
  std::array<int, kMaxParameters> parameters_{};
  int parameterCount_ = 0;
  int savedRow_ = 0;
  int savedColumn_ = 0;
};

}  // namespace platform
