// One list while the compiler reads it: where its entries, places and
// messages start, the zone and net its lines are in, and what it counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

#include "nodelist_compiler/nodelist_compiler.h"

namespace nodelist {

struct Compiler::ListPass {
  std::string_view name;
  uint32_t index = 0;
  size_t dataStart = 0;
  size_t placesStart = 0;
  size_t messagesStart = 0;
  int zone = 0;
  int net = 0;
  bool zoneSeen = false;
  bool inPointBlock = false;    // after a Boss line: the lines are that node's points
  bool zoneLineListed = false;  // the last Zone line made N:N/0, and no Region or Host came since
  int dataLines = 0;
  int badLines = 0;
  int entries = 0;
  int points = 0;
  int skipped = 0;
  int capped = 0;
  int notNumbers = 0;
  int regionsAtZone = 0;  // Region lines of their zone's own number
  int shownWarnings = 0;
  int hiddenWarnings = 0;
  int controls = 0;             // control bytes blanked in its entries
  size_t firstControlLine = 0;  // the line of the first
  std::map<int, int> perZone;
};

}  // namespace nodelist
