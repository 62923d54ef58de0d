// The services of a DOS PC that the door needs, one method each. The door kit
// calls nothing else of the machine it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Thrown by Pc::EndProcess. Only main() and the test harness catch it, so the
// stack unwinds and destructors restore what they took before the exit.
struct ProcessEnd {
  int code;
};

// The registers of one INT 14h call as the door loads them.
struct FossilRegisters {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  uint16_t flags = 0;
};

struct CursorPosition {
  uint8_t row = 0;     // counted from 0
  uint8_t column = 0;  // counted from 0
};

struct VideoModeInfo {
  uint8_t mode = 3;
  uint8_t columns = 80;
  uint8_t page = 0;
};

// Seek origins of INT 21h function 42h.
enum class SeekOrigin : uint8_t { Start = 0, Current = 1, End = 2 };

// Most calls answer at once. Those a door polls in its waiting loops may wait
// on the host, as a PC under a multitasker gives its time away while nothing
// changes: FossilStatus, DosConsoleStatus, BiosKeyPeek and a read of the BIOS
// tick count (kBdaTicks) may, and DosConsoleInput waits for its key.
class Pc {
 public:
  virtual ~Pc() = default;

  // INT 14h, FOSSIL driver. Each call takes the registers the door loads
  // (AH function, DX port, flags word) and answers with AX.

  // INT 14h AH=03h: port status. May wait on the host.
  virtual uint16_t FossilStatus(const FossilRegisters& registers) = 0;
  // INT 14h AH=04h: activate port; AX=1954h when a driver serves the port.
  virtual uint16_t FossilActivate(const FossilRegisters& registers) = 0;
  // INT 14h AH=05h: deactivate port.
  virtual void FossilDeactivate(const FossilRegisters& registers) = 0;
  // INT 14h AH=06h: DTR control, AL=1 raises, AL=0 lowers.
  virtual void FossilDtr(const FossilRegisters& registers) = 0;
  // INT 14h AH=09h: purge output buffer.
  virtual void FossilPurgeOutput(const FossilRegisters& registers) = 0;
  // INT 14h AH=0Ah: purge input buffer.
  virtual void FossilPurgeInput(const FossilRegisters& registers) = 0;
  // INT 14h AH=18h: read block of up to CX bytes into buffer; AX = bytes moved.
  virtual uint16_t FossilReadBlock(const FossilRegisters& registers, uint8_t* buffer) = 0;
  // INT 14h AH=19h: write block; CX is the low 16 bits of the length, the
  // bytes are the door's text in place. AX = bytes accepted.
  virtual uint16_t FossilWriteBlock(const FossilRegisters& registers, std::string_view bytes) = 0;

  // INT 21h, DOS.

  // INT 21h AH=02h: character output to standard output.
  virtual void DosCharacterOut(uint8_t character) = 0;
  // INT 21h AH=0Bh: console status; true (AL=FFh) when a key is ready. May
  // wait on the host.
  virtual bool DosConsoleStatus() = 0;
  // INT 21h AH=07h: direct console input without echo; waits for a key.
  virtual uint8_t DosConsoleInput() = 0;
  // INT 21h AH=3Dh AL=0: open a file for reading; no value when it cannot be opened.
  virtual std::optional<int> DosOpen(std::string_view name) = 0;
  // INT 21h AH=3Fh: read up to count bytes; -1 on a read error.
  virtual int32_t DosRead(int handle, uint8_t* buffer, uint32_t count) = 0;
  // INT 21h AH=42h: move the file pointer; the new position, -1 on an error.
  virtual int32_t DosSeek(int handle, int32_t offset, SeekOrigin origin) = 0;
  // INT 21h AH=3Eh: close a file.
  virtual void DosClose(int handle) = 0;
  // INT 21h AH=40h BX=1: write to standard output.
  virtual void DosWriteStandardOutput(std::string_view text) = 0;
  // INT 21h AH=4Ch: end the program with an exit code.
  [[noreturn]] virtual void EndProcess(int code) = 0;

  // INT 10h, BIOS video.

