#include <gtest/gtest.h>

#include "support/scripted.h"

namespace {

using testing_support::AttachMemoryLine;
using testing_support::MemoryLine;
using testing_support::ScriptedBackends;
using testing_support::TempDirectory;

struct Machine {
  TempDirectory directory;
  ScriptedBackends backends;
  platform::VirtualPc pc{backends, directory.path()};
};

platform::FossilRegisters Port(uint16_t ax, uint16_t port = 0) {
  platform::FossilRegisters registers;
  registers.ax = ax;
  registers.dx = port;
  return registers;
}

TEST(VirtualPcMemory, WritesStayInsideVideoMemory) {
  Machine m;
  m.pc.PokeByte(0xB800, 0x7FFF, 0xAA);  // last byte of the 32 KiB
  EXPECT_EQ(m.pc.PeekByte(0xB800, 0x7FFF), 0xAA);
  m.pc.PokeByte(0xB800, 0x8000, 0xAA);  // just past it
  EXPECT_EQ(m.pc.PeekByte(0xB800, 0x8000), 0);
  m.pc.PokeByte(0xB000, 0x1000, 0xAA);
  EXPECT_EQ(m.pc.PeekByte(0xB000, 0x1000), 0);
  m.pc.PokeByte(0x0040, 0x10, 0xFF);  // the BIOS data area is not the door's to write
  EXPECT_EQ(m.pc.PeekByte(0x0040, 0x10), 0x20);
}

TEST(VirtualPcMemory, BiosDataAreaDescribesAColourAdapter) {
  Machine m;
  EXPECT_EQ(m.pc.PeekByte(0x40, 0x10) & 0x30, 0x20);
  EXPECT_EQ(m.pc.PeekWord(0x40, 0x4A), 80);
  EXPECT_EQ(m.pc.PeekWord(0x40, 0x63), 0x3D4);
  EXPECT_EQ(m.pc.PeekByte(0x40, 0x84), 24);
  EXPECT_TRUE(m.pc.BiosEgaPresent());
  EXPECT_EQ(m.pc.BiosVideoMode().columns, 80);
  m.backends.ticks = 0x12345;
  EXPECT_EQ(m.pc.PeekDword(0x40, 0x6C), 0x12345u);
}

TEST(VirtualPcMemory, RetraceBitAlternates) {
  Machine m;
  const uint8_t first = m.pc.InPort(0x3DA) & 1;
  EXPECT_NE(first, m.pc.InPort(0x3DA) & 1);
  EXPECT_EQ(first, m.pc.InPort(0x3DA) & 1);
}

TEST(VirtualPcIdle, AClockLoopWaitsOncePerTick) {
  Machine m;
  // A loop that only reads the clock, as the kit's tick waits do.
  uint32_t reads = 0;
  while (m.pc.PeekDword(0x40, 0x6C) < 10) ++reads;
  EXPECT_EQ(m.backends.idleCalls, 10);
  EXPECT_LT(reads, 5000u) << "it waits soon after it stops working";
}

TEST(VirtualPcIdle, WorkBetweenLooksKeepsItFromWaiting) {
  Machine m;
  for (int i = 0; i < 20000; ++i) {
    m.pc.DosCharacterOut(static_cast<uint8_t>('a' + i % 26));
    m.pc.PeekDword(0x40, 0x6C);
    m.pc.BiosKeyPeek();
  }
  EXPECT_EQ(m.backends.idleCalls, 0);
  EXPECT_GT(m.backends.looks, 0) << "it still looks for input now and then";
}

TEST(VirtualPcIdle, StatusLoopWithoutClockReadsStillWaits) {
  Machine m;
  MemoryLine& line = AttachMemoryLine(m.pc);
  m.pc.FossilActivate(Port(0x0400));
  m.backends.onIdle = [&] {
    if (m.backends.idleCalls == 3) line.received = "k";
  };
  while (!(m.pc.FossilStatus(Port(0x0300)) & 0x0100)) {
  }
  EXPECT_EQ(m.backends.idleCalls, 3);
}

TEST(VirtualPcKeyboard, ExtendedKeyReadsAsNulThenScanCode) {
  Machine m;
  EXPECT_FALSE(m.pc.BiosKeyPeek());
  EXPECT_FALSE(m.pc.DosConsoleStatus());
  m.pc.PushKey({0, 0x3B});  // F1
  m.pc.PushKey({'a', 0x1E});
  EXPECT_TRUE(m.pc.BiosKeyPeek());
  EXPECT_TRUE(m.pc.BiosKeyPeek()) << "peek leaves the key";
  EXPECT_EQ(m.pc.DosConsoleInput(), 0);
  EXPECT_TRUE(m.pc.DosConsoleStatus());
  EXPECT_EQ(m.pc.DosConsoleInput(), 0x3B);
  EXPECT_EQ(m.pc.DosConsoleInput(), 'a');
  EXPECT_FALSE(m.pc.DosConsoleStatus());
}

TEST(VirtualPcFiles, NamesMatchWithoutCaseAndPathsAreRefused) {
  Machine m;
  m.directory.Write("DORINFO1.DEF", "hello");
  m.directory.Write("..hidden", "x");
  auto handle = m.pc.DosOpen("dorinfo1.def");
  ASSERT_TRUE(handle.has_value());
  uint8_t buffer[16];
  EXPECT_EQ(m.pc.DosRead(*handle, buffer, 3), 3);
  EXPECT_EQ(m.pc.DosSeek(*handle, 0, platform::SeekOrigin::End), 5);
  EXPECT_EQ(m.pc.DosSeek(*handle, 1, platform::SeekOrigin::Start), 1);
  EXPECT_EQ(m.pc.DosRead(*handle, buffer, 16), 4);
  EXPECT_EQ(m.pc.DosRead(*handle, buffer, 16), 0);
  m.pc.DosClose(*handle);
  EXPECT_TRUE(m.pc.DosOpen(std::string("DorInfo1.Def\0junk", 17)).has_value()) << "ends at NUL";
  for (const char* name : {"../DORINFO1.DEF", "/etc/passwd", "sub\\x", "C:DORINFO1.DEF", "..hidden",
                           "", "missing.txt"}) {
    EXPECT_FALSE(m.pc.DosOpen(name).has_value()) << name;
  }
  std::filesystem::create_directory(m.directory.path() / "QNL_DAT.BBS");
  EXPECT_FALSE(m.pc.DosOpen("QNL_DAT.BBS").has_value()) << "a folder is not a file";
}

TEST(VirtualPcFossil, ActivationAnswersOnlyForAPortWithALine) {
  Machine m;
  m.pc.AttachLine(1, std::make_unique<MemoryLine>());
  EXPECT_NE(m.pc.FossilActivate(Port(0x0400, 0)), platform::kFossilSignature);
  EXPECT_EQ(m.pc.FossilActivate(Port(0x0400, 1)), platform::kFossilSignature);
}

TEST(VirtualPcFossil, ASignalTheHostReportsTakesTheCarrierAway) {
  // An ending signal leaves the line as it is; a hang-up loses it as well.
  using Signal = platform::WaitResult::Signal;
  for (const Signal signal : {Signal::End, Signal::HangUp}) {
    Machine m;
    MemoryLine& line = AttachMemoryLine(m.pc);
    m.pc.FossilActivate(Port(0x0400));
    m.backends.onIdle = [&] {
      if (m.backends.idleCalls == 2) m.backends.signal = signal;
    };
    while (m.pc.FossilStatus(Port(0x0300)) & 0x0080) {
    }
    EXPECT_EQ(m.backends.idleCalls, 2);
    EXPECT_EQ(line.signalEndings, (std::vector<bool>{signal == Signal::HangUp}));
    EXPECT_TRUE(line.carrier) << "the door is told; the line has not lost its caller";
    // A hang-up after an ending signal still loses the line, once.
    m.backends.signal = Signal::HangUp;
    for (const int waits = m.backends.idleCalls + 2; m.backends.idleCalls < waits;) {
      m.pc.FossilStatus(Port(0x0300));
    }
    const std::vector<bool> told =
        signal == Signal::End ? std::vector<bool>{false, true} : std::vector<bool>{true};
    EXPECT_EQ(line.signalEndings, told);
  }
}

TEST(VirtualPcFossil, ASignalWithoutACallerEndsTheProgram) {
  Machine m;
  m.backends.onIdle = [&] { m.backends.signal = platform::WaitResult::Signal::End; };
  EXPECT_THROW(m.pc.DosConsoleInput(), platform::ProcessEnd);
}

TEST(VirtualPcFossil, StatusBitsAndBlocks) {
  Machine m;
  MemoryLine& line = AttachMemoryLine(m.pc);
  m.pc.FossilActivate(Port(0x0400));
  EXPECT_EQ(m.pc.FossilStatus(Port(0x0300)) & 0x41C0, 0x4080);
  line.received = "hi";
  EXPECT_EQ(m.pc.FossilStatus(Port(0x0300)) & 0x0100, 0x0100);
  platform::FossilRegisters read = Port(0x1800);
  read.cx = 1;
  uint8_t byte = 0;
  EXPECT_EQ(m.pc.FossilReadBlock(read, &byte), 1);
  EXPECT_EQ(byte, 'h');
  m.pc.FossilPurgeInput(Port(0x0A00));
  EXPECT_EQ(m.pc.FossilReadBlock(read, &byte), 0);

  // A text far larger than any driver buffer is taken whole.
  line.acceptOutput = false;
  const std::string big(100000, 'x');
  EXPECT_EQ(m.pc.FossilWriteBlock(Port(0x1900), big), static_cast<uint16_t>(big.size()));
  EXPECT_EQ(m.pc.FossilStatus(Port(0x0300)) & 0x4000, 0);
  line.acceptOutput = true;
  EXPECT_EQ(m.pc.FossilStatus(Port(0x0300)) & 0x4000, 0x4000);
  EXPECT_EQ(line.sent, big);

  line.acceptOutput = false;
  m.pc.FossilWriteBlock(Port(0x1900), "gone");
  m.pc.FossilPurgeOutput(Port(0x0900));
  line.acceptOutput = true;
  m.pc.FossilStatus(Port(0x0300));
  EXPECT_EQ(line.sent, big);

  m.pc.FossilDtr(Port(0x0600));
  m.pc.FossilDtr(Port(0x0601));
  EXPECT_EQ(line.dtrChanges, (std::vector<bool>{false, true}));
  line.carrier = false;
  EXPECT_EQ(m.pc.FossilStatus(Port(0x0300)) & 0x0080, 0);
  EXPECT_EQ(m.pc.fossilCalls().size(), 15u);
}

TEST(VirtualPcFossil, CallRecordIsBounded) {
  Machine m;
  m.pc.AttachLine(0, std::make_unique<MemoryLine>());
  m.pc.FossilActivate(Port(0x0400));
  const size_t limit = platform::VirtualPc::kFossilCallRecordLimit;
  for (size_t i = 0; i < limit + 10; ++i) m.pc.FossilDtr(Port(0x0601));
  EXPECT_LE(m.pc.fossilCalls().size(), limit);
  EXPECT_EQ(m.pc.fossilCalls().back().function, 0x06);
  m.pc.SetRecordFossilCalls(false);
  const size_t before = m.pc.fossilCalls().size();
  m.pc.FossilDtr(Port(0x0601));
  EXPECT_EQ(m.pc.fossilCalls().size(), before);
}

TEST(VirtualPcFossil, ReceiveBufferIsBounded) {
  Machine m;
  MemoryLine& line = AttachMemoryLine(m.pc);
  m.pc.FossilActivate(Port(0x0400));
  line.received = std::string(100000, 'k');
  m.pc.FossilStatus(Port(0x0300));
  EXPECT_EQ(line.received.size(), 100000 - platform::VirtualPc::kReceiveBufferSize)
      << "the rest stays with the caller's side";
}

}  // namespace
