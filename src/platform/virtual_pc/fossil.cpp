#include "platform/virtual_pc/fossil.h"

#include <algorithm>

namespace platform {

void FossilPorts::Attach(int port, std::unique_ptr<Line> line) {
  Port& attached = ports_[port];
  attached.line = line.get();
  attached.owned = std::move(line);
}

void FossilPorts::Attach(int port, Line& line) {
  Port& attached = ports_[port];
  attached.owned.reset();
  attached.line = &line;
}

Line* FossilPorts::LineOf(int port) {
  auto found = ports_.find(port);
  return found == ports_.end() ? nullptr : found->second.line;
}

size_t FossilPorts::PendingOutput(int port) const {
  auto found = ports_.find(port);
  return found == ports_.end() ? 0 : found->second.output.size();
}

void FossilPorts::Record(uint8_t function, const FossilRegisters& registers) {
  if (!recordCalls_) return;
  // The record is for tests; a long call keeps only its newest half.
  if (calls_.size() >= kCallRecordLimit) {
    calls_.erase(calls_.begin(), calls_.begin() + static_cast<long>(kCallRecordLimit / 2));
  }
  calls_.push_back({function, registers});
}

FossilPorts::Port* FossilPorts::PortFor(const FossilRegisters& registers) {
  auto found = ports_.find(registers.dx);
  if (found == ports_.end() || !found->second.line) return nullptr;
  return &found->second;
}

uint16_t FossilPorts::Status(const FossilRegisters& registers) {
  Port* port = PortFor(registers);
  if (!port) return 0;
  uint16_t status = kFossilOutputRoom;  // it takes any one text
  const bool carrier = !Signalled() && port->line->Carrier();
  // A carrier gone is news to the door, as a key is: what it waited for may
  // no longer be what it waits for.
  if (carrier != port->carrier) scheduler_.Progress();
  port->carrier = carrier;
  if (carrier) status |= kFossilCarrierDetect;
  if (!port->input.empty()) status |= kFossilInputReady;
  if (port->output.empty()) status |= kFossilOutputEmpty;
  return status;
}

uint16_t FossilPorts::Activate(const FossilRegisters& registers) {
  Record(0x04, registers);
  scheduler_.Progress();
  Port* port = PortFor(registers);
  if (!port || !port->line->Activate()) return 0;
  if (!port->active) activePorts_.push_back(port);
  port->active = true;
  port->readable = true;
  port->writable = true;
  return kFossilSignature;
}

void FossilPorts::Deactivate(const FossilRegisters& registers) {
  Record(0x05, registers);
  scheduler_.Progress();
  Port* port = PortFor(registers);
  if (!port) return;
  SendFrom(*port);
  port->line->BeforeWait();
  port->active = false;
  std::erase(activePorts_, port);
}

void FossilPorts::Dtr(const FossilRegisters& registers) {
  Record(0x06, registers);
  scheduler_.Progress();
  Port* port = PortFor(registers);
  if (!port) return;
  if ((registers.ax & 0xFF) == 0) {  // what was sent goes out before the drop
    SendFrom(*port);
    port->line->BeforeWait();
  }
  port->line->SetDtr((registers.ax & 0xFF) != 0);
}

void FossilPorts::PurgeOutput(const FossilRegisters& registers) {
  Record(0x09, registers);
  if (Port* port = PortFor(registers)) {
    if (!port->output.empty()) scheduler_.Progress();
    port->output.clear();
  }
}

void FossilPorts::PurgeInput(const FossilRegisters& registers) {
  Record(0x0A, registers);
  if (Port* port = PortFor(registers)) {
    ReceiveInto(*port);
    if (!port->input.empty()) scheduler_.Progress();
    port->input.clear();
  }
}

uint16_t FossilPorts::ReadBlock(const FossilRegisters& registers, uint8_t* buffer) {
  Record(0x18, registers);
  Port* port = PortFor(registers);
  if (!port) return 0;
  if (port->input.empty()) ReceiveInto(*port);
  uint16_t moved = 0;
  while (moved < registers.cx && !port->input.empty()) {
    buffer[moved++] = port->input.front();
    port->input.pop_front();
  }
  if (moved > 0) scheduler_.Progress();
  return moved;
}

uint16_t FossilPorts::WriteBlock(const FossilRegisters& registers, std::string_view bytes) {
  Record(0x19, registers);
  Port* port = PortFor(registers);
  if (!port) return 0;
  // The door writes only into an empty buffer, so it holds one text at a
  // time, and a text of the door is never cut.
  if (!bytes.empty()) {
    port->output.append(bytes);
    scheduler_.Progress();
  }
  SendFrom(*port);
  return static_cast<uint16_t>(bytes.size());
}

void FossilPorts::Serve() {
  for (Port* port : activePorts_) {
    ReceiveInto(*port);
    SendFrom(*port);
  }
}

void FossilPorts::BeforeWait() {
  for (Port* port : activePorts_) {
    SendFrom(*port);
    port->line->BeforeWait();
  }
}

bool FossilPorts::AnyPolledCarrier() const {
  for (const Port* port : activePorts_) {
    if (port->line->PolledCarrier()) return true;
  }
  return false;
}

void FossilPorts::AddWaits(WaitRequest& request) {
  waitingPorts_.clear();
  request.heldInputMicroseconds.reset();
  request.callerOnStandardIo = false;
  for (const auto& [number, port] : ports_) {
    if (port.line && port.line->OnStandardIo()) request.callerOnStandardIo = true;
  }
  for (Port* active : activePorts_) {
    Port& port = *active;
    const LineDescriptors descriptors = port.line->Descriptors();
    const bool wantWrite = !port.output.empty() || port.line->HoldsOutput();
    // A full receive buffer reads no more: the caller's side holds the rest.
    const bool wantRead = port.input.size() < kReceiveBufferSize;
    const std::optional<uint64_t> due = wantRead ? port.line->HeldInputDue() : std::nullopt;
    if (due) {
      request.heldInputMicroseconds = std::min(request.heldInputMicroseconds.value_or(*due), *due);
    }
    if (descriptors.read >= 0) {
      const bool same = descriptors.write == descriptors.read;
      request.descriptors.push_back({descriptors.read, wantRead, same && wantWrite});
      waitingPorts_.push_back(&port);
    }
    if (descriptors.write >= 0 && descriptors.write != descriptors.read && wantWrite) {
      request.descriptors.push_back({descriptors.write, false, true});
      waitingPorts_.push_back(&port);
    }
  }
}

void FossilPorts::TakeReady(const WaitResult& result) {
  for (size_t i = 0; i < waitingPorts_.size() && i < result.ready.size(); ++i) {
    if (result.ready[i].read) waitingPorts_[i]->readable = true;
    if (result.ready[i].write) waitingPorts_[i]->writable = true;
  }
  // A hang-up after an ending signal still loses the lines.
  if (result.signal <= signal_) return;
  signal_ = result.signal;
  const bool hungUp = signal_ == WaitResult::Signal::HangUp;
  for (auto& [number, port] : ports_) {
    if (port.line) port.line->SignalEnding(hungUp);
  }
}

void FossilPorts::ServeEveryLine() {
  activePorts_.clear();
  for (auto& [number, port] : ports_) {
    if (port.line) activePorts_.push_back(&port);
  }
}

bool FossilPorts::SendPending() {
  bool pending = false;
  for (Port* port : activePorts_) {
    SendFrom(*port);
    port->line->BeforeWait();
    pending |= !port->output.empty() || port->line->HoldsOutput();
  }
  return pending;
}

void FossilPorts::ReceiveInto(Port& port) {
  const bool hasDescriptor = port.line->Descriptors().read >= 0;
  if (hasDescriptor && !port.readable && !port.line->HoldsInput()) return;
  while (port.input.size() < kReceiveBufferSize) {
    uint8_t buffer[512];
    const size_t asked = std::min(sizeof buffer, kReceiveBufferSize - port.input.size());
    const size_t got = port.line->Receive(buffer, asked);
    if (got > 0) {
      port.input.insert(port.input.end(), buffer, buffer + got);
      scheduler_.Progress();
    }
    if (got < asked) {
      port.readable = false;
      return;
    }
  }
}

void FossilPorts::SendFrom(Port& port) {
  // What the line holds of its own it passes on before the PC waits; bytes
  // it took count as sent, so the door's next text follows at once.
  if (port.output.empty()) return;
  const bool hasDescriptor = port.line->Descriptors().write >= 0;
  if (hasDescriptor && !port.writable) return;
  const size_t taken = port.line->Send(port.output);
  if (taken > 0) {
    port.output.erase(0, taken);
    scheduler_.Progress();
  }
  if (!port.output.empty()) port.writable = false;
}

}  // namespace platform
