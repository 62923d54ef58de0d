// The port layer over the FOSSIL driver, and the carrier watchdog.
#include <algorithm>

#include "doorkit/door.h"

namespace doorkit {

namespace {

// INT 14h function numbers, in AH, and the two DTR levels of function 06h.
constexpr uint16_t kStatusRequest = 0x0300;
constexpr uint16_t kActivatePort = 0x0400;
constexpr uint16_t kDeactivatePort = 0x0500;
constexpr uint16_t kSetDtr = 0x0600;
constexpr uint16_t kDtrLow = 0;
constexpr uint16_t kDtrHigh = 1;
constexpr uint16_t kPurgeOutputBuffer = 0x0900;
constexpr uint16_t kPurgeInputBuffer = 0x0A00;
constexpr uint16_t kReadBlockRequest = 0x1800;
constexpr uint16_t kWriteBlockRequest = 0x1900;

}  // namespace

platform::FossilRegisters Door::Registers(uint16_t ax) const {
  platform::FossilRegisters registers;
  registers.ax = ax;
  registers.dx = static_cast<uint16_t>(session_.portIndex);
  registers.flags = session_.callFlags;
  return registers;
}

bool Door::InitPort() {
  platform::FossilRegisters registers = Registers(kActivatePort);
  registers.bx = 0;  // no break-flag address for the driver
  return pc_.FossilActivate(registers) == platform::kFossilSignature;
}

void Door::DeinitPort() {
  if (session_.localMode) return;
  pc_.FossilDeactivate(Registers(kDeactivatePort));
}

void Door::SetDtr(int16_t raise) {
  if (session_.localMode) return;
  pc_.FossilDtr(Registers(static_cast<uint16_t>(kSetDtr + (raise ? kDtrHigh : kDtrLow))));
}

uint16_t Door::PortStatus() {
  if (session_.localMode) return 0;
  return pc_.FossilStatus(Registers(kStatusRequest));
}

void Door::CheckCarrier() {
  if (session_.localMode) return;
  const uint16_t status = PortStatus();
  if ((status & platform::kFossilCarrierDetect) == 0) LostCarrierExit();
  // A caller whose side has taken none of the output for the inactivity
  // limit is gone, however many keys still arrive: a line that only types
  // would otherwise hold the node for ever.
  if (status & platform::kFossilOutputEmpty) {
    outputWaitingSince_ = -1;
  } else if (outputWaitingSince_ < 0) {
    outputWaitingSince_ = TickSeconds();
  } else if (ElapsedSeconds(outputWaitingSince_, TickSeconds()) > session_.idleLimit) {
    LostCarrierExit();
  }
}

int16_t Door::KeyWaiting() {
  CheckCarrier();
  int16_t result = session_.localMode
                       ? int16_t{0}
                       : static_cast<int16_t>(PortStatus() & platform::kFossilInputReady);
  if (PeekLocalKey()) result = -1;
  return result;
}

bool Door::PeekLocalKey() { return pc_.BiosKeyPeek(); }

uint16_t Door::OutputEmpty() {
  const uint16_t result = session_.localMode
                              ? uint16_t{1}
                              : static_cast<uint16_t>(PortStatus() & platform::kFossilOutputEmpty);
  CheckCarrier();
  return result;
}

void Door::WaitOutputEmpty() {
  if (session_.localMode) return;
  if (OutputEmpty() != 0) return;
  // A caller whose side stops reading would hold the node for ever: after
  // the inactivity limit the line counts as lost.
  const int32_t start = TickSeconds();
  while (OutputEmpty() == 0) {
    const int32_t now = TickSeconds();
    const int32_t waited = ElapsedSeconds(start, now);
    if (waited > session_.idleLimit) LostCarrierExit();
    DeadlineInSeconds(now, std::min(session_.idleLimit + 1 - waited, OutputWatchSecondsAhead(now)));
  }
}

void Door::PurgeOutput() {
  if (session_.localMode) return;
  pc_.FossilPurgeOutput(Registers(kPurgeOutputBuffer));
}

void Door::PurgeInput() {
  if (!session_.localMode) pc_.FossilPurgeInput(Registers(kPurgeInputBuffer));
  while (pc_.DosConsoleStatus()) {
    if (pc_.DosConsoleInput() == 0) pc_.DosConsoleInput();  // an extended key is two bytes
  }
}

std::string Door::ReadBlock() {
  if (session_.localMode) return {};
  platform::FossilRegisters registers = Registers(kReadBlockRequest);
  registers.cx = 1;
  uint8_t byte = 0;
  const auto moved = static_cast<int16_t>(pc_.FossilReadBlock(registers, &byte));
  if (moved < 1) return {};
  return std::string(1, static_cast<char>(byte));
}

void Door::WriteBlock(std::string_view text) {
  if (session_.localMode) return;
  platform::FossilRegisters registers = Registers(kWriteBlockRequest);
  registers.cx = static_cast<uint16_t>(text.size());
  pc_.FossilWriteBlock(registers, text);
}

void Door::HangUp() {
  WaitTicks(kHangUpDelayTicks);
  SetDtr(0);
  WaitTicks(kDtrLowTicks);
  SetDtr(1);
}

}  // namespace doorkit
