#include "platform/virtual_pc/virtual_pc.h"

#include <utility>

namespace platform {

VirtualPc::VirtualPc(Backends& backends, std::filesystem::path directory)
    : backends_(backends),
      video_(memory_, scheduler_, [this] { backends_.Bell(); }),
      keyboard_(scheduler_),
      drive_(std::move(directory)),
      files_(drive_),
      fossil_(scheduler_) {}

// A program that never came to its end (an internal fault) still has its
// last bytes sent.
VirtualPc::~VirtualPc() { DrainAtProgramEnd(); }

void VirtualPc::DrainAtProgramEnd() {
  if (!drainPatience_ || draining_) return;
  DrainOutput(fossil_.Signalled() ? std::chrono::milliseconds(0) : *drainPatience_);
}

void VirtualPc::DrainOutput(std::chrono::milliseconds patience) {
  // The door has ended: nothing more ends the program.
  draining_ = true;
  fossil_.ServeEveryLine();
  const uint64_t deadline =
      backends_.Microseconds() + static_cast<uint64_t>(std::chrono::microseconds(patience).count());
  for (;;) {
    const bool pending = fossil_.SendPending();
    if (!pending || backends_.Microseconds() >= deadline) return;
    WaitForHost({.tick = true, .wakeTick = std::nullopt, .timeout = {}});
  }
}

// ---------------------------------------------------------------- waiting

void VirtualPc::SetNextDeadline(uint32_t biosTick) {
  scheduler_.SetDeadline(biosTick, memory_.Ticks());
}

bool VirtualPc::Poll() {
  const Backends::Time time = backends_.Now();
  ticksRead_ = time.ticks;
  const std::chrono::microseconds now(time.microseconds);
  const uint32_t ticks = time.ticks;
  const bool newTick = ticks != scheduler_.tickOfLastLook();
  fossil_.Serve();
  switch (scheduler_.BeforeLook(now, newTick)) {
    case Scheduler::Pass::Go:
      return false;
    case Scheduler::Pass::Look:
      WaitForHost({.tick = false, .wakeTick = std::nullopt, .timeout = scheduler_.lookTimeout()});
      return false;
    case Scheduler::Pass::Wait: {
      // A carrier that cannot wake the host is looked at every tick.
      const uint32_t wake =
          scheduler_.TakeDeadline(memory_.Ticks(), ticks, fossil_.AnyPolledCarrier());
      WaitForHost({.tick = true, .wakeTick = wake, .timeout = {}});
      return true;
    }
  }
  return false;
}

void VirtualPc::WaitForHost(const Until& until) {
  AskHost(until);
  // With a caller, the door finds the carrier gone and ends in order;
  // without one nothing would notice, so the PC ends here.
  if (fossil_.Signalled() && !fossil_.AnyActive() && !draining_) EndProcess(0);
}

void VirtualPc::AskHost(const Until& until) {
  // What the door wrote since the last wait leaves now, in as few writes as
  // the lines can make of it.
  fossil_.BeforeWait();
  request_.descriptors.clear();
  fossil_.AddWaits(request_);
  request_.untilTick = until.tick;
  request_.wakeTick = until.wakeTick;
  request_.timeoutMicroseconds = static_cast<uint64_t>(until.timeout.count());
  request_.screen = &video_;
  request_.screenChanged = video_.TakeChanged();
  result_.ready.assign(request_.descriptors.size(), {});
  result_.keys.clear();
  result_.signal = WaitResult::Signal::None;
  backends_.Wait(request_, result_);
  drive_.HostAnswered();
  request_.screen = nullptr;
  const Backends::Time time = backends_.Now();
  ticksRead_ = time.ticks;
  scheduler_.AfterLook(until.tick, std::chrono::microseconds(time.microseconds), time.ticks);
  for (const KeyPress key : result_.keys) keyboard_.Push(key);
  fossil_.TakeReady(result_);
  fossil_.Serve();
}

void VirtualPc::ReportFirstScreen() {
  if (firstScreenReported_ || !video_.changed()) return;
  firstScreenReported_ = true;
  // Only a look for the host's sake: a signal it reports is seen where the
  // door would have seen it anyway.
  AskHost({});
}

void VirtualPc::RefreshTicks() {
  const bool waited = Poll();
  // A read right after a wait is the door's first look at the new tick: it
  // gets a pass before the PC waits for the next one.
  if (!waited) scheduler_.ClockRead();
  // The tick the PC's look just saw: the door reads what the scheduler saw.
  memory_.SetTicks(ticksRead_);
}

// ---------------------------------------------------------------- memory

uint8_t VirtualPc::PeekByte(uint16_t segment, uint16_t offset) {
  if (Memory::InTickCounter(segment, offset)) RefreshTicks();
  const uint8_t* cell = memory_.Address(segment, offset);
  return cell ? *cell : 0;
}

uint16_t VirtualPc::PeekWord(uint16_t segment, uint16_t offset) {
  const uint8_t low = PeekByte(segment, offset);
  const uint8_t* high = memory_.Address(segment, static_cast<uint16_t>(offset + 1));
  return static_cast<uint16_t>(low | ((high ? *high : 0) << 8));
}

uint32_t VirtualPc::PeekDword(uint16_t segment, uint16_t offset) {
  uint32_t value = PeekByte(segment, offset);
  for (int i = 1; i < 4; ++i) {
    const uint8_t* byte = memory_.Address(segment, static_cast<uint16_t>(offset + i));
    value |= static_cast<uint32_t>(byte ? *byte : 0) << (8 * i);
  }
  return value;
}

void VirtualPc::PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  if (!Memory::InVideoMemory(segment, offset)) return;  // only video memory is the door's to write
  uint8_t* cell = memory_.Address(segment, offset);
  if (cell && *cell != value) {
    *cell = value;
    scheduler_.Progress();
    video_.MemoryWritten();
    ReportFirstScreen();
  }
}

