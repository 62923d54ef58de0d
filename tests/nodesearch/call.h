// A whole call of the search door on the virtual PC: a door information
// file, a nodelist, and a caller whose keys follow the questions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "nodesearch/node_search.h"
#include "support/nodelist_writer.h"
#include "support/scripted.h"

namespace testing_support {

inline std::string Nodelist(const std::vector<Entry>& entries) {
  std::string bytes;
  for (const auto& entry : entries) bytes += EntryBytes(entry);
  return bytes;
}

struct Call : DoorRig {
  explicit Call(const std::string& nodelist, const std::string& graphics = "0") {
    directory.Write("DORINFO1.DEF", DoorInfo("COM1", graphics, "600"));
    directory.Write("QNL_DAT.BBS", nodelist);
    AttachLine(0);
  }
  // The caller answers `keys` once the door has sent `trigger`.
  Call& When(const std::string& trigger, const std::string& keys) {
    line->When(trigger, keys);
    return *this;
  }
  // Runs the door to its end; returns what the caller received.
  std::string Run() {
    nodesearch::NodeSearch search(door);
    exitCode = DoorRig::Run([&] { search.RunNodeSearch(); });
    return line->sent;
  }
  // One search by `field` key for `value`, then quit.
  // `during` are further steps for the listing.
  std::string Search(const std::string& fieldKey, const std::string& value,
                     const std::vector<std::pair<std::string, std::string>>& during = {}) {
    When("to Quit:", fieldKey);
    When("> ", value + "\r");
    for (const auto& [trigger, keys] : during) When(trigger, keys);
    When("[Q] to Quit. ", "q");
    return Run();
  }
  int exitCode = -1;
};

// The door's colours as escape sequences, or all empty without colour.
struct Palette {
  explicit Palette(bool on) {
    if (!on) return;
    const std::string csi = "\x1b[";
    header = csi + "37;44m";
    bright = csi + "0;1m";
    green = csi + "32m";
    yellow = csi + "33m";
    red = csi + "31m";
    cyan = csi + "36m";
    magenta = csi + "35m";
    white = csi + "37m";
  }
  std::string header, bright, green, yellow, red, cyan, magenta, white;
};

// The result table's header, and the rule under it without colour.
inline const std::string kResultHeader =
    " Node         Name                Location           Phone               Bauds ";
inline const std::string kRule(nodesearch::kRuleWidth, '-');
// The line of a search that found nothing, without its end.
inline const std::string kNothingFound =
    std::string(nodesearch::kNothingFoundIndent, ' ') + "*** NOTHING FOUND ***";

// One result line as the caller sees it, its columns as wide as the
// door's table makes them; without colour unless told.
inline std::string ResultLine(const std::string& address, const std::string& name,
                              const std::string& location, const std::string& phone,
                              const std::string& baud, const Palette& c = Palette(false)) {
  auto fit = [](std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
  };
  return " " + c.green + fit(address, nodesearch::kAddressWidth) + c.yellow +
         fit(name, nodesearch::kNameWidth) + c.red + fit(location, nodesearch::kLocationWidth) +
         "  " + c.cyan + fit(phone, nodesearch::kPhoneWidth) + c.magenta +
         fit(baud, nodesearch::kBaudWidth) + "\n\r";
}

inline int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace testing_support
