#include "nodelist_compiler/duplicate_check.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "nodelist_compiler/nodelist_text.h"

namespace nodelist {

namespace {

constexpr size_t kRadixSortFrom = 65536;  // places

std::string AddressText(uint64_t address) {
  return std::to_string((address >> 32) & 0xFFFF) + ":" + std::to_string((address >> 16) & 0xFFFF) +
         "/" + std::to_string(address & 0xFFFF);
}

}  // namespace

std::pair<void*, size_t> DuplicateCheck::Reserve(size_t more) {
  places_.reserve(places_.size() + more);
  return {places_.data() + places_.size(),
          (places_.capacity() - places_.size()) * sizeof(NodeLine)};
}

void DuplicateCheck::DropFrom(size_t first) {
  places_.resize(first);
  while (!stretches_.empty() && stretches_.back().first >= first) stretches_.pop_back();
}

// Sorts the places by address, equal addresses in the order they had (that
// of the lists and their lines): a radix sort, one pass for each 16 bits of
// the address, far quicker than comparisons on a million entries; a small
// list is not worth its tables.
void DuplicateCheck::SortByAddress(std::vector<Origin>& places) {
  if (places.size() < kRadixSortFrom) {
    std::stable_sort(places.begin(), places.end(),
                     [](const Origin& a, const Origin& b) { return a.address < b.address; });
    return;
  }
  constexpr int kDigits = 3;
  std::vector<std::array<uint32_t, 65536>> counts(kDigits);
  const auto digit = [](const Origin& place, int d) {
    return (place.address >> (16 * d)) & 0xFFFF;
  };
  for (const Origin& place : places) {
    for (int d = 0; d < kDigits; ++d) ++counts[d][digit(place, d)];
  }
  std::vector<Origin> sorted(places.size());
  for (int d = 0; d < kDigits; ++d) {
    if (places.empty() || counts[d][digit(places[0], d)] == places.size()) continue;  // all alike
    uint32_t before = 0;
    for (uint32_t& count : counts[d]) before += std::exchange(count, before);
    for (const Origin& place : places) sorted[counts[d][digit(place, d)]++] = place;
    places.swap(sorted);
  }
}

// The places whose address might be listed more than once, in list order:
// those of the stretches of a net that has more than one, or all of them
// when the stretches are too short for telling them apart to pay.
std::vector<DuplicateCheck::Origin> DuplicateCheck::PossibleRepeats() const {
  std::vector<Origin> kept;
  const auto keep = [&](size_t stretch) {
    const Stretch& from = stretches_[stretch];
    const size_t end =
        stretch + 1 < stretches_.size() ? stretches_[stretch + 1].first : places_.size();
    for (size_t i = from.first; i < end; ++i) {
      kept.push_back({uint64_t{from.zoneNet} << 16 | places_[i].node, from.list, places_[i].line});
    }
  };
  if (stretches_.size() > places_.size() / 16 + 16) {
    for (size_t stretch = 0; stretch < stretches_.size(); ++stretch) keep(stretch);
    return kept;
  }
  std::vector<size_t> byNet(stretches_.size());
  for (size_t i = 0; i < byNet.size(); ++i) byNet[i] = i;
  std::sort(byNet.begin(), byNet.end(), [this](size_t a, size_t b) {
    return std::tie(stretches_[a].zoneNet, a) < std::tie(stretches_[b].zoneNet, b);
  });
  std::vector<size_t> shared;
  for (size_t i = 0; i < byNet.size();) {
    size_t end = i + 1;
    while (end < byNet.size() && stretches_[byNet[end]].zoneNet == stretches_[byNet[i]].zoneNet) {
      ++end;
    }
    if (end - i > 1) shared.insert(shared.end(), byNet.begin() + i, byNet.begin() + end);
    i = end;
  }
  std::sort(shared.begin(), shared.end());
  for (const size_t stretch : shared) keep(stretch);
  return kept;
}

// Each address that `sorted` holds more than once: its first two places and
// how many it has, in the order of the lists, where the sysop would look.
std::vector<DuplicateCheck::Repeat> DuplicateCheck::Repeats(const std::vector<Origin>& sorted) {
  std::vector<Repeat> repeats;
  for (size_t i = 0; i < sorted.size();) {
    size_t end = i + 1;
    while (end < sorted.size() && sorted[end].address == sorted[i].address) ++end;
    if (end - i > 1) repeats.push_back({sorted[i], sorted[i + 1], end - i});
    i = end;
  }
  std::sort(repeats.begin(), repeats.end(), [](const Repeat& a, const Repeat& b) {
    return std::tie(a.second.list, a.second.line) < std::tie(b.second.list, b.second.line);
  });
  return repeats;
}

size_t DuplicateCheck::Report(const std::vector<std::string>& listNames, size_t shown,
                              std::vector<std::string>& messages) {
  std::vector<Origin> places = PossibleRepeats();
  SortByAddress(places);
  const std::vector<Repeat> repeats = Repeats(places);
  places.clear();
  places_.clear();
  stretches_.clear();
  for (size_t i = 0; i < repeats.size() && i < shown; ++i) {
    const Repeat& repeat = repeats[i];
    const std::string& firstName = listNames[repeat.first.list];
    const std::string& secondName = listNames[repeat.second.list];
    std::string text = Place(secondName, repeat.second.line) +
                       ": warning: " + AddressText(repeat.first.address) +
                       " is listed already, at " + Place(firstName, repeat.first.line);
    if (repeat.first.list != repeat.second.list && firstName == secondName) {
      text += " (the list is given twice)";
    }
    if (repeat.times > 2) text += " (" + std::to_string(repeat.times) + " times in all)";
    messages.push_back(std::move(text));
  }
  if (repeats.size() > shown) {
    messages.push_back(std::to_string(repeats.size() - shown) +
                       " more node addresses listed more than once");
  }
  return repeats.size();
}

}  // namespace nodelist