uint8_t VirtualPc::InPort(uint16_t port) { return video_.InPort(port); }

// ---------------------------------------------------------------- BIOS

void VirtualPc::BiosSetCursor(uint8_t page, CursorPosition position) {
  video_.SetCursor(page, position);
  ReportFirstScreen();
}

CursorPosition VirtualPc::BiosReadCursor(uint8_t page) { return video_.ReadCursor(page); }

void VirtualPc::BiosScrollUp(uint8_t lines, uint8_t attribute, CursorPosition topLeft,
                             CursorPosition bottomRight) {
  video_.ScrollWindowUp(lines, attribute, topLeft, bottomRight);
  ReportFirstScreen();
}

void VirtualPc::BiosTeletype(uint8_t character) {
  video_.Teletype(character);
  ReportFirstScreen();
}

VideoModeInfo VirtualPc::BiosVideoMode() { return video_.Mode(); }

bool VirtualPc::BiosEgaPresent() { return video_.egaPresent(); }

bool VirtualPc::BiosKeyPeek() {
  Poll();
  return keyboard_.Ready();
}

// ---------------------------------------------------------------- DOS

void VirtualPc::DosCharacterOut(uint8_t character) {
  video_.ConsoleOut(character);
  ReportFirstScreen();
}

bool VirtualPc::DosConsoleStatus() {
  Poll();
  return keyboard_.Ready();
}

uint8_t VirtualPc::DosConsoleInput() {
  scheduler_.Progress();
  // DOS waits here for a key; there is nothing else to do meanwhile.
  while (!keyboard_.Ready()) WaitForHost({.tick = true, .wakeTick = std::nullopt, .timeout = {}});
  return keyboard_.Read();
}

std::optional<int> VirtualPc::DosOpen(std::string_view name) {
  scheduler_.Progress();
  return files_.Open(name);
}

int32_t VirtualPc::DosRead(int handle, uint8_t* buffer, uint32_t count) {
  scheduler_.Progress();
  return files_.Read(handle, buffer, count);
}

int32_t VirtualPc::DosSeek(int handle, int32_t offset, SeekOrigin origin) {
  scheduler_.Progress();
  return files_.Seek(handle, offset, origin);
}

void VirtualPc::DosClose(int handle) {
  scheduler_.Progress();
  files_.Close(handle);
}

void VirtualPc::DosWriteStandardOutput(std::string_view text) {
  backends_.StandardOutput(text);
  for (char c : text) DosCharacterOut(static_cast<uint8_t>(c));
}

void VirtualPc::EndProcess(int code) {
  DrainAtProgramEnd();
  throw ProcessEnd{code};
}

// ---------------------------------------------------------------- FOSSIL

uint16_t VirtualPc::FossilStatus(const FossilRegisters& registers) {
  fossil_.Record(0x03, registers);
  Poll();
  return fossil_.Status(registers);
}

uint16_t VirtualPc::FossilActivate(const FossilRegisters& registers) {
  return fossil_.Activate(registers);
}

void VirtualPc::FossilDeactivate(const FossilRegisters& registers) {
  fossil_.Deactivate(registers);
}

void VirtualPc::FossilDtr(const FossilRegisters& registers) { fossil_.Dtr(registers); }

void VirtualPc::FossilPurgeOutput(const FossilRegisters& registers) {
  fossil_.PurgeOutput(registers);
}

void VirtualPc::FossilPurgeInput(const FossilRegisters& registers) {
  fossil_.PurgeInput(registers);
}

uint16_t VirtualPc::FossilReadBlock(const FossilRegisters& registers, uint8_t* buffer) {
  return fossil_.ReadBlock(registers, buffer);
}

uint16_t VirtualPc::FossilWriteBlock(const FossilRegisters& registers, std::string_view bytes) {
  return fossil_.WriteBlock(registers, bytes);
}

}  // namespace platform
