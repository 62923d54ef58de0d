// The check for node addresses listed more than once, over all the lists:
// where each entry came from, kept small while the lists are read, and the
// repeats found among them once all are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nodelist {

class DuplicateCheck {
 public:
  // An entry's zone and net as one number.
  static uint32_t ZoneNet(int zone, int net) {
    return uint32_t{static_cast<uint16_t>(zone)} << 16 | static_cast<uint16_t>(net);
  }
  // Past any node number.
  static constexpr long kNoNode = 65536;

  // The places added so far.
  size_t size() const { return places_.size(); }
  // Room for `more` places, not grown and copied again and again; only
  // address space until used. Gives the room not yet used.
  std::pair<void*, size_t> Reserve(size_t more);

  // The node of the last place when it is of `zoneNet` and `list`: an entry
  // after it of a higher node goes on with its stretch. kNoNode otherwise.
  long LastNode(uint32_t zoneNet, uint32_t list) const {
    if (stretches_.empty() || stretches_.back().zoneNet != zoneNet ||
        stretches_.back().list != list) {
      return kNoNode;
    }
    return places_.back().node;
  }
  // Where an entry came from: list `list`, line `line`. `newStretch` when it
  // does not go on with the last stretch (its node is at most LastNode).
  void Add(uint32_t zoneNet, uint32_t list, uint16_t node, size_t line, bool newStretch) {
    if (newStretch) stretches_.push_back({zoneNet, list, places_.size()});
    places_.push_back({static_cast<uint32_t>(line), node});
  }
  void Add(uint32_t zoneNet, uint32_t list, uint16_t node, size_t line) {
    Add(zoneNet, list, node, line, node <= LastNode(zoneNet, list));
  }
  // Forgets the places from `first` on, those of a refused list.
  void DropFrom(size_t first);

  // Adds a warning to `messages` for each address listed more than once,
  // past `shown` only how many more; `listNames` are the lists' names, by
  // index. Gives how many addresses; the places are forgotten.
  size_t Report(const std::vector<std::string>& listNames, size_t shown,
                std::vector<std::string>& messages);

 private:
  // Where an entry came from, for the warning about an address listed twice.
  struct Origin {
    uint64_t address;
    uint32_t list;
    uint32_t line;
  };
  // The same kept small: an entry's line and node, and for a stretch of
  // entries one after another of one net and list, with rising node
  // numbers (in which no address can come twice), that net and list.
  struct NodeLine {
    uint32_t line;
    uint16_t node;
  };
  struct Stretch {
    uint32_t zoneNet;
    uint32_t list;
    size_t first;  // its first place
  };
  struct Repeat {
    Origin first;
    Origin second;
    size_t times;
  };

  std::vector<Origin> PossibleRepeats() const;
  static void SortByAddress(std::vector<Origin>& places);
  static std::vector<Repeat> Repeats(const std::vector<Origin>& sorted);

  std::vector<NodeLine> places_;
  std::vector<Stretch> stretches_;
};

}  // namespace nodelist
