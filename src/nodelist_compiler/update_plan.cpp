#include "nodelist_compiler/update_plan.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "common/text/ascii.h"
#include "nodelist_compiler/nodediff.h"
#include "nodelist_compiler/nodelist_text.h"

namespace nodelist {

namespace {

// What tells one network's lists from another's, whatever their titles say:
// the zones and nets of their Zone, Region and Host lines, and the systems
// of their node lines (a name and its sysop).
struct Network {
  std::set<long> zones;
  std::set<long> nets;
  std::set<std::string, std::less<>> systems;
};

// Fewer systems than these in a diff tell nothing of its network.
constexpr size_t kTellingSystems = 3;

void AddNetworkLine(std::string_view line, Network& network) {
  if (line.empty() || line[0] == ';') return;
  std::string_view fields[6];
  if (SplitFields(line, fields, 6) < 6) return;
  const Keyword keyword = ParseKeyword(fields[0]);
  if (keyword == Keyword::Zone || keyword == Keyword::Region || keyword == Keyword::Host) {
    const auto value = ParseNumber(fields[1]);
    if (value) (keyword == Keyword::Zone ? network.zones : network.nets).insert(*value);
  } else if (keyword != Keyword::Unknown) {
    network.systems.insert(std::string(fields[2]) + "," + std::string(fields[4]));
  }
}

Network ListNetwork(std::string_view body) {
  Network network;
  LineSplitter lines(body);
  std::string_view line;
  while (lines.Next(line)) AddNetworkLine(line, network);
  return network;
}

// Of a nodediff, only the lines it adds say anything of the list.
Network DiffNetwork(std::string_view body) {
  Network network;
  ForEachAddedLine(body, [&network](std::string_view line) {
    AddNetworkLine(line, network);
    return true;
  });
  return network;
}

bool Meet(const std::set<long>& a, const std::set<long>& b) {
  return std::any_of(a.begin(), a.end(), [&](long n) { return b.contains(n); });
}

// Whether `other` is of the network of `list`: by its zones, else (when its
// title is not the list's, `retitled`) by its systems, half of them in the
// list or none, else by its nets; nothing when it tells too little. A diff's
// systems are the nodes it changes, so they count only against a title that
// differs.
std::optional<bool> SameNetwork(const Network& list, const Network& other, bool retitled = true) {
  if (!other.zones.empty() && !list.zones.empty()) return Meet(list.zones, other.zones);
  if (retitled && other.systems.size() >= kTellingSystems) {
    const auto known =
        std::count_if(other.systems.begin(), other.systems.end(),
                      [&](const std::string& s) { return list.systems.contains(s); });
    if (known == 0) return false;
    if (2 * static_cast<size_t>(known) >= other.systems.size()) return true;
  }
  if (!other.nets.empty() && !list.nets.empty()) return Meet(list.nets, other.nets);
  return std::nullopt;
}

std::string FirstLineOf(std::string_view text) {
  std::string_view line;
  LineSplitter(ListBody(text)).Next(line);
  return std::string(line);
}

// "day 239" from "... -- Day number 239 : 46538", else the date it states.
std::string DayOf(std::string_view first) {
  std::string upper(first);
  for (char& c : upper) c = text::UpperAscii(c);
  if (size_t at = upper.find("DAY NUMBER "); at != std::string::npos) {
    at += 11;
    size_t end = at;
    while (end < first.size() && first[end] >= '0' && first[end] <= '9') ++end;
    if (end > at) return "day " + std::string(first.substr(at, end - at));
  }
  if (const auto date = StatedDate(first)) return DateText(*date);
  return "";
}

struct FullList {
  std::string_view text;
  std::string name;
  std::optional<size_t> item;  // among Inbound::texts; none for the kept list
  std::string first;
  std::optional<ListDate> date;
  bool sound = true;  // its CRC is the one it states, or it states none
  bool cutOff = false;
  Network network;
};

struct Diff {
  size_t item;
  std::string from;
  std::string makes;
  std::optional<ListDate> fromDate;
  std::optional<ListDate> makesDate;
  Network network;
};

struct Reached {
  size_t base;  // among the full lists
  std::string text;
  std::vector<size_t> chain;  // the diffs applied, in order
};

// The text fates before they are a file's.
enum class TextFate { Unjudged, Used, Older, Waiting, Unusable };

}  // namespace

std::string DescribeList(std::string_view firstLine) {
  const std::string day = DayOf(firstLine);
  const auto crc = StatedCrc(firstLine);
  const std::string crcText = crc ? " (CRC " + CrcText(*crc) + ")" : "";
  if (day.starts_with("day ")) return day + crcText;
  if (!day.empty()) return "the list of " + day + crcText;
  return "the list whose first line is \"" + std::string(firstLine) + "\"";
}

UpdatePlan PlanUpdate(const std::string* kept, const std::string& keptName,
                      const Inbound& inbound) {
  UpdatePlan plan;
  std::vector<FullList> lists;
  std::vector<Diff> diffs;
  const auto addList = [&](std::string_view text, const std::string& name,
                           std::optional<size_t> item) {
    FullList& list = lists.emplace_back();
    const std::string_view body = ListBody(text);
    list.text = text;
    list.name = name;
    list.item = item;
    list.first = FirstLineOf(text);
    list.date = StatedDate(list.first);
    const auto stated = StatedCrc(list.first);
    list.sound = !stated || *stated == BodyCrc(body);
    list.cutOff = !list.sound && !body.empty() && body.back() != '\n' && body.back() != '\r';
    list.network = ListNetwork(body);
  };
  if (kept) addList(*kept, keptName, std::nullopt);
  for (size_t i = 0; i < inbound.texts.size(); ++i) {
    const InboundText& text = inbound.texts[i];
    if (text.kind == ListKind::Nodelist) {
      addList(text.text, text.name, i);
    } else {
      const DiffEnds ends = EndsOf(text.text);
      diffs.push_back({i, std::string(ends.from), std::string(ends.makes), StatedDate(ends.from),
                       StatedDate(ends.makes), DiffNetwork(ListBody(text.text))});
    }
  }
  std::vector<TextFate> fates(inbound.texts.size(), TextFate::Unjudged);
  const auto problem = [&](size_t item, const std::string& why) {
    fates[item] = TextFate::Unusable;
    plan.problems.push_back(inbound.texts[item].name + ": " + why);
  };

  // The board's network: the kept list's, else that of the newest sound list
  // that came in. Lists of other networks are told of and left.
  const auto rank = [](const FullList& list) {
    return std::tuple(list.sound, list.date.value_or(ListDate{}), list.item.has_value());
  };
  std::optional<size_t> reference;
  for (size_t i = 0; i < lists.size(); ++i) {
    if (lists[i].cutOff) continue;
    if (!reference || (lists[*reference].item && rank(lists[i]) > rank(lists[*reference]))) {
      reference = i;
    }
  }
  std::vector<bool> ofNetwork(lists.size(), true);
  for (size_t i = 0; reference && i < lists.size(); ++i) {
    if (SameNetwork(lists[*reference].network, lists[i].network) == false) {
      ofNetwork[i] = false;
      if (lists[i].item) {
        problem(*lists[i].item, "a nodelist of another network than " + lists[*reference].name +
                                    "'s (none of its zones or systems)");
      }
    }
  }

  // From every full list, the diffs that chain from it, as far as they go.
  std::map<size_t, std::string> failures;  // of diffs that fit but could not be applied
  std::optional<Reached> best;
  const auto bestKey = [&](const Reached& reached) {
    const FullList& base = lists[reached.base];
    return std::tuple(base.sound, StatedDate(FirstLineOf(reached.text)).value_or(ListDate{}),
                      base.item.has_value(), reached.chain.size());
  };
  for (size_t b = 0; b < lists.size(); ++b) {
    if (!ofNetwork[b] || lists[b].cutOff) continue;
    Reached reached{b, std::string(lists[b].text), {}};
    std::string name = lists[b].name;
    std::set<std::string> seen = {lists[b].first};
    for (bool moved = true; moved;) {
      moved = false;
      const std::string first = FirstLineOf(reached.text);
      for (size_t d = 0; d < diffs.size() && !moved; ++d) {
        const Diff& diff = diffs[d];
        if (diff.from != first || diff.makes.empty() || seen.contains(diff.makes)) continue;
        std::string made;
        std::string error;
        const InboundText& text = inbound.texts[diff.item];
        if (ApplyNodediff(reached.text, name, text.text, text.name, made, error)) {
          reached.text.swap(made);
          reached.chain.push_back(d);
          seen.insert(diff.makes);
          name = "the list that " + text.name + " makes";
          moved = true;
        } else {
          failures.emplace(d, error);
        }
      }
    }
    if (!best || bestKey(reached) > bestKey(*best)) best = std::move(reached);
  }

  // The lists the newest one is past: those on its way, and those that the
  // diffs that came in tell were before them.
  std::string first;
  std::optional<ListDate> date;
  Network network;
  std::set<std::string> past;
  if (best) {
    const FullList& base = lists[best->base];
    first = FirstLineOf(best->text);
    date = StatedDate(first);
    network = ListNetwork(ListBody(best->text));
    past.insert(base.first);
    for (size_t d : best->chain) {
      past.insert(diffs[d].makes);
      fates[diffs[d].item] = TextFate::Used;
      plan.steps.push_back(inbound.texts[diffs[d].item].name + ": applied");
    }
    for (bool grew = true; grew;) {
      grew = false;
      for (const Diff& diff : diffs) {
        if (past.contains(diff.makes)) grew = past.insert(diff.from).second || grew;
      }
    }
    plan.list = std::move(best->text);
    plan.listIsKept = !base.item && best->chain.empty();
    plan.listName =
        best->chain.empty()
            ? base.name
            : "the list that " + inbound.texts[diffs[best->chain.back()].item].name + " makes";
    if (base.item) {
      fates[*base.item] = TextFate::Used;
      plan.steps.insert(plan.steps.begin(), base.name + ": the full list used");
    }
    if (!base.sound) {
      plan.problems.push_back(base.name + ": its CRC is " + CrcText(BodyCrc(ListBody(base.text))) +
                              ", but its first line states " + CrcText(*StatedCrc(base.first)) +
                              "; the data file is made from it all the same: fetch it again");
    }
  }

  // What came in that shows a newer list than the one reached.
  std::vector<std::string> newer;
  const auto before = [&](const std::optional<ListDate>& other, bool orSame) {
    return other && date && (*other < *date || (orSame && *other == *date));
  };
  for (size_t i = 0; i < lists.size(); ++i) {
    const FullList& list = lists[i];
    if (!list.item || fates[*list.item] != TextFate::Unjudged) continue;
    TextFate& fate = fates[*list.item];
    if (list.first == first || past.contains(list.first) || before(list.date, true)) {
      fate = TextFate::Older;
    } else if (list.cutOff) {
      problem(*list.item, "cut off in its last line (a broken transfer): fetch it again");
      newer.push_back(list.first);
    } else if (!list.sound) {
      problem(*list.item, "its CRC is " + CrcText(BodyCrc(ListBody(list.text))) +
                              ", but its first line states " + CrcText(*StatedCrc(list.first)) +
                              ": fetch it again");
      newer.push_back(list.first);
    } else {
      fate = TextFate::Older;  // a sound list that a newer one outranks
    }
  }
  for (size_t d = 0; d < diffs.size(); ++d) {
    const Diff& diff = diffs[d];
    TextFate& fate = fates[diff.item];
    if (fate != TextFate::Unjudged) continue;
    if (past.contains(diff.makes) || (diff.from != first && past.contains(diff.from))) {
      fate = TextFate::Older;
    } else if (best && diff.from == first && failures.contains(d)) {
      // It fits the list but does not make the list it states.
      fate = TextFate::Unusable;
      plan.problems.push_back(failures[d]);
      newer.push_back(diff.makes);
    } else if (best &&
               SameNetwork(network, diff.network, !TitledAlike(diff.from, first)) == false) {
      problem(diff.item,
              "a nodediff of another network (none of its zones or systems are the "
              "list's)");
    } else if (before(diff.fromDate, false) || before(diff.makesDate, true)) {
      fate = TextFate::Older;  // a diff resent, its title worded otherwise since
    } else {
      fate = TextFate::Waiting;
      newer.push_back(diff.from);
    }
  }
  for (size_t i = 0; i < inbound.texts.size(); ++i) {
    if (fates[i] == TextFate::Older) plan.steps.push_back(inbound.texts[i].name + ": passed over");
  }

  // A file moves when all it holds was used or is past.
  plan.fates.assign(inbound.files.size(), FileFate::PassedOver);
  std::vector<bool> holds(inbound.files.size(), false);
  for (size_t i = 0; i < inbound.texts.size(); ++i) {
    const size_t file = inbound.texts[i].file;
    holds[file] = true;
    if (fates[i] == TextFate::Used && plan.fates[file] == FileFate::PassedOver) {
      plan.fates[file] = FileFate::Used;
    } else if (fates[i] != TextFate::Used && fates[i] != TextFate::Older) {
      plan.fates[file] = FileFate::Left;
    }
  }
  for (size_t f = 0; f < inbound.files.size(); ++f) {
    if (!holds[f] || !inbound.files[f].problem.empty()) plan.fates[f] = FileFate::Left;
    if (!inbound.files[f].problem.empty()) {
      plan.problems.push_back(inbound.files[f].name + ": " + inbound.files[f].problem);
    }
  }

  // What to ask for: a diff from the list it has, or a full list as new as
  // the oldest that came in and could not be reached.
  std::optional<std::string> oldest;
  for (const std::string& line : newer) {
    const auto lineDate = StatedDate(line);
    if (!oldest || (lineDate && (!StatedDate(*oldest) || *lineDate < *StatedDate(*oldest)))) {
      oldest = line;
    }
  }
  std::string day = oldest ? DayOf(*oldest) : "";
  // The day's list published again: which of the two, by its CRC.
  const auto crc = oldest ? StatedCrc(*oldest) : std::nullopt;
  if (best && !day.empty() && day == DayOf(first) && crc) day += " (CRC " + CrcText(*crc) + ")";
  const std::string fullList = day.empty() ? (best ? "a newer full list" : "a full nodelist")
                                           : "a full list of " + day + " or later";
  if (!best) {
    plan.need = "have no nodelist; need " + fullList;
  } else if (oldest) {
    plan.need = "have " + DescribeList(first) + "; need a nodediff made from it, or " + fullList;
  }
  return plan;
}

}  // namespace nodelist
