// A small PC for the door: video memory, BIOS data area, DOS console and
// files, keyboard and a FOSSIL driver, over back ends that a host or a test
// provides.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/ansi_console.h"

namespace platform {

// A caller's connection as the FOSSIL driver sees it. Nothing here blocks.
class Line {
 public:
  virtual ~Line() = default;
  // Activation (FOSSIL 04h); a listener waits here for its caller.
  virtual bool Activate() { return true; }
  virtual void Deactivate() {}
  // Bytes that have arrived, at most capacity; 0 when none.
  virtual size_t Receive(uint8_t* buffer, size_t capacity) = 0;
  // Offers bytes; returns how many the line took now.
  virtual size_t Send(std::string_view bytes) = 0;
  virtual bool Carrier() = 0;
  virtual void SetDtr(bool high) = 0;
};

class VirtualPc;

// What differs between the real program and a test: time, waiting and sound.
class Backends {
 public:
  virtual ~Backends() = default;
  // BIOS ticks since midnight, 0 to 1,573,039.
  virtual uint32_t Ticks() = 0;
  // Take in whatever input has arrived, without waiting.
  virtual void Pump(VirtualPc& pc) { (void)pc; }
  // The door polled and found nothing new: wait for input or the next tick.
  virtual void Idle(VirtualPc& pc) = 0;
  // The local speaker.
  virtual void Bell() {}
  // Text the program wrote to DOS standard output (its start-up errors).
  virtual void StandardOutput(std::string_view text) { (void)text; }
};

struct KeyPress {
  uint8_t character = 0;  // 0 for an extended key
  uint8_t scanCode = 0;
};

struct FossilCall {
  uint8_t function = 0;
  FossilRegisters registers;
};

class VirtualPc final : public Pc, private TextScreen {
 public:
  // DOS's current directory is `directory`.
  VirtualPc(Backends& backends, std::filesystem::path directory);
  ~VirtualPc() override;

  // Set-up by the host or a test.
  void AttachLine(int port, std::unique_ptr<Line> line);
  Line* LineOf(int port);
  void PushKey(KeyPress key);
  void SetMonochrome(bool monochrome);
  void SetEgaPresent(bool present) { egaPresent_ = present; }
  void SetRecordFossilCalls(bool record) { recordFossilCalls_ = record; }

  // Inspection.
  const std::vector<FossilCall>& FossilCalls() const { return fossilCalls_; }
  // Bytes queued for a port's line and not yet taken by it.
  size_t PendingOutput(int port) const;
  // Moves queued output into the line; true when all of it went.
  bool FlushOutput(int port);
  int BellCount() const { return bellCount_; }
  bool InterruptsEnabled() const { return interruptsEnabled_; }
  // Page 0 of the active adapter, rows and columns from 1.
  std::string ScreenRow(int row) const;
  uint8_t ScreenCharacter(int row, int column) const;
  uint8_t ScreenAttribute(int row, int column) const;
  CursorPosition Cursor() const;
  const std::filesystem::path& directory() const { return directory_; }
  bool KeyboardEmpty() const { return keys_.empty() && !hasPendingScanCode_; }

  // Pc
  uint16_t FossilStatus(const FossilRegisters& registers) override;
  uint16_t FossilActivate(const FossilRegisters& registers) override;
  void FossilDeactivate(const FossilRegisters& registers) override;
  void FossilDtr(const FossilRegisters& registers) override;
  void FossilPurgeOutput(const FossilRegisters& registers) override;
  void FossilPurgeInput(const FossilRegisters& registers) override;
  uint16_t FossilReadBlock(const FossilRegisters& registers, uint8_t* buffer) override;
  uint16_t FossilWriteBlock(const FossilRegisters& registers, std::string_view bytes) override;
  void DosCharacterOut(uint8_t character) override;
  bool DosConsoleStatus() override;
  uint8_t DosConsoleInput() override;
  std::optional<int> DosOpen(std::string_view name) override;
  int32_t DosRead(int handle, uint8_t* buffer, uint32_t count) override;
  int32_t DosSeek(int handle, int32_t offset, SeekOrigin origin) override;
  void DosClose(int handle) override;
  void DosWriteStandardOutput(std::string_view text) override;
  [[noreturn]] void EndProcess(int code) override;
  void BiosSetCursor(uint8_t page, CursorPosition position) override;
  CursorPosition BiosReadCursor(uint8_t page) override;
  void BiosScrollUp(uint8_t lines, uint8_t attribute, CursorPosition topLeft,
                    CursorPosition bottomRight) override;
  void BiosTeletype(uint8_t character) override;
  VideoModeInfo BiosVideoMode() override;
  bool BiosEgaPresent() override;
  bool BiosKeyPeek() override;
  uint8_t PeekByte(uint16_t segment, uint16_t offset) override;
  uint16_t PeekWord(uint16_t segment, uint16_t offset) override;
  uint32_t PeekDword(uint16_t segment, uint16_t offset) override;
  void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) override;
  uint8_t InPort(uint16_t port) override;
  void DisableInterrupts() override { interruptsEnabled_ = false; }
  void EnableInterrupts() override { interruptsEnabled_ = true; }

 private:
  struct Port {
    std::unique_ptr<Line> line;
    bool active = false;
    std::deque<uint8_t> input;
    std::string output;
  };

  // TextScreen, for the console device.
  int Rows() const override;
  int Columns() const override;
  void PutCell(int row, int column, uint8_t character, uint8_t attribute) override;
  void GetCursor(int& row, int& column) const override;
  void SetCursor(int row, int column) override;
  void ScrollUp(int lines, uint8_t attribute, int top, int left, int bottom, int right) override;
  void Bell() override;

  Port* PortFor(const FossilRegisters& registers);
  void Record(uint8_t function, const FossilRegisters& registers);
  void PumpPort(Port& port);
  void RefreshTicks();
  uint8_t* Address(uint16_t segment, uint16_t offset);
  const uint8_t* Address(uint16_t segment, uint16_t offset) const;
  uint8_t* ScreenCell(int row, int column);
  const uint8_t* ScreenCell(int row, int column) const;
  bool Monochrome() const;

  Backends& backends_;
  std::filesystem::path directory_;
  std::array<uint8_t, 0x8000> colourMemory_{};
  std::array<uint8_t, 0x1000> monoMemory_{};
  std::array<uint8_t, 0x100> biosData_{};
  AnsiConsole console_;
  std::map<int, Port> ports_;
  std::deque<KeyPress> keys_;
  uint8_t pendingScanCode_ = 0;
  bool hasPendingScanCode_ = false;
  std::map<int, int> files_;  // DOS handle to host descriptor
  int nextHandle_ = 5;        // 0 to 4 are DOS's own
  std::vector<FossilCall> fossilCalls_;
  bool recordFossilCalls_ = true;
  bool egaPresent_ = true;
  bool interruptsEnabled_ = true;
  bool retrace_ = false;
  int bellCount_ = 0;
  uint32_t lastTicks_ = 0xFFFFFFFF;
  bool workSinceTickRead_ = true;
  int stillTickReads_ = 0;
};

}  // namespace platform
