#include "platform/virtual_pc/video.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

constexpr uint8_t kRetraceBits = 0x09;  // vertical retrace and display disabled

}  // namespace

Video::Video(Memory& memory, Scheduler& scheduler, std::function<void()> bell)
    : memory_(memory), scheduler_(scheduler), bell_(std::move(bell)), console_(*this) {}

bool Video::TakeChanged() { return std::exchange(changed_, false); }

// ---------------------------------------------------------------- INT 10h

void Video::SetCursor(uint8_t page, CursorPosition position) {
  if (page >= Memory::kCursorPages) return;
  if (memory_.SetCursor(page, position)) MarkChanged();
}

CursorPosition Video::ReadCursor(uint8_t page) const {
  if (page >= Memory::kCursorPages) return {};
  return memory_.Cursor(page);
}

void Video::ScrollWindowUp(uint8_t lines, uint8_t attribute, CursorPosition topLeft,
                           CursorPosition bottomRight) {
  MarkChanged();
  ScrollUp(lines, attribute, topLeft.row, topLeft.column, bottomRight.row, bottomRight.column);
}

void Video::Teletype(uint8_t character) {
  MarkChanged();
  console_.Teletype(character);
}

VideoModeInfo Video::Mode() const {
  return {memory_.VideoMode(), static_cast<uint8_t>(Columns()), 0};
}

void Video::ConsoleOut(uint8_t character) {
  MarkChanged();
  console_.Write(character);
}

uint8_t Video::InPort(uint16_t port) {
  if (port == memory_.CrtStatusPort()) {
    // The retrace bit changes from read to read, so every retrace wait ends.
    retrace_ = !retrace_;
    return retrace_ ? kRetraceBits : 0x00;
  }
  return 0xFF;
}

// ---------------------------------------------------------------- the screen

uint8_t* Video::ScreenCell(int row, int column) {
  return const_cast<uint8_t*>(std::as_const(*this).ScreenCell(row, column));
}

const uint8_t* Video::ScreenCell(int row, int column) const {
  if (row < 0 || column < 0 || row >= Rows() || column >= Columns()) return nullptr;
  const size_t offset = static_cast<size_t>(row * Columns() + column) * 2;
  const std::span<const uint8_t> page = memory_.ActivePage();
  return offset + 1 < page.size() ? &page[offset] : nullptr;
}

void Video::PutCell(int row, int column, uint8_t character, uint8_t attribute) {
  if (uint8_t* cell = ScreenCell(row, column)) {
    if (cell[0] != character || cell[1] != attribute) MarkChanged();
    cell[0] = character;
    cell[1] = attribute;
  }
}

void Video::GetCursor(int& row, int& column) const {
  const CursorPosition cursor = memory_.Cursor(0);
  column = cursor.column;
  row = cursor.row;
}

void Video::SetCursor(int row, int column) {
  SetCursor(0, {static_cast<uint8_t>(std::clamp(row, 0, Rows() - 1)),
                static_cast<uint8_t>(std::clamp(column, 0, Columns() - 1))});
}

void Video::ScrollUp(int lines, uint8_t attribute, int top, int left, int bottom, int right) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, Rows() - 1);
  right = std::min(right, Columns() - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) lines = height;
  for (int row = top; row <= bottom; ++row) {
    for (int column = left; column <= right; ++column) {
      const int from = row + lines;
      if (from <= bottom) {
        const uint8_t* source = ScreenCell(from, column);
        PutCell(row, column, source[0], source[1]);
      } else {
        PutCell(row, column, ' ', attribute);
      }
    }
  }
}

void Video::Bell() {
  ++bellCount_;
  bell_();
}

std::string Video::ScreenRow(int row) const {
  std::string text;
  for (int column = 1; column <= Columns(); ++column)
    text += static_cast<char>(ScreenCharacter(row, column));
  return text;
}

uint8_t Video::ScreenCharacter(int row, int column) const {
  const uint8_t* cell = ScreenCell(row - 1, column - 1);
  return cell ? cell[0] : 0;
}

uint8_t Video::ScreenAttribute(int row, int column) const {
  const uint8_t* cell = ScreenCell(row - 1, column - 1);
  return cell ? cell[1] : 0;
}

CursorPosition Video::Cursor() const { return memory_.Cursor(0); }

}  // namespace platform
