#include "platform/virtual_pc/memory.h"

#include <utility>

namespace platform {

namespace {

constexpr uint8_t kColourCrtBaseLow = 0xD4;  // 3D4h
constexpr uint8_t kMonoCrtBaseLow = 0xB4;    // 3B4h
constexpr uint8_t kColourTextMode = 3;
constexpr uint8_t kMonoTextMode = 7;
// Each page's cursor in the BIOS data area: its column, then its row.
constexpr uint16_t kCursorColumn = 0;
constexpr uint16_t kCursorRow = 1;

}  // namespace

Memory::Memory() {
  biosData_[kBdaEquipment] = kEquipmentColour80;
  biosData_[kBdaVideoMode] = kColourTextMode;
  biosData_[kBdaColumns] = 80;
  biosData_[kBdaCrtBase] = kColourCrtBaseLow;
  biosData_[kBdaCrtBase + 1] = 0x03;
  biosData_[kBdaEgaRows] = 24;
  // Blank screens as a PC shows them after boot.
  for (size_t i = 0; i < colourMemory_.size(); i += 2) {
    colourMemory_[i] = ' ';
    colourMemory_[i + 1] = 0x07;
  }
  for (size_t i = 0; i < monoMemory_.size(); i += 2) {
    monoMemory_[i] = ' ';
    monoMemory_[i + 1] = 0x07;
  }
}

void Memory::SetMonochrome(bool monochrome) {
  biosData_[kBdaEquipment] = monochrome ? kEquipmentMonochrome : kEquipmentColour80;
  biosData_[kBdaVideoMode] = monochrome ? kMonoTextMode : kColourTextMode;
  biosData_[kBdaCrtBase] = monochrome ? kMonoCrtBaseLow : kColourCrtBaseLow;
}

bool Memory::Monochrome() const {
  return (biosData_[kBdaEquipment] & kEquipmentVideoMask) == kEquipmentMonochrome;
}

void Memory::SetTicks(uint32_t ticks) {
  for (int i = 0; i < 4; ++i) biosData_[kBdaTicks + i] = static_cast<uint8_t>(ticks >> (8 * i));
}

CursorPosition Memory::Cursor(int page) const {
  return {biosData_[kBdaCursors + page * 2 + kCursorRow],
          biosData_[kBdaCursors + page * 2 + kCursorColumn]};
}

bool Memory::SetCursor(int page, CursorPosition position) {
  uint8_t& column = biosData_[kBdaCursors + page * 2 + kCursorColumn];
  uint8_t& row = biosData_[kBdaCursors + page * 2 + kCursorRow];
  const bool moved = column != position.column || row != position.row;
  column = position.column;
  row = position.row;
  return moved;
}

std::span<uint8_t> Memory::ActivePage() {
  if (Monochrome()) return monoMemory_;
  return colourMemory_;
}

std::span<const uint8_t> Memory::ActivePage() const {
  if (Monochrome()) return monoMemory_;
  return colourMemory_;
}

}  // namespace platform
