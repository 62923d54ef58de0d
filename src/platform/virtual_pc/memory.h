// The PC's memory as the door sees it: the BIOS data area at 0040h and text
// video memory at B000h and B800h. The only part that knows addresses.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/pc.h"

namespace platform {

class Memory {
 public:
  static constexpr int kCursorPages = 8;

  // As after power-on: an 80 x 25 colour adapter in mode 3, blank screens.
  Memory();

  // A byte of real-mode memory; nullptr outside what this PC has.
  uint8_t* Address(uint16_t segment, uint16_t offset);
  const uint8_t* Address(uint16_t segment, uint16_t offset) const;
  // The door may write video memory only.
  static bool InVideoMemory(uint16_t segment, uint16_t offset);
  // Within the BIOS tick counter, which reads the clock.
  static bool InTickCounter(uint16_t segment, uint16_t offset);

  void SetMonochrome(bool monochrome);
  bool Monochrome() const;
  uint8_t VideoMode() const { return biosData_[kBdaVideoMode]; }
  int ColumnsWord() const { return Word(kBdaColumns); }
  int EgaRows() const { return biosData_[kBdaEgaRows]; }
  uint16_t CrtStatusPort() const { return static_cast<uint16_t>(Word(kBdaCrtBase) + 6); }
  void SetTicks(uint32_t ticks);
  // The cursor of a display page, 0 to kCursorPages - 1.
  CursorPosition Cursor(int page) const;
  // True when it moved.
  bool SetCursor(int page, CursorPosition position);
  // Page 0 of the active adapter: a character and an attribute byte per cell.
  std::span<uint8_t> ActivePage();
  std::span<const uint8_t> ActivePage() const;

 private:
  uint16_t Word(uint16_t offset) const {
    return static_cast<uint16_t>(biosData_[offset] | (biosData_[offset + 1] << 8));
  }

  std::array<uint8_t, 0x8000> colourMemory_{};  // 8 pages of 4096 bytes
  std::array<uint8_t, 0x1000> monoMemory_{};
  std::array<uint8_t, 0x100> biosData_{};
};

}  // namespace platform
