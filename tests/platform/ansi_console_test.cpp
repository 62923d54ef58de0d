// The DOS console device as transcripts: these bytes in, then these cells.
#include <gtest/gtest.h>

#include "support/scripted.h"

namespace {

using testing_support::ScriptedBackends;
using testing_support::TempDirectory;

struct ConsoleCase {
  const char* name;
  std::string bytes;
  int row;  // checked row, from 1
  std::string rowStartsWith;
  int cursorRow;  // from 1
  int cursorColumn;
  int attributeColumn;  // a column of `row` whose attribute is checked
  uint8_t attribute;
};

class ConsoleTranscript : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleTranscript, BytesGiveCellsAndCursor) {
  const ConsoleCase& c = GetParam();
  TempDirectory directory;
  ScriptedBackends backends;
  platform::VirtualPc pc(backends, directory.path());
  for (char byte : c.bytes) pc.DosCharacterOut(static_cast<uint8_t>(byte));
  EXPECT_EQ(pc.ScreenRow(c.row).substr(0, c.rowStartsWith.size()), c.rowStartsWith);
  EXPECT_EQ(pc.Cursor().row + 1, c.cursorRow);
  EXPECT_EQ(pc.Cursor().column + 1, c.cursorColumn);
  EXPECT_EQ(pc.ScreenAttribute(c.row, c.attributeColumn), c.attribute);
}

