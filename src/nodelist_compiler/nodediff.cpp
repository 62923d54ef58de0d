/*
 * Turns an old list and a diff into the next list, and compares first lines by date and title to
 * tell how two lists relate. ApplyNodediff first settles from the first lines whether the two
 * belong together, then runs the commands with two readers that only move forward, one through the
 * diff and one through the old list. NewList gathers the lines made and sums them as they come.
 * The result stands only if the old list is used up exactly and the sum equals the CRC in the new
 * first line.
 */
#include "nodelist_compiler/nodediff.h"

#include <array>
#include <optional>
#include <span>

#include "nodelist_compiler/nodelist_text.h"

namespace nodelist {

namespace {

// The lines of the new list as they are made, with the CRC of all but the first.
class NewList {
 public:
  // Holds a reference and appends to it, so the string must outlive this object.
  explicit NewList(std::string& text) : text_(text) {}
  // `from` and `number` say where the line came from, kept for the first only;
  // `added` when the diff added it.
  void Add(std::string_view line, std::string_view from, size_t number, bool added) {
    if (lines_ == 0) {
      firstLine_ = line;
      firstPlace_ = Place(from, number);
      firstAdded_ = added;
    } else {
      // The sum takes in the CR LF written below, not the line end the source had. The first line
      // stays out because it is the one that states the CRC.
      crc_ = UpdateCrc(UpdateCrc(crc_, line), "\r\n");
    }
    text_.append(line);
    text_.append("\r\n");
    ++lines_;
  }
  size_t lines() const { return lines_; }
  uint16_t crc() const { return crc_; }
  std::string_view firstLine() const { return firstLine_; }
  const std::string& firstPlace() const { return firstPlace_; }
  bool firstAdded() const { return firstAdded_; }

