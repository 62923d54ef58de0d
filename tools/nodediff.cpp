/*
 * Rebuilds a nodelist from an older one and a diff: an A command takes lines from the diff, C
 * copies lines of the old list and D passes over them. One splitter walks each text, and NewList
 * gathers the lines made with a running CRC. The diff must open with the old list's first line
 * before a command runs, and the result counts only when the old list is used up and the CRC
 * matches the one stated. After a failure the result may hold part of a list, so callers use it
 * only on true.
 */
#include "nodediff.h"

#include "nodelist_text.h"

namespace nodelist {

namespace {

// The lines of the new list as they are made, with the CRC of all but the first.
class NewList {
 public:
  explicit NewList(std::string& text) : text_(text) {}
  // `from` and `number` say where the line came from, kept for the first only.
  void Add(std::string_view line, std::string_view from, size_t number) {
    // The first line stays out of the sum because it is the line that states it.
    if (lines_ == 0) {
      firstLine_ = line;
      firstPlace_ = Place(from, number);
    } else {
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

 private:
  std::string& text_;
  size_t lines_ = 0;
  uint16_t crc_ = 0;
  // It must not point into text_, whose buffer can move as it grows.
  std::string_view firstLine_;  // a view into the old list or the diff
  std::string firstPlace_;
};

// The first line that a diff adds: normally the new list's first line.
std::string_view FirstAddedLine(std::string_view diffBody) {
  LineSplitter lines(diffBody);
  std::string_view line;
  // Passes over the diff's own first line, which names the list it applies to and is no command.
  lines.Next(line);
  while (lines.Next(line)) {
    const auto command = ParseDiffCommand(line);
    if (!command) break;
    // C and D carry no lines in the diff, so the next line is again a command. With D1, A2, X, Y
    // after the first line, this gives X.
    if (command->letter == 'A' && command->count > 0) return lines.Next(line) ? line : "";
  }
  return "";
}

}  // namespace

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
  // Asked before the general mismatch below, which would also be true here and give a less useful
  // message.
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
  // The result must not share storage with old or diff, which are still read through views.
  result.clear();
  result.reserve(oldBody.size() + diff.size() + 1);
  NewList made(result);
  std::string_view line;
  while (diffLines.Next(line)) {
    // Kept now, because the lines of an A command move the splitter on and errors should point at
    // the command.
    const size_t commandLine = diffLines.lineNumber();
    const auto command = ParseDiffCommand(line);
    if (!command) {
      error = Place(diffName, commandLine) + ": error: '" + std::string(line.substr(0, 40)) +
              "' is not an A, C or D command";
      return false;
    }
    std::string_view moved;
    for (long i = 0; i < command->count; ++i) {
      // C and D both use up an old line, but D does not add it. Old lines a, b, c with D1, A1, x,
      // C2 give x, b, c.
      if (command->letter == 'A') {
        if (!diffLines.Next(moved)) {
          error = Place(diffName, commandLine) + ": error: " + std::string(line) + " adds " +
                  std::to_string(command->count) + " lines, but the nodediff ends after " +
                  std::to_string(i);
          return false;
        }
        made.Add(moved, diffName, diffLines.lineNumber());
      } else if (!oldLines.Next(moved)) {
        error = Place(diffName, commandLine) + ": error: " + std::string(line) +
                " goes past the end of " + std::string(oldName) + " (" +
                std::to_string(oldLines.lineNumber()) + " lines)";
        return false;
      } else if (command->letter == 'C') {
        made.Add(moved, oldName, oldLines.lineNumber());
      }
    }
  }
  // Every old line must be claimed by a C or D; a remainder suggests a diff that was cut short.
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
  if (*stated != made.crc()) {
    error = made.firstPlace() + ": error: the new list's CRC is " + CrcText(made.crc()) +
            ", but its first line states " + CrcText(*stated);
    // Only to explain the mismatch: the old list may have been altered before the diff was
    // applied.
    const auto oldStated = StatedCrc(oldFirst);
    if (oldStated && *oldStated != BodyCrc(oldBody)) {
      error += "; " + std::string(oldName) +
               " does not match its own CRC either, so it was changed after it was made";
    }
    return false;
  }
  // The DOS end-of-file mark, outside the CRC, which was summed from the lines alone.
  result.push_back('\x1a');
  return true;
}

}  // namespace nodelist
