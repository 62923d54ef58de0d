// The PC's memory as the door sees it: the BIOS data area at 0040h and text
// video memory at B000h and B800h. The only part that knows addresses.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/pc.h"

namespace platform {

// A real-mode address as one number: segment times 16 plus offset.
constexpr uint32_t Linear(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 4) + offset;
}

class Memory {
 public:
  static constexpr int kCursorPages = 8;

  // As after power-on: an 80 x 25 colour adapter in mode 3, blank screens.
  Memory();

  // A byte of real-mode memory; nullptr outside what this PC has. Here, not
  // in the source: every byte the door writes to the screen comes this way.
  uint8_t* Address(uint16_t segment, uint16_t offset) {
    return const_cast<uint8_t*>(std::as_const(*this).Address(segment, offset));
  }
  const uint8_t* Address(uint16_t segment, uint16_t offset) const {
    const uint32_t linear = Linear(segment, offset);
    if (linear >= kColour && linear < kColour + colourMemory_.size()) {
      return &colourMemory_[linear - kColour];
    }
    if (linear >= kMono && linear < kMono + monoMemory_.size()) return &monoMemory_[linear - kMono];
    if (linear >= kBiosData && linear < kBiosData + biosData_.size()) {
      return &biosData_[linear - kBiosData];
    }
    return nullptr;
  }
  // The door may write video memory only.
  static bool InVideoMemory(uint16_t segment, uint16_t offset) {
    return Linear(segment, offset) >= kMono;
  }
  // Within the BIOS tick counter, which reads the clock.
  static bool InTickCounter(uint16_t segment, uint16_t offset) {
    const uint32_t linear = Linear(segment, offset);
    return linear >= kBiosData + kBdaTicks && linear < kBiosData + kBdaTicks + 4;
  }

  void SetMonochrome(bool monochrome);
  bool Monochrome() const;
  uint8_t VideoMode() const { return biosData_[kBdaVideoMode]; }
  int ColumnsWord() const { return Word(kBdaColumns); }
  int EgaRows() const { return biosData_[kBdaEgaRows]; }
  uint16_t CrtStatusPort() const { return static_cast<uint16_t>(Word(kBdaCrtBase) + 6); }
  void SetTicks(uint32_t ticks);
  // The tick count the door last saw.
  uint32_t Ticks() const {
    return static_cast<uint32_t>(Word(kBdaTicks)) | static_cast<uint32_t>(Word(kBdaTicks + 2))
                                                        << 16;
  }
  // The cursor of a display page, 0 to kCursorPages - 1.
  CursorPosition Cursor(int page) const;
  // True when it moved.
  bool SetCursor(int page, CursorPosition position);
  // Page 0 of the active adapter: a character and an attribute byte per cell.
  std::span<uint8_t> ActivePage();
  std::span<const uint8_t> ActivePage() const;

 private:
  static constexpr uint32_t kBiosData = Linear(kBiosDataSegment, 0);
  static constexpr uint32_t kMono = Linear(kMonoSegment, 0);
  static constexpr uint32_t kColour = Linear(kColourSegment, 0);

  uint16_t Word(uint16_t offset) const {
    return static_cast<uint16_t>(biosData_[offset] | (biosData_[offset + 1] << 8));
  }

  std::array<uint8_t, 0x8000> colourMemory_{};  // 8 pages of 4096 bytes
  std::array<uint8_t, 0x1000> monoMemory_{};
  std::array<uint8_t, 0x100> biosData_{};
};

}  // namespace platform
