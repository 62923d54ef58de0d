// BIOS video (INT 10h), the CRT status port, and the DOS console device
// drawing on page 0 of the active adapter, all in the PC's memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/pc.h"
#include "platform/virtual_pc/ansi_console.h"
#include "platform/virtual_pc/memory.h"
#include "platform/virtual_pc/scheduler.h"
#include "platform/virtual_pc/seam.h"

namespace platform {

class Video final : public ScreenView, private TextScreen {
 public:
  // `bell` sounds the local speaker.
  Video(Memory& memory, Scheduler& scheduler, std::function<void()> bell);

  void SetEgaPresent(bool present) { egaPresent_ = present; }
  bool egaPresent() const { return egaPresent_; }
  int bellCount() const { return bellCount_; }
  // The screen or its cursor changed since the last TakeChanged.
  bool changed() const { return changed_; }
  bool TakeChanged();

  // INT 10h.
  void SetCursor(uint8_t page, CursorPosition position);
  CursorPosition ReadCursor(uint8_t page) const;
  void ScrollWindowUp(uint8_t lines, uint8_t attribute, CursorPosition topLeft,
                      CursorPosition bottomRight);
  void Teletype(uint8_t character);
  VideoModeInfo Mode() const;
  // The DOS console device: a byte of DOS character output.
  void ConsoleOut(uint8_t character);
  // IN from an I/O port.
  uint8_t InPort(uint16_t port);
  // A poke changed a byte of video memory.
  void MemoryWritten() { changed_ = true; }

  // Page 0 of the active adapter, rows and columns from 1.
  std::string ScreenRow(int row) const;
  uint8_t ScreenCharacter(int row, int column) const override;
  uint8_t ScreenAttribute(int row, int column) const override;
  CursorPosition Cursor() const override;

 private:
  // TextScreen, for the console device.
  // Here, not in the source: every cell the door writes asks them.
  int Rows() const override { return egaPresent_ ? std::clamp(memory_.EgaRows() + 1, 1, 25) : 25; }
  int Columns() const override { return std::clamp(memory_.ColumnsWord(), 1, 80); }
  void PutCell(int row, int column, uint8_t character, uint8_t attribute) override;
  void GetCursor(int& row, int& column) const override;
  void SetCursor(int row, int column) override;
  void ScrollUp(int lines, uint8_t attribute, int top, int left, int bottom, int right) override;
  void Bell() override;

  uint8_t* ScreenCell(int row, int column);
  const uint8_t* ScreenCell(int row, int column) const;
  void MarkChanged() {
    scheduler_.Progress();
    changed_ = true;
  }

  Memory& memory_;
  Scheduler& scheduler_;
  std::function<void()> bell_;
  AnsiConsole console_;
  bool egaPresent_ = true;
  bool retrace_ = false;
  bool changed_ = false;
  int bellCount_ = 0;
};

}  // namespace platform
