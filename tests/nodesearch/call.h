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

// One result line as the caller sees it without colour.
inline std::string ResultLine(const std::string& address, const std::string& name,
                              const std::string& location, const std::string& phone,
                              const std::string& baud) {
  auto fit = [](std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
  };
  return " " + fit(address, 13) + fit(name, 20) + fit(location, 17) + "  " + fit(phone, 20) +
         fit(baud, 6) + "\n\r";
}

inline int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace testing_support