const std::string kEsc = "\x1b";

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ConsoleTranscript,
    ::testing::Values(
        ConsoleCase{.name = "plain",
                    .bytes = "AB",
                    .row = 1,
                    .rowStartsWith = "AB ",
                    .cursorRow = 1,
                    .cursorColumn = 3,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "crlf",
                    .bytes = "AB\r\nC",
                    .row = 2,
                    .rowStartsWith = "C",
                    .cursorRow = 2,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "lfOnlyKeepsColumn",
                    .bytes = "AB\nC",
                    .row = 2,
                    .rowStartsWith = "  C",
                    .cursorRow = 2,
                    .cursorColumn = 4,
                    .attributeColumn = 3,
                    .attribute = 0x07},
        ConsoleCase{.name = "backspaceDoesNotErase",
                    .bytes = "AB\x08",
                    .row = 1,
                    .rowStartsWith = "AB",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "tab",
                    .bytes = "A\tB",
                    .row = 1,
                    .rowStartsWith = "A       B",
                    .cursorRow = 1,
                    .cursorColumn = 10,
                    .attributeColumn = 9,
                    .attribute = 0x07},
        ConsoleCase{.name = "sgrColours",
                    .bytes = kEsc + "[1;33;44mX",
                    .row = 1,
                    .rowStartsWith = "X",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x1E},
        ConsoleCase{.name = "sgrResetWithEmptyParameter",
                    .bytes = kEsc + "[31m" + kEsc + "[0;mY",
                    .row = 1,
                    .rowStartsWith = "Y",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "sgrReverse",
                    .bytes = kEsc + "[7mR",
                    .row = 1,
                    .rowStartsWith = "R",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x70},
        ConsoleCase{.name = "sgrBlink",
                    .bytes = kEsc + "[5mB",
                    .row = 1,
                    .rowStartsWith = "B",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x87},
        ConsoleCase{.name = "cursorPosition",
                    .bytes = kEsc + "[5;10HZ",
                    .row = 5,
                    .rowStartsWith = "         Z",
                    .cursorRow = 5,
                    .cursorColumn = 11,
                    .attributeColumn = 10,
                    .attribute = 0x07},
        ConsoleCase{.name = "cursorPositionF",
                    .bytes = kEsc + "[3;2fZ",
                    .row = 3,
                    .rowStartsWith = " Z",
                    .cursorRow = 3,
                    .cursorColumn = 3,
                    .attributeColumn = 2,
                    .attribute = 0x07},
        ConsoleCase{.name = "cursorMovesClamp",
                    .bytes = kEsc + "[99B" + kEsc + "[99C" + kEsc + "[2A" + kEsc + "[3D",
                    .row = 23,
                    .rowStartsWith = "",
                    .cursorRow = 23,
                    .cursorColumn = 77,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "eraseDisplayHomes",
                    .bytes = "ABC" + kEsc + "[2J",
                    .row = 1,
                    .rowStartsWith = "   ",
                    .cursorRow = 1,
                    .cursorColumn = 1,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "eraseLine",
                    .bytes = "ABCD\x08\x08" + kEsc + "[K",
                    .row = 1,
                    .rowStartsWith = "AB  ",
                    .cursorRow = 1,
                    .cursorColumn = 3,
                    .attributeColumn = 3,
                    .attribute = 0x07},
        ConsoleCase{.name = "saveRestore",
                    .bytes = "AB" + kEsc + "[s" + kEsc + "[10;10H" + kEsc + "[uC",
                    .row = 1,
                    .rowStartsWith = "ABC",
                    .cursorRow = 1,
                    .cursorColumn = 4,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "hugeParameterIsBounded",
                    .bytes = kEsc + "[99999999999999;1HQ",
                    .row = 25,
                    .rowStartsWith = "Q",
                    .cursorRow = 25,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "unknownSequenceIgnored",
                    .bytes = kEsc + "[?25lOK",
                    .row = 1,
                    .rowStartsWith = "OK",
                    .cursorRow = 1,
                    .cursorColumn = 3,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "wrapAtColumn80",
                    .bytes = std::string(80, 'w') + "N",
                    .row = 2,
                    .rowStartsWith = "N",
                    .cursorRow = 2,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "eraseLineToCursor",
                    .bytes = "ABCDEF" + kEsc + "[3D" + kEsc + "[1K",
                    .row = 1,
                    .rowStartsWith = "    EF",
                    .cursorRow = 1,
                    .cursorColumn = 4,
                    .attributeColumn = 4,
                    .attribute = 0x07},
        ConsoleCase{.name = "eraseWholeLineInTheColour",
                    .bytes = kEsc + "[44mABCDEF" + kEsc + "[3D" + kEsc + "[2K",
                    .row = 1,
                    .rowStartsWith = "      ",
                    .cursorRow = 1,
                    .cursorColumn = 4,
                    .attributeColumn = 1,
                    .attribute = 0x17},
        ConsoleCase{.name = "eraseDisplayFromCursor",
                    .bytes = "ABCDEF" + kEsc + "[3D" + kEsc + "[J",
                    .row = 1,
                    .rowStartsWith = "ABC   ",
                    .cursorRow = 1,
                    .cursorColumn = 4,
                    .attributeColumn = 4,
                    .attribute = 0x07},
        ConsoleCase{.name = "eraseDisplayToCursor",
                    .bytes = "ABCDEF" + kEsc + "[3D" + kEsc + "[1J",
                    .row = 1,
                    .rowStartsWith = "    EF",
                    .cursorRow = 1,
                    .cursorColumn = 4,
                    .attributeColumn = 4,
                    .attribute = 0x07},
        // Fixed limits: 16 parameters are kept; a 17th drops the sequence, to its final byte.
        ConsoleCase{.name = "sixteenParametersApply",
                    .bytes = kEsc + "[" + Repeat("1;", 15) + "34mX",
                    .row = 1,
                    .rowStartsWith = "X ",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x09},
        ConsoleCase{.name = "seventeenthParameterIgnoresSequence",
                    .bytes = kEsc + "[32m" + kEsc + "[" + Repeat("0;", 16) + "1mX",
                    .row = 1,
                    .rowStartsWith = "X ",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x02},
        ConsoleCase{.name = "longSequenceIgnored",
                    .bytes = kEsc + "[" + Repeat("5;", 500) + "HX",
                    .row = 1,
                    .rowStartsWith = "X ",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        // Sub-parameters are read and never shown; SGR skips the one parameter that has them.
        ConsoleCase{.name = "subParametersChangeNothing",
                    .bytes = kEsc + "[38:5:1mX",
                    .row = 1,
                    .rowStartsWith = "X ",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "subParametersAreNoReset",
                    .bytes = kEsc + "[31m" + kEsc + "[38:2::255:0:0mX",
                    .row = 1,
                    .rowStartsWith = "X ",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x04},
        ConsoleCase{.name = "subParameterSkipsOnlyItsParameter",
                    .bytes = kEsc + "[1;38:5:1;44mX",
                    .row = 1,
                    .rowStartsWith = "X ",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x1F},
        ConsoleCase{.name = "subParameterIgnoresCursorPosition",
                    .bytes = kEsc + "[5:1;10HX",
                    .row = 1,
                    .rowStartsWith = "X ",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        // A control ends a sequence and acts; an escape starts a new one.
        ConsoleCase{.name = "carriageReturnInSequence",
                    .bytes = "AB" + kEsc + "[1\rX",
                    .row = 1,
                    .rowStartsWith = "XB",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "lineFeedInSequence",
                    .bytes = "A" + kEsc + "[31\nB",
                    .row = 2,
                    .rowStartsWith = " B",
                    .cursorRow = 2,
                    .cursorColumn = 3,
                    .attributeColumn = 2,
                    .attribute = 0x07},
        ConsoleCase{.name = "otherControlInSequenceShows",
                    .bytes = kEsc + "[3\x01X",
                    .row = 1,
                    .rowStartsWith = "\x01X",
                    .cursorRow = 1,
                    .cursorColumn = 3,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "highByteInSequenceShows",
                    .bytes = kEsc + "[1\xB0X",
                    .row = 1,
                    .rowStartsWith = "\xB0X",
                    .cursorRow = 1,
                    .cursorColumn = 3,
                    .attributeColumn = 1,
                    .attribute = 0x07},
        ConsoleCase{.name = "escapeInSequenceStartsAnother",
                    .bytes = kEsc + "[5" + kEsc + "[1mX",
                    .row = 1,
                    .rowStartsWith = "X ",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x0F},
        ConsoleCase{.name = "loneEscapeDropped",
                    .bytes = "A" + kEsc + "BC",
                    .row = 1,
                    .rowStartsWith = "ABC ",
                    .cursorRow = 1,
                    .cursorColumn = 4,
                    .attributeColumn = 2,
                    .attribute = 0x07},
        // Private markers and intermediates name functions this console does not have.
        ConsoleCase{
            .name = "privateMarkersIgnored",
            .bytes = "AB" + kEsc + "[?2J" + kEsc + "[=7h" + kEsc + "[>4;1m" + kEsc + "[<1uC",
            .row = 1,
            .rowStartsWith = "ABC ",
            .cursorRow = 1,
            .cursorColumn = 4,
            .attributeColumn = 3,
            .attribute = 0x07},
        ConsoleCase{.name = "intermediatesIgnored",
                    .bytes = "AB" + kEsc + "[1 m" + kEsc + "[2 qC",
                    .row = 1,
                    .rowStartsWith = "ABC ",
                    .cursorRow = 1,
                    .cursorColumn = 4,
                    .attributeColumn = 3,
                    .attribute = 0x07},
        ConsoleCase{.name = "markerAfterParameterIgnored",
                    .bytes = kEsc + "[1?mX",
                    .row = 1,
                    .rowStartsWith = "X ",
                    .cursorRow = 1,
                    .cursorColumn = 2,
                    .attributeColumn = 1,
                    .attribute = 0x07}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Console, LineFeedOnLastRowScrollsWholeScreen) {
  TempDirectory directory;
  ScriptedBackends backends;
  platform::VirtualPc pc(backends, directory.path());
  pc.DosCharacterOut('T');
  for (int i = 0; i < 24; ++i) pc.DosCharacterOut('\n');
  pc.DosCharacterOut('\r');
  pc.DosCharacterOut('L');
  EXPECT_EQ(pc.ScreenRow(1)[0], 'T');
  pc.DosCharacterOut('\n');
  EXPECT_EQ(pc.ScreenRow(1)[0], ' ') << "row 1 scrolled off";
  EXPECT_EQ(pc.ScreenRow(24)[0], 'L');
  EXPECT_EQ(pc.Cursor().row, 24);
}

TEST(Console, BellReachesTheBackEnd) {
  TempDirectory directory;
  ScriptedBackends backends;
  platform::VirtualPc pc(backends, directory.path());
  pc.DosCharacterOut(7);
  pc.BiosTeletype(7);
  EXPECT_EQ(pc.BellCount(), 2);
  EXPECT_EQ(backends.bells, 2);
  EXPECT_EQ(pc.ScreenRow(1).substr(0, 2), "  ");
}

}  // namespace
