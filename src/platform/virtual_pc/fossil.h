// The FOSSIL driver (INT 14h): per port, bounded input and output buffers
// over a Line back end. It answers activation only for a port with a line.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc.h"
#include "platform/virtual_pc/scheduler.h"
#include "platform/virtual_pc/seam.h"

namespace platform {

struct FossilCall {
  uint8_t function = 0;
  FossilRegisters registers;
};

class FossilPorts {
 public:
  static constexpr size_t kReceiveBufferSize = 4096;  // per port, as a FOSSIL driver's
  static constexpr size_t kCallRecordLimit = 1 << 16;

  explicit FossilPorts(Scheduler& scheduler) : scheduler_(scheduler) {}

  // A line the driver owns, or one its owner keeps alive longer than the driver.
  void Attach(int port, std::unique_ptr<Line> line);
  void Attach(int port, Line& line);
  Line* LineOf(int port);
  size_t PendingOutput(int port) const;
  void SetRecordCalls(bool record) { recordCalls_ = record; }
  const std::vector<FossilCall>& calls() const { return calls_; }
  // Notes an INT 14h call for the record.
  void Record(uint8_t function, const FossilRegisters& registers);

  // INT 14h; each but Status records itself.
  uint16_t Status(const FossilRegisters& registers);
  uint16_t Activate(const FossilRegisters& registers);
  void Deactivate(const FossilRegisters& registers);
  void Dtr(const FossilRegisters& registers);
  void PurgeOutput(const FossilRegisters& registers);
  void PurgeInput(const FossilRegisters& registers);
  uint16_t ReadBlock(const FossilRegisters& registers, uint8_t* buffer);
  uint16_t WriteBlock(const FossilRegisters& registers, std::string_view bytes);

  // Moves what the active lines have and take.
  void Serve();
  bool AnyActive() const { return !activePorts_.empty(); }
  // The PC is about to wait or look: each active line passes on what it took.
  void BeforeWait();
  // An active line whose carrier the PC must look at every tick.
  bool AnyPolledCarrier() const;
  // Adds what the active ports wait for to a request.
  void AddWaits(WaitRequest& request);
  // Marks the ports whose descriptors the host found ready, and takes in a
  // signal the host reports: from then on the door finds no carrier.
  void TakeReady(const WaitResult& result);
  // A signal has ended the program.
  bool Signalled() const { return signal_ != WaitResult::Signal::None; }
  // The door has ended: every line with output left is served, ports the
  // door closed too.
  void ServeEveryLine();
  // Sends what it can; true while some output is left.
  bool SendPending();

 private:
  struct Port {
    std::unique_ptr<Line> owned;
    Line* line = nullptr;
    bool active = false;
    std::deque<uint8_t> input;  // at most kReceiveBufferSize
    std::string output;         // one text of the door: it writes only when this is empty
    bool readable = true;       // the line may have input for us
    bool writable = true;       // the line may take output now
    bool carrier = true;        // as the door last saw it
  };

  Port* PortFor(const FossilRegisters& registers);
  void ReceiveInto(Port& port);
  void SendFrom(Port& port);

  Scheduler& scheduler_;
  std::map<int, Port> ports_;
  std::vector<Port*> activePorts_;
  std::vector<Port*> waitingPorts_;  // the port of each descriptor of the last request
  std::vector<FossilCall> calls_;
  bool recordCalls_ = true;
  WaitResult::Signal signal_ = WaitResult::Signal::None;
};

}  // namespace platform
