// The caller's line on the host: standard I/O, an inherited descriptor, a
// TCP listener or a device, raw or with telnet.
#pragma once

#include <poll.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/board/settings.h"
#include "platform/host/line/line_codec.h"
#include "platform/host/line/telnet_guard.h"
#include "platform/virtual_pc/fossil.h"

struct telnet_t;
struct telnet_telopt_t;
union telnet_event_t;

namespace platform::host {

// The telnet options the door offers and accepts, as libtelnet takes them.
const telnet_telopt_t* TelnetOptions();

class HostLine final : public Line {
 public:
  // `name` ("COM1") is for the sysop's messages.
  HostLine(LineSetting setting, std::string name);
  ~HostLine() override;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  // A tcp-listen line waits here for its caller, once, before the door runs;
  // false when none came (the reason is told at activation).
  bool WaitForCaller();
  bool listens() const { return setting_.kind == LineSetting::Kind::TcpListen; }

  bool Activate() override;
  void Deactivate() override;
  size_t Receive(uint8_t* buffer, size_t capacity) override;
  // Takes the door's bytes into the batch that BeforeWait writes; refuses
  // only while a full batch waits on the caller.
  size_t Send(std::string_view bytes) override;
  void BeforeWait() override { FlushBuffered(); }
  bool Carrier() override;
  void SetDtr(bool high) override;
  LineDescriptors Descriptors() const override;
  bool HoldsInput() const override { return carrier_ && (!incoming_.empty() || keys_.Holding()); }
  std::optional<uint64_t> HeldInputDue() const override;
  bool HoldsOutput() const override { return carrier_ && !outgoing_.empty(); }
  // A modem's carrier shows only in its modem lines, which no wait reports.
  bool PolledCarrier() const override { return carrier_ && hasModemLines_; }
  bool OnStandardIo() const override { return active_ && UsesStandardIo(); }
  void SignalEnding(bool hungUp) override;

  // True when this line is the program's standard input or output.
  bool UsesStandardIo() const;
  // Sends what is still buffered: what the line takes at once, then more,
  // waiting at most `milliseconds`.
  void Drain(int milliseconds);
  const std::string& problem() const { return problem_; }

 private:
  // One way of the line: the descriptor the door was given, and how it is
  // used without waiting.
  struct Side {
    int original = -1;
    bool socket = false;    // MSG_DONTWAIT
    bool polled = false;    // blocking: polled before each read or write
    bool terminal = false;  // polled, and a terminal
    int own = -1;           // a non-blocking description of the door's own
    int used() const { return own >= 0 ? own : original; }
  };

  bool OpenDescriptors();
  bool Listen();
  // The listener's one caller, or -1 with the problem told.
  int AcceptCaller(int listener);
  void StartTelnet();
  void MakeRaw(int descriptor);
  Side Take(int descriptor);
  static bool Ready(const Side& side, short events);
  void Lose();
  void FlushBuffered();
  // The encoded bytes to the caller, through telnet where the line speaks it.
  void SendEncoded();
  // What the terminal gets before the line is let go, once after the door's
  // last bytes.
  void EndScreen();
  void Decode(const char* bytes, size_t size);
  // The host's steady time, as the key decoder reckons it.
  static std::chrono::milliseconds Now();
  static void TelnetEvent(telnet_t* telnet, telnet_event_t* event, void* self);

  LineSetting setting_;
  std::string name_;
  Side read_;
  Side write_;
  int readFd_ = -1;  // what the door reads and writes: read_.used(), write_.used()
  int writeFd_ = -1;
  std::vector<int> owned_;  // closed at the end
  bool hasModemLines_ = false;
  bool active_ = false;
  bool carrier_ = false;
  bool signalled_ = false;  // a signal ends the program
  KeyDecoder keys_;
  TelnetGuard guard_;
  std::string guarded_;
  ScreenEncoder screen_;
  bool screenEnded_ = true;  // nothing sent since the screen's end
  std::chrono::steady_clock::time_point modemLinesRead_{};
  struct SavedModes {
    int descriptor;
    termios modes;
  };
  std::vector<SavedModes> saved_;
  std::string outgoing_;  // encoded bytes the descriptor has not taken yet, at most a batch
  std::string incoming_;  // decoded bytes for the driver
  std::string encoded_;   // the door's bytes as the terminal wants them
  telnet_t* telnet_ = nullptr;
  std::string problem_;
};

}  // namespace platform::host
