// The DOS console device as transcripts: these bytes in, then this whole
// screen (tests/platform/ansi_console/, a file per theme).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/scripted.h"

namespace {

using testing_support::ScriptedBackends;
using testing_support::TempDirectory;

// A transcript file holds cases, each a name, the bytes written, and the
// whole screen they leave:
//
//   == name
//   in: bytes           \e \r \n \t \b \xHH \\ as in C; {TEXT*N} is TEXT N times
//   row N: text         row N (from 1) shows text, then blanks; rows not named are blank
//   attr N: HH HH ...   row N's attributes from column 1, the last to the row's end;
//                       rows not named are all 07
//   cursor: ROW,COLUMN  from 1
//
// Lines starting with # are comments; several "in:" lines are written in turn.
struct Transcript {
  std::string file;
  std::string name;
  std::string bytes;
  std::map<int, std::string> rows;
  std::map<int, std::vector<uint8_t>> attributes;
  int cursorRow = 1;
  int cursorColumn = 1;
};

constexpr int kRows = 25;
constexpr int kColumns = 80;

std::string Unescape(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      const size_t end = text.find('}', i);
      const size_t star = text.rfind('*', end);
      if (end == std::string_view::npos || star == std::string_view::npos || star < i) {
        ADD_FAILURE() << "a repeat without *N}: " << text;
        return bytes;
      }
      const std::string piece = Unescape(text.substr(i + 1, star - i - 1));
      const int times = std::stoi(std::string(text.substr(star + 1, end - star - 1)));
      for (int n = 0; n < times; ++n) bytes += piece;
      i = end;
    } else if (c == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      switch (e) {
        case 'e':
          bytes += '\x1b';
          break;
        case 'r':
          bytes += '\r';
          break;
        case 'n':
          bytes += '\n';
          break;
        case 't':
          bytes += '\t';
          break;
        case 'b':
          bytes += '\b';
          break;
        case 'x':
          bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
          i += 2;
          break;
        default:
          bytes += e;
          break;
      }
    } else {
      bytes += c;
    }
  }
  return bytes;
}

std::vector<Transcript> ReadTranscripts(const std::string& file) {
  std::ifstream in(std::string(PATHMERE_ANSI_TRANSCRIPTS) + "/" + file, std::ios::binary);
  EXPECT_TRUE(in) << file;
  std::vector<Transcript> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("== ")) {
      cases.push_back({.file = file, .name = line.substr(3)});
      continue;
    }
    if (cases.empty()) {
      ADD_FAILURE() << file << ": a line before the first case: " << line;
      continue;
    }
    Transcript& c = cases.back();
    int number = 0;
    if (line.starts_with("in: ")) {
      c.bytes += Unescape(std::string_view(line).substr(4));
    } else if (std::sscanf(line.c_str(), "row %d:", &number) == 1) {
      const size_t colon = line.find(':');
      c.rows[number] = Unescape(std::string_view(line).substr(std::min(line.size(), colon + 2)));
    } else if (std::sscanf(line.c_str(), "attr %d:", &number) == 1) {
      std::istringstream values(line.substr(line.find(':') + 1));
      std::string value;
      while (values >> value) {
        c.attributes[number].push_back(static_cast<uint8_t>(std::stoi(value, nullptr, 16)));
      }
    } else if (std::sscanf(line.c_str(), "cursor: %d,%d", &c.cursorRow, &c.cursorColumn) != 2) {
      ADD_FAILURE() << file << ": " << c.name << ": not understood: " << line;
    }
  }
  return cases;
}

std::vector<Transcript> AllTranscripts() {
  std::vector<Transcript> all;
  for (const char* file :
       {"controls.txt", "cursor.txt", "erase.txt", "colours.txt", "sequences.txt"}) {
    for (Transcript& c : ReadTranscripts(file)) all.push_back(std::move(c));
  }
  return all;
}

class ConsoleTranscript : public ::testing::TestWithParam<Transcript> {};

TEST_P(ConsoleTranscript, BytesGiveTheWholeScreen) {
  const Transcript& c = GetParam();
  TempDirectory directory;
  ScriptedBackends backends;
  platform::VirtualPc pc(backends, directory.path());
  for (char byte : c.bytes) pc.DosCharacterOut(static_cast<uint8_t>(byte));
  for (int row = 1; row <= kRows; ++row) {
    std::string expected = c.rows.contains(row) ? c.rows.at(row) : "";
    expected.resize(kColumns, ' ');
    EXPECT_EQ(pc.ScreenRow(row), expected) << c.file << ": row " << row;
    std::vector<uint8_t> attributes =
        c.attributes.contains(row) ? c.attributes.at(row) : std::vector<uint8_t>{0x07};
    attributes.resize(kColumns, attributes.back());
    for (int column = 1; column <= kColumns; ++column) {
      const int got = pc.ScreenAttribute(row, column);
      const int wanted = attributes[column - 1];
      if (got != wanted) {
        ADD_FAILURE() << c.file << ": the attribute of row " << row << ", column " << column
                      << " is " << std::hex << got << "h, not " << wanted << "h";
        break;  // the first in the row says enough
      }
    }
  }
  EXPECT_EQ(pc.Cursor().row + 1, c.cursorRow) << c.file << ": the cursor's row";
  EXPECT_EQ(pc.Cursor().column + 1, c.cursorColumn) << c.file << ": the cursor's column";
}

INSTANTIATE_TEST_SUITE_P(Sequences, ConsoleTranscript, ::testing::ValuesIn(AllTranscripts()),
                         [](const auto& info) { return info.param.name; });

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
  EXPECT_EQ(pc.bellCount(), 2);
  EXPECT_EQ(backends.bells, 2);
  EXPECT_EQ(pc.ScreenRow(1).substr(0, 2), "  ");
}

}  // namespace