  // INT 10h AH=02h: set the cursor of a display page.
  virtual void BiosSetCursor(uint8_t page, CursorPosition position) = 0;
  // INT 10h AH=03h: read the cursor of a display page.
  virtual CursorPosition BiosReadCursor(uint8_t page) = 0;
  // INT 10h AH=06h: scroll a window up (0 lines clears it) with a fill attribute.
  virtual void BiosScrollUp(uint8_t lines, uint8_t attribute, CursorPosition topLeft,
                            CursorPosition bottomRight) = 0;
  // INT 10h AH=0Eh: teletype output.
  virtual void BiosTeletype(uint8_t character) = 0;
  // INT 10h AH=0Fh: current video mode, column count and page.
  virtual VideoModeInfo BiosVideoMode() = 0;
  // INT 10h AH=12h BL=10h: true when an EGA or VGA answers.
  virtual bool BiosEgaPresent() = 0;

  // INT 16h AH=01h: true when a key is waiting; the key stays queued. May
  // wait on the host.
  virtual bool BiosKeyPeek() = 0;

  // Real-mode memory: the BIOS data area at 0040h and text video memory at
  // B000h and B800h. Reads elsewhere give 0; writes elsewhere are dropped.
  // A read of the tick count (kBdaTicks) may wait on the host.
  virtual uint8_t PeekByte(uint16_t segment, uint16_t offset) = 0;
  virtual uint16_t PeekWord(uint16_t segment, uint16_t offset) = 0;
  virtual uint32_t PeekDword(uint16_t segment, uint16_t offset) = 0;
  virtual void PokeByte(uint16_t segment, uint16_t offset, uint8_t value) = 0;

  // IN from an I/O port (the CRT status register).
  virtual uint8_t InPort(uint16_t port) = 0;
  // CLI and STI around the monochrome writer's retrace wait.
  virtual void DisableInterrupts() = 0;
  virtual void EnableInterrupts() = 0;

  // The idle call of a multitasker: a waiting loop of the door can see
  // nothing new before BIOS tick `biosTick` (0 to 1,573,039) unless input
  // comes, so the machine may give its time away until then. Of several
  // before the next wait the earliest counts; each pass says it again.
  virtual void SetNextDeadline(uint32_t biosTick) = 0;
};

// Addresses the door uses.
inline constexpr uint16_t kBiosDataSegment = 0x0040;
// Offsets in the BIOS data area.
inline constexpr uint16_t kBdaEquipment = 0x10;  // equipment word; bits 4-5 the video adapter
inline constexpr uint16_t kBdaVideoMode = 0x49;  // current video mode
inline constexpr uint16_t kBdaColumns = 0x4A;    // word: text columns
inline constexpr uint16_t kBdaCursors = 0x50;    // 8 pages of (column, row) bytes
inline constexpr uint16_t kBdaCrtBase = 0x63;    // word: the CRT controller's base port
inline constexpr uint16_t kBdaTicks = 0x6C;      // dword: ticks since midnight
inline constexpr uint16_t kBdaEgaRows = 0x84;    // rows on screen minus one (EGA and later)
// Bits 4-5 of the equipment word: the video adapter found at power-on.
inline constexpr uint8_t kEquipmentVideoMask = 0x30;
inline constexpr uint8_t kEquipmentColour80 = 0x20;
inline constexpr uint8_t kEquipmentMonochrome = 0x30;
inline constexpr uint16_t kMonoSegment = 0xB000;
inline constexpr uint16_t kColourSegment = 0xB800;
inline constexpr uint32_t kTicksPerDay = 1573040;

// FOSSIL: the answer to activation (INT 14h AH=04h) of a driver that serves the port.
inline constexpr uint16_t kFossilSignature = 0x1954;
// Bits of the port status (INT 14h AH=03h, AX): AH the line status, AL the modem status.
inline constexpr uint16_t kFossilCarrierDetect = 0x0080;  // AL bit 7: carrier detect
inline constexpr uint16_t kFossilInputReady = 0x0100;     // AH bit 0: input waiting
inline constexpr uint16_t kFossilOutputRoom = 0x2000;     // AH bit 5: room in the output buffer
inline constexpr uint16_t kFossilOutputEmpty = 0x4000;    // AH bit 6: output buffer empty

}  // namespace platform
