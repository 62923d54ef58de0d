// A small PC for the door, composed of its devices: memory, video and the
// DOS console, keyboard, DOS files over a drive, FOSSIL ports and the
// scheduler, over back ends that a host or a test provides.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/dos_files.h"
#include "platform/virtual_pc/drive.h"
#include "platform/virtual_pc/fossil.h"
#include "platform/virtual_pc/keyboard.h"
#include "platform/virtual_pc/memory.h"
#include "platform/virtual_pc/scheduler.h"
#include "platform/virtual_pc/seam.h"
#include "platform/virtual_pc/video.h"

namespace platform {

class VirtualPc final : public Pc {
 public:
  // Bounds of what the PC holds for the door.
  static constexpr size_t kReceiveBufferSize = FossilPorts::kReceiveBufferSize;
  static constexpr size_t kKeyboardBufferSize = Keyboard::kBufferSize;
  static constexpr size_t kFossilCallRecordLimit = FossilPorts::kCallRecordLimit;

  // DOS's current directory is `directory`.
  VirtualPc(Backends& backends, std::filesystem::path directory);
  ~VirtualPc() override;
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  // Set-up by the host or a test.
  // A line of the PC's own, or one whose owner outlives the PC.
  void AttachLine(int port, std::unique_ptr<Line> line) { fossil_.Attach(port, std::move(line)); }
  void AttachLine(int port, Line& line) { fossil_.Attach(port, line); }
  Line* LineOf(int port) { return fossil_.LineOf(port); }
  void PushKey(KeyPress key) { keyboard_.Push(key); }
  void SetMonochrome(bool monochrome) { memory_.SetMonochrome(monochrome); }
  void SetEgaPresent(bool present) { video_.SetEgaPresent(present); }
  // The host may put files in place of DOS names of the current directory,
  // as a drive could be mapped: a host file, bytes of its own, or nothing.
  void MapFile(std::string_view dosName, std::filesystem::path hostPath) {
    drive_.MapFile(dosName, std::move(hostPath));
  }
  void MapFileContents(std::string_view dosName, std::string bytes) {
    drive_.MapFileContents(dosName, std::move(bytes));
  }
  void HideFile(std::string_view dosName) { drive_.HideFile(dosName); }
  // A read from a file gives at most this many bytes, as from a slow drive;
  // 0, as by default, for no limit. For tests.
  void SetFileReadLimit(uint32_t bytes) { files_.SetReadLimit(bytes); }
  // Tests read the INT 14h calls; the real program keeps no record.
  void SetRecordFossilCalls(bool record) { fossil_.SetRecordCalls(record); }
  // When the program ends, the lines get up to `patience` to take what it
  // sent last, as a resident FOSSIL driver goes on sending; after a signal
  // only what they take at once. Without it, as in tests, nothing is drained.
  void DrainAtEnd(std::chrono::milliseconds patience) { drainPatience_ = patience; }

  // Inspection.
  // The newest INT 14h calls, at most kFossilCallRecordLimit of them.
  const std::vector<FossilCall>& fossilCalls() const { return fossil_.calls(); }
  // Bytes queued for a port's line and not yet taken by it.
  size_t PendingOutput(int port) const { return fossil_.PendingOutput(port); }
  int bellCount() const { return video_.bellCount(); }
  bool interruptsEnabled() const { return interruptsEnabled_; }
  // Page 0 of the active adapter, rows and columns from 1.
  const ScreenView& screen() const { return video_; }
  std::string ScreenRow(int row) const { return video_.ScreenRow(row); }
  uint8_t ScreenCharacter(int row, int column) const { return video_.ScreenCharacter(row, column); }
  uint8_t ScreenAttribute(int row, int column) const { return video_.ScreenAttribute(row, column); }
  CursorPosition Cursor() const { return video_.Cursor(); }
  const std::filesystem::path& directory() const { return drive_.directory(); }
  bool KeyboardEmpty() const { return !keyboard_.Ready(); }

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
  void SetNextDeadline(uint32_t biosTick) override;

 private:
  // The idle rule: every status look of the door comes here. True when it waited.
  bool Poll();
  // How long one request lets the host wait: a look (timeout 0 or up to
  // `timeout`) or until a tick, the next one without wakeTick.
  struct Until {
    bool tick = false;
    std::optional<uint32_t> wakeTick;
    std::chrono::microseconds timeout{0};
  };
  // Hands the host a wait request and takes its answer; a signal without a
  // caller ends the program.
  void WaitForHost(const Until& until);
  // Gives the lines up to `patience` to take what the door sent last.
  void DrainOutput(std::chrono::milliseconds patience);
  // The program has ended: drains the lines as DrainAtEnd says, once.
  void DrainAtProgramEnd();
  void AskHost(const Until& until);
  void RefreshTicks();
  // The first change of the screen is shown to the host at once, so that
  // a console can show every screen from the first, an end too.
  void ReportFirstScreen();

  Backends& backends_;
  Scheduler scheduler_;
  Memory memory_;
  Video video_;
  Keyboard keyboard_;
  Drive drive_;
  DosFiles files_;
  FossilPorts fossil_;
  bool interruptsEnabled_ = true;
  bool firstScreenReported_ = false;
  bool draining_ = false;
  uint32_t ticksRead_ = 0;  // at the PC's last look at the time
  std::optional<std::chrono::milliseconds> drainPatience_;
  WaitRequest request_;
  WaitResult result_;
};

}  // namespace platform
