// The DOS console device with an ANSI console driver: bytes in, cells and a
// cursor out. AnsiParser reads the bytes; AnsiConsole keeps the state they
// change; where the cells live is TextScreen's.
#pragma once

#include <cstdint>

#include "platform/virtual_pc/ansi_parser.h"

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

// The console's state: the parser's findings made cells, a cursor and the
// attribute, on the screen it is given.
class AnsiConsole final : private AnsiCallbacks {
 public:
  explicit AnsiConsole(TextScreen& screen) : screen_(screen) {}

  // Writes one byte as DOS character output does with an ANSI console driver.
  void Write(uint8_t byte) { parser_.Write(byte); }
  // Writes one byte as BIOS teletype does: controls, no escape sequences.
  void Teletype(uint8_t byte);

  uint8_t attribute() const { return attribute_; }
  void set_attribute(uint8_t attribute) { attribute_ = attribute; }

 private:
  // AnsiCallbacks
  void Print(uint8_t byte) override;
  void Execute(uint8_t control) override;
  void Dispatch(const ControlSequence& sequence) override;

  void Printable(uint8_t byte, uint8_t attribute);
  void Control(uint8_t byte, uint8_t attribute);
  void LineFeed();
  void SelectGraphicRendition(const ControlSequence& sequence);

  TextScreen& screen_;
  AnsiParser parser_{*this};
  uint8_t attribute_ = 0x07;
  int savedRow_ = 0;
  int savedColumn_ = 0;
};

}  // namespace platform