 private:
  std::string& text_;
  size_t lines_ = 0;
  uint16_t crc_ = 0;
  std::string_view firstLine_;  // a view into the old list or the diff
  std::string firstPlace_;
  bool firstAdded_ = false;
};

// The first line that a diff adds: normally the new list's first line.
std::string_view FirstAddedLine(std::string_view diffBody) {
  std::string_view first;
  // Returning false ends the walk after one line; a diff that adds nothing leaves the view empty.
  ForEachAddedLine(diffBody, [&first](std::string_view line) {
    first = line;
    return false;
  });
  return first;
}

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// What a first line keeps from week to week: its text without figures and
// the names of days and months. Lists of one network share it.
std::string Series(std::string_view line) {
  std::string kept;
  for (size_t at = 0; at < line.size();) {
    if (line[at] >= '0' && line[at] <= '9') {
      ++at;
      continue;
    }
    size_t name = 0;
    for (const auto& names : {std::span<const std::string_view>(kMonths),
                              std::span<const std::string_view>(kWeekdays)}) {
      for (const std::string_view word : names) {
        // No name in the two tables begins another, so the first match is the only one. A name is
        // also cut out of a longer word, "Mayor" leaving "or", which does no harm as both lines
        // compared are cut alike.
        if (name == 0 && line.substr(at).starts_with(word)) name = word.size();
      }
    }
    if (name > 0) {
      at += name;
    } else {
      kept += line[at++];
    }
  }
  return kept;
}

}  // namespace

// Tries every position, so a month name without a usable day and year after it is passed over and
// the search goes on behind it.
std::optional<ListDate> StatedDate(std::string_view line) {
  for (size_t at = 0; at < line.size(); ++at) {
    for (size_t month = 0; month < kMonths.size(); ++month) {
      std::string_view rest = line.substr(at);
      if (!rest.starts_with(kMonths[month])) continue;
      rest.remove_prefix(kMonths[month].size());
      if (!rest.starts_with(' ')) continue;
      rest.remove_prefix(1);
      const size_t comma = rest.find(", ");
      // The year needs four characters after the comma and space: in "3, 2025" the comma is at 1
      // and the size is 7, just enough.
      if (comma == std::string_view::npos || rest.size() < comma + 6) continue;
      const auto day = ParseNumber(rest.substr(0, comma));
      const auto year = ParseNumber(rest.substr(comma + 2, 4));
      if (day && year && *day >= 1 && *day <= 31) {
        return ListDate{*year, static_cast<long>(month), *day};
      }
    }
  }
  return std::nullopt;
}

std::string DateText(const ListDate& date) {
  // A negative month becomes a huge value here, so the one comparison below catches both ends of
  // the range.
  const auto month = static_cast<size_t>(date.month);
  return std::string(month < kMonths.size() ? kMonths[month] : "?") + " " +
         std::to_string(date.day) + ", " + std::to_string(date.year);
}

DiffEnds EndsOf(std::string_view diff) {
  const std::string_view body = ListBody(diff);
  std::string_view first;
  if (!LineSplitter(body).Next(first)) return {};
  return {first, FirstAddedLine(body)};
}

bool TitledAlike(std::string_view one, std::string_view other) {
  return Series(one) == Series(other);
}

// Dates compare by year, then month, then day; two lists of the same day are not before each
// other, and a line without a date gives false.
bool DatedBefore(std::string_view older, std::string_view newer) {
  const auto olderDate = StatedDate(older);
  const auto newerDate = StatedDate(newer);
  // Another network's list of an earlier date is not an earlier list.
  return olderDate && newerDate && *olderDate < *newerDate && Series(older) == Series(newer);
}

bool ApplyNodediff(std::string_view old, std::string_view oldName, std::string_view diff,
                   std::string_view diffName, std::string& result, std::string& error) {
  const std::string_view oldBody = ListBody(old);
  LineSplitter diffLines(ListBody(diff));
  std::string_view diffFirst;
  std::string_view oldFirst;
  if (!diffLines.Next(diffFirst) || !LooksLikeNodediff(ListBody(diff))) {
    error = std::string(diffName) +
            ": error: not a nodediff (a first line, then A, C and D command lines)";
    return false;
  }
  if (!LineSplitter(oldBody).Next(oldFirst)) {
    error = std::string(oldName) + ": error: empty, not a nodelist";
    return false;
  }
  // Has to come before the general mismatch below, which would otherwise blame another week's list
  // for a diff that was merely applied twice.
  if (diffFirst != oldFirst && FirstAddedLine(ListBody(diff)) == oldFirst) {
    error = Place(diffName, 1) + ": error: it was applied already: " + std::string(oldName) +
            " starts with the first line that it makes";
    return false;
  }
  if (diffFirst != oldFirst) {
    error = Place(diffName, 1) + ": error: its first line is not the first line of " +
            std::string(oldName) + ", so it was made from another week's list:\n  " +
            std::string(diffName) + ": " + std::string(diffFirst) + "\n  " + std::string(oldName) +
            ": " + std::string(oldFirst);
    return false;
  }

  // The commands work through the old list from its first line on.
  LineSplitter oldLines(oldBody);
  // From here on a failure leaves a partial list in `result`. Neither input may be a view into it,
  // since both are still read after this.
  result.clear();
  // Enough for every old line and every added line with CR LF ends, plus the end-of-file mark.
  result.reserve(oldBody.size() + diff.size() + 1);
  NewList made(result);
  std::string_view line;
  while (diffLines.Next(line)) {
    // Kept now because an A command moves this reader on, and errors should name the command's own
    // line.
    const size_t commandLine = diffLines.lineNumber();
    const auto command = ParseDiffCommand(line);
    if (!command) {
      error = Place(diffName, commandLine) + ": error: '" + std::string(line.substr(0, 40)) +
              "' is not an A, C or D command";
      return false;
    }
    std::string_view moved;
    // A reads from the diff and leaves the old list where it is; C and D both step through the old
    // list, and D just doesn't add the line. Old lines a, b, c with D1, A1 (x), C2 give x, b, c.
    for (long i = 0; i < command->count; ++i) {
      if (command->letter == 'A') {
        if (!diffLines.Next(moved)) {
          error = Place(diffName, commandLine) + ": error: " + std::string(line) + " adds " +
                  std::to_string(command->count) + " lines, but the nodediff ends after " +
                  std::to_string(i);
          return false;
        }
        made.Add(moved, diffName, diffLines.lineNumber(), true);
      } else if (!oldLines.Next(moved)) {
        error = Place(diffName, commandLine) + ": error: " + std::string(line) +
                " goes past the end of " + std::string(oldName) + " (" +
                std::to_string(oldLines.lineNumber()) + " lines)";
        return false;
      } else if (command->letter == 'C') {
        made.Add(moved, oldName, oldLines.lineNumber(), false);
      }
    }
  }
  // Every old line must be copied or deleted by a command, so a diff that lost its tail is noticed
  // here. Next has already stepped onto the first line left over, which is the number reported.
  if (oldLines.Next(line)) {
    error = Place(diffName, diffLines.lineNumber()) + ": error: the nodediff ends before " +
            std::string(oldName) + " does (its lines from " +
            std::to_string(oldLines.lineNumber()) + " on are left over)";
    return false;
  }
  if (made.lines() == 0) {
    error = std::string(diffName) + ": error: the nodediff leaves no line of the list";
    return false;
  }
  const auto stated = StatedCrc(made.firstLine());
  if (!stated) {
    error = made.firstPlace() + ": error: the new list's first line states no CRC to check it by";
    return false;
  }
  // C and D carry only counts, so an old list with altered lines can pass every check above; only
  // the sum shows it.
  if (*stated != made.crc()) {
    // The diff made the list, wherever its first line came from.
    const bool fromDiff = made.firstAdded();
    error = (fromDiff ? made.firstPlace() : std::string(diffName)) +
            ": error: the new list's CRC is " + CrcText(made.crc()) + ", but its first line" +
            (fromDiff ? "" : " (" + made.firstPlace() + ")") + " states " + CrcText(*stated);
    // Looked at only after a mismatch, to add the likelier cause to the message; it doesn't change
    // the outcome.
    const auto oldStated = StatedCrc(oldFirst);
    if (oldStated && *oldStated != BodyCrc(oldBody)) {
      error += "; " + std::string(oldName) +
               " does not match its own CRC either, so it was changed after it was made";
    }
    return false;
  }
  // Added past NewList, so that the mark counts neither as a line nor in the CRC.
  result.push_back('\x1a');
  return true;
}

}  // namespace nodelist
