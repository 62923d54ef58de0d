#include "platform/virtual_pc/ansi_console.h"

#include <algorithm>

namespace platform {

namespace {
// ANSI colour numbers 0-7 (black, red, green, yellow, blue, magenta, cyan,
// white) in the PC's attribute order.
constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

void AnsiConsole::Print(uint8_t byte) { Printable(byte, attribute_); }

void AnsiConsole::Execute(uint8_t control) { Control(control, attribute_); }

void AnsiConsole::Teletype(uint8_t byte) {
  if (byte < 32 && (byte == 7 || byte == 8 || byte == 10 || byte == 13)) {
    Control(byte, attribute_);
  } else {
    Printable(byte, 0x07);
  }
}

namespace {

int ParameterOr(const ControlSequence& sequence, size_t index, int fallback) {
  return index < sequence.parameters.size() ? sequence.parameters[index] : fallback;
}

}  // namespace

void AnsiConsole::Printable(uint8_t byte, uint8_t attribute) {
  int row = 0;
  int column = 0;
  screen_.GetCursor(row, column);
  screen_.PutCell(row, column, byte, attribute);
  if (++column >= screen_.Columns()) {
    column = 0;
    screen_.SetCursor(row, column);
    LineFeed();
    return;
  }
  screen_.SetCursor(row, column);
}

void AnsiConsole::LineFeed() {
  int row = 0;
  int column = 0;
  screen_.GetCursor(row, column);
  if (row + 1 >= screen_.Rows()) {
    // DOS scrolls the whole screen when the cursor leaves the last row.
    screen_.ScrollUp(1, 0x07, 0, 0, screen_.Rows() - 1, screen_.Columns() - 1);
    screen_.SetCursor(screen_.Rows() - 1, column);
  } else {
    screen_.SetCursor(row + 1, column);
  }
}

void AnsiConsole::Control(uint8_t byte, uint8_t attribute) {
  int row = 0;
  int column = 0;
  screen_.GetCursor(row, column);
  switch (byte) {
    case 7:  // BEL
      screen_.Bell();
      return;
    case 8:  // BS: cursor left, nothing erased
      if (column > 0) screen_.SetCursor(row, column - 1);
      return;
    case 9: {  // TAB: to the next multiple of 8, written as blanks
      int next = std::min((column / 8 + 1) * 8, screen_.Columns());
      while (column < next) {
        Printable(' ', attribute);
        ++column;
        if (column >= screen_.Columns()) break;
      }
      return;
    }
    case 10:  // LF
      LineFeed();
      return;
    case 13:  // CR
      screen_.SetCursor(row, 0);
      return;
    default:
      Printable(byte, attribute);
      return;
  }
}

void AnsiConsole::Dispatch(const ControlSequence& sequence) {
  const uint8_t final = sequence.final;
  // Private markers and intermediates name functions this console does not have.
  if (sequence.privateMarker != 0 || sequence.intermediates) return;
  // A position or a count with sub-parameters means nothing here; SGR skips just that one.
  if (sequence.subParameters.any() && final != 'm') return;
  int row = 0;
  int column = 0;
  screen_.GetCursor(row, column);
  const int lastRow = screen_.Rows() - 1;
  const int lastColumn = screen_.Columns() - 1;
  const int count = std::max(1, ParameterOr(sequence, 0, 1));
  switch (final) {
    case 'm':  // SGR: select graphic rendition
      SelectGraphicRendition(sequence);
      return;
    case 'H':  // CUP: cursor position
    case 'f':  // HVP: the same
      screen_.SetCursor(std::clamp(ParameterOr(sequence, 0, 1) - 1, 0, lastRow),
                        std::clamp(ParameterOr(sequence, 1, 1) - 1, 0, lastColumn));
      return;
    case 'A':  // CUU: cursor up
      screen_.SetCursor(std::max(0, row - count), column);
      return;
    case 'B':  // CUD: cursor down
      screen_.SetCursor(std::min(lastRow, row + count), column);
      return;
    case 'C':  // CUF: cursor forward
      screen_.SetCursor(row, std::min(lastColumn, column + count));
      return;
    case 'D':  // CUB: cursor back
      screen_.SetCursor(row, std::max(0, column - count));
      return;
    case 'J':  // ED: erase in display
      switch (ParameterOr(sequence, 0, 0)) {
        case 0:
          screen_.ScrollUp(0, attribute_, row, column, row, lastColumn);
          if (row < lastRow) screen_.ScrollUp(0, attribute_, row + 1, 0, lastRow, lastColumn);
          return;
        case 1:
          if (row > 0) screen_.ScrollUp(0, attribute_, 0, 0, row - 1, lastColumn);
          screen_.ScrollUp(0, attribute_, row, 0, row, column);
          return;
        default:  // 2J also homes the cursor, as ANSI.SYS does
          screen_.ScrollUp(0, attribute_, 0, 0, lastRow, lastColumn);
          screen_.SetCursor(0, 0);
          return;
      }
    case 'K':  // EL: erase in line
      switch (ParameterOr(sequence, 0, 0)) {
        case 0:
          screen_.ScrollUp(0, attribute_, row, column, row, lastColumn);
          return;
        case 1:
          screen_.ScrollUp(0, attribute_, row, 0, row, column);
          return;
        default:
          screen_.ScrollUp(0, attribute_, row, 0, row, lastColumn);
          return;
      }
    case 's':  // SCP: save cursor position
      savedRow_ = row;
      savedColumn_ = column;
      return;
    case 'u':  // RCP: restore cursor position
      screen_.SetCursor(std::min(savedRow_, lastRow), std::min(savedColumn_, lastColumn));
      return;
    default:
      return;  // sequences a BBS console does not know are ignored
  }
}

void AnsiConsole::SelectGraphicRendition(const ControlSequence& sequence) {
  if (sequence.parameters.empty()) {
    attribute_ = 0x07;
    return;
  }
  for (size_t i = 0; i < sequence.parameters.size(); ++i) {
    if (sequence.subParameters.test(i)) continue;  // e.g. 38:5:1, a colour of 256
    const int value = sequence.parameters[i];
    if (value == 0) {
      attribute_ = 0x07;
    } else if (value == 1) {
      attribute_ |= 0x08;
    } else if (value == 5) {
      attribute_ |= 0x80;
    } else if (value == 7) {
      const uint8_t foreground = attribute_ & 0x07;
      const uint8_t background = (attribute_ >> 4) & 0x07;
      attribute_ = static_cast<uint8_t>((attribute_ & 0x88) | (foreground << 4) | background);
    } else if (value >= 30 && value <= 37) {
      attribute_ = static_cast<uint8_t>((attribute_ & 0xF8) | kAnsiToPc[value - 30]);
    } else if (value >= 40 && value <= 47) {
      attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | (kAnsiToPc[value - 40] << 4));
    }
  }
}

}  // namespace platform
