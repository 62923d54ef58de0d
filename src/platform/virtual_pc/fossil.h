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

// Where a line's bytes come and go on the host, for the waits; -1 for none.
struct LineDescriptors {
  int read = -1;
  int write = -1;
};

// A caller's connection as the FOSSIL driver sees it. Nothing here blocks.
class Line {
 public:
  virtual ~Line() = default;
  // Activation (FOSSIL 04h); false when the line cannot serve the door.
  virtual bool Activate() { return true; }
  virtual void Deactivate() {}
  // Bytes that have arrived, at most capacity; 0 when none. The driver asks
  // only when the read descriptor was ready, when the line has none, when it
  // holds input of its own, or once a tick while the door is busy.
  virtual size_t Receive(uint8_t* buffer, size_t capacity) = 0;
  // Offers bytes; returns how many the line took now. An empty offer only
  // pushes on what the line holds of its own.
  virtual size_t Send(std::string_view bytes) = 0;
  // The PC is about to wait or look: what the line took since it last waited
  // goes out now, so that nothing is held past it.
  virtual void BeforeWait() {
    if (HoldsOutput()) Send({});
  }
  // The carrier as last seen; cheap, called at every status poll.
  virtual bool Carrier() = 0;
  virtual void SetDtr(bool high) = 0;
  virtual LineDescriptors Descriptors() const { return {}; }
  // Input the line keeps back (a part of a sequence) or output it has taken
  // but not yet passed on.
  virtual bool HoldsInput() const { return false; }
  virtual bool HoldsOutput() const { return false; }
  // Microseconds from now until the input the line holds back is let go,
  // if any: the PC wakes then to take it.
  virtual std::optional<uint64_t> HeldInputDue() const { return std::nullopt; }
  // The carrier can only be polled (a serial device's DCD), not waited for:
  // the PC then looks at it every tick.
  virtual bool PolledCarrier() const { return false; }
};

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
  // Marks the ports whose descriptors the host found ready.
  void TakeReady(const WaitResult& result);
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
};

}  // namespace platform
