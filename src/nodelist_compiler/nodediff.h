// Applying a weekly nodediff to the nodelist it was made from.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "nodelist_compiler/nodelist_text.h"

namespace nodelist {

// Applies `diff` to the list `old`: the diff's first line must be the old
// list's first line, and the new list must have the CRC that its own first
// line states. On success `result` is the new list, CR LF line ends and an
// end-of-file mark, as lists are published. On failure `error` names the
// diff and the line that failed; `result` is then of no use.
bool ApplyNodediff(std::string_view old, std::string_view oldName, std::string_view diff,
                   std::string_view diffName, std::string& result, std::string& error);

// Gives `take` the lines that the commands of a nodediff's body add, in
// order, until it returns false; the commands end at the first line that is
// not one.
template <typename F>
void ForEachAddedLine(std::string_view diffBody, F&& take) {
  LineSplitter lines(diffBody);
  std::string_view line;
  lines.Next(line);  // the first line of the list it was made from
  while (lines.Next(line)) {
    const auto command = ParseDiffCommand(line);
    if (!command) return;
    for (long i = 0; command->letter == 'A' && i < command->count && lines.Next(line); ++i) {
      if (!take(line)) return;
    }
  }
}

// The first line of the list a nodediff was made from (its own first line),
// and the first line of the list it makes; empty where it has none.
struct DiffEnds {
  std::string_view from;
  std::string_view makes;
};
DiffEnds EndsOf(std::string_view diff);

// A date that a list's first line states.
struct ListDate {
  long year = 0;
  long month = 0;  // 0 for January
  long day = 0;
  auto operator<=>(const ListDate&) const = default;
};
// The first "Month D, YYYY" in a list's first line ("Friday, January 3, 2025").
std::optional<ListDate> StatedDate(std::string_view line);
// "January 3, 2025".
std::string DateText(const ListDate& date);

// Whether two first lines are alike but for their figures and the names of
// days and months: one network's, unless it reworded its title in between.
bool TitledAlike(std::string_view one, std::string_view other);

// Whether the first line of one list, `older`, dates it before the list of
// `newer`: both state a date, as "Friday, January 3, 2025", and are alike
// but for their figures and the names of days and months (one network's).
bool DatedBefore(std::string_view older, std::string_view newer);

}  // namespace nodelist
