// The compiler's reading of one list: its lines, the quick path for ordinary
// ones and the general path for the rest, its warnings, and whether it is
// kept or refused.
#include "nodelist_compiler/list_pass.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "nodelist_compiler/entry_writer.h"
#include "nodelist_compiler/quick_line_kernels.h"

namespace nodelist {

namespace {

constexpr size_t kUsualLine = 64;  // bytes, a little below most nodelists' average
// Numbers are stored in signed 16 bits.
constexpr long kLargestNumber = std::numeric_limits<int16_t>::max();

// Why a list is refused by its start, judged before any line is taken from
// it; empty when it is not.
std::string RefusedByItsStart(std::string_view start, std::string_view name) {
  if (start.empty()) return "empty, not a nodelist";
  if (LooksBinary(start)) return "not a nodelist (binary data)";
  if (LooksLikeNodediff(start)) {
    return "a nodediff, not a nodelist: apply it to the list it was made from, "
           "then compile the new list (pathmere-nodelist apply OLDLIST " +
           std::string(name) + " -o NEWLIST)";
  }
  return "";
}

// The node number and the stated speed (-1: not a number) of a line cut at
// `cut`; false for a line the general path must take: fewer than seven
// fields, a keyword other than the ordinary ones, or no node number.
[[gnu::always_inline]] inline bool OrdinaryNumbers(const char* line, const LineCut& cut,
                                                   bool wholeWords, long& node, long& speed) {
  const size_t* const comma = cut.comma;
  if (comma[5] > cut.end || !IsOrdinaryKeyword(line, comma[0])) return false;
  const size_t numberLength = comma[1] - comma[0] - 1;
  node = numberLength <= 5 ? Digits(line + comma[0] + 1, numberLength, wholeWords) : -1;
  if (node < 0 || node > kLargestNumber) return false;
  const size_t speedEnd = std::min(comma[6], cut.end);
  speed = Digits(line + comma[5] + 1, speedEnd - comma[5] - 1, wholeWords);
  return true;
}

}  // namespace

bool Compiler::AddList(std::string_view name, std::string_view text, int startZone) {
  TextSource source(text);
  return AddList(name, source, startZone);
}

bool Compiler::AddList(std::string_view name, ByteSource& source, int startZone) {
  ListPass list;
  list.name = name;
  list.index = static_cast<uint32_t>(listNames_.size());
  listNames_.emplace_back(name);
  list.dataStart = written_ + filled_;
  list.placesStart = duplicates_.size();
  list.messagesStart = messages_.size();
  list.zone = list.net = startZone;
  list.zoneSeen = startZone != 0;
  const bool added = ReadList(list, source);
  if (!writer_) {
    // Entries kept in memory are data() as they stand.
    kept_.resize(filled_);
    out_ = kept_.data();
    capacity_ = filled_;
  }
  return added;
}

bool Compiler::ReadList(ListPass& list, ByteSource& source) {
  // Room for the places of a list of lines of a usual length at once.
  const auto [room, bytes] = duplicates_.Reserve(source.sizeHint() / kUsualLine);
  if (writer_) writer_->Prepare(room, bytes);
  LineReader lines(source, readBuffer_, kernel_);
  if (!lines.Start()) return Refuse(list, source.failure());
  if (const std::string why = RefusedByItsStart(lines.start(), list.name); !why.empty()) {
    return Refuse(list, why);
  }
  std::string_view line;
  size_t length = 0;
  std::optional<long> statedCrc;
  if (lines.Next(line, length)) {
    if (line.starts_with(';')) {
      if (length == line.size()) statedCrc = StatedCrc(line);
    } else {
      AddLine(list, line, length, 1);
    }
  }
  for (;;) {
    if (quickLines_) {
      size_t taken = 0;
      const size_t bytes = AddOrdinaryLines(list, lines.ahead(), lines.lineNumber() + 1, taken);
      lines.Skip(bytes, taken);
    }
    if (!lines.Next(line, length)) break;
    AddLine(list, line, length, lines.lineNumber());
  }
  if (lines.failed()) return Refuse(list, source.failure());
  // A whole list with a wrong CRC is still used, with a warning; one that
  // stops inside a line as well is the start of a list, from a broken transfer.
  if (statedCrc && *statedCrc != lines.crc() && !lines.lastLineEnded()) {
    return Refuse(list, "cut off in line " + std::to_string(lines.lineNumber()) +
                            " (no line end, and the CRC is " + CrcText(lines.crc()) + ", not the " +
                            CrcText(*statedCrc) +
                            " the first line states); the transfer was broken, so get the list "
                            "again");
  }
  if (statedCrc) CheckCrc(list, *statedCrc, lines.crc());
  return Conclude(list);
}

void Compiler::CheckCrc(ListPass& list, long stated, uint16_t actual) {
  if (stated == actual) return;
  // Put first: it concerns the first line and is the likeliest cause of the rest.
  ++warnings_;
  messages_.insert(messages_.begin() + static_cast<std::ptrdiff_t>(list.messagesStart),
                   Place(list.name, 1) + ": warning: CRC " + CrcText(stated) +
                       " does not match the list (" + CrcText(actual) + ")");
}

// Keeps the list's entries, or refuses the list, once all of it is read.
bool Compiler::Conclude(ListPass& list) {
  if (list.controls > 0) {
    // One warning for them all, shown however many came before: a list that
    // has any often has them on many lines.
    ++warnings_;
    messages_.push_back(Place(list.name, list.firstControlLine) + ": warning: " +
                        std::to_string(list.controls) + " control characters replaced");
  }
  if (list.hiddenWarnings > 0) {
    messages_.push_back(std::string(list.name) + ": " + std::to_string(list.hiddenWarnings) +
                        " more warnings not shown");
  }
  if (list.dataLines == 0) return Refuse(list, "not a nodelist (no data line, only comments)");
  if (list.badLines * 2 > list.dataLines) {
    return Refuse(list, "not a nodelist: " + std::to_string(list.badLines) + " of its " +
                            std::to_string(list.dataLines) + " data lines are unusable");
  }
  if (list.entries == 0 && list.points == 0) {
    return Refuse(list, "not a nodelist (no node entry)");
  }
  for (const auto& [zone, count] : list.perZone) entriesPerZone_[zone] += count;
  linesSkipped_ += list.skipped;
  pointsSkipped_ += list.points;
  speedsCapped_ += list.capped;
  speedsNotNumbers_ += list.notNumbers;
  regionsAtZones_ += list.regionsAtZone;
  return true;
}

// Takes the ordinary lines at the front of `text` (the first is line
// `firstLine`) as AddLine would, each in one pass: comments, empty lines and
// plain entries with a node number, all of them ended by CR LF and in no
// need of a warning. Stops at any other line, which AddLine then takes.
// Gives how many bytes it took, and in `lines` how many lines.
size_t Compiler::AddOrdinaryLines(ListPass& list, std::string_view text, size_t firstLine,
                                  size_t& lines) {
  lines = 0;
  // Points, and the warning of a first entry before any Zone line.
  if (list.inPointBlock || (!list.zoneSeen && list.entries == 0)) return 0;
  const char* const limit = text.data() + text.size();
  const char* line = text.data();
  // Counted and kept here, then added at the end: the stores of entries
  // through a char pointer would otherwise reload them every time.
  int entries = 0;
  int capped = 0;
  int notNumbers = 0;
  const QuickLineKernel kernel = QuickLineKernelFor(kernel_);
  const uint32_t zoneNet = DuplicateCheck::ZoneNet(list.zone, list.net);
  // The first entry starts a stretch of its own unless it goes on with the last.
  long lastNode = duplicates_.LastNode(zoneNet, list.index);
  LineCut cut;
  for (; kernel.cutLine(line, limit, cut); line += cut.end + 2, ++lines) {
    if (cut.end == 0 || line[0] == ';') continue;
    long node = 0;
    long speed = 0;
    if (!OrdinaryNumbers(line, cut, kernel.wholeWords, node, speed)) break;
    if (speed < 0) {
      ++notNumbers;
      speed = 0;
    } else if (speed > kLargestNumber) {
      ++capped;
      speed = kLargestNumber;
    }
    const auto field = [&](size_t index) {
      return std::string_view(line + cut.comma[index - 1] + 1,
                              cut.comma[index] - cut.comma[index - 1] - 1);
    };
    const EntryFields fields = {.zone = static_cast<int16_t>(list.zone),
                                .net = static_cast<int16_t>(list.net),
                                .node = static_cast<int16_t>(node),
                                .name = field(2),
                                .location = field(3),
                                .phone = field(5),
                                .baud = static_cast<int16_t>(speed)};
    char* const entry = NewEntry();
    if (kernel.putEntry(entry, fields)) [[unlikely]] {
      NoteControls(list, BlankControls(entry, fields), firstLine + lines);
    }
    duplicates_.Add(zoneNet, list.index, static_cast<uint16_t>(node), firstLine + lines,
                    node <= lastNode);
    lastNode = node;
    ++entries;
  }
  list.dataLines += entries;
  list.entries += entries;
  list.capped += capped;
  list.notNumbers += notNumbers;
  if (entries > 0) list.perZone[list.zone] += entries;
  return static_cast<size_t>(line - text.data());
}

// One line of a list: a comment, a point, an entry, or a line skipped.
void Compiler::AddLine(ListPass& list, std::string_view line, size_t length, size_t lineNumber) {
  if (line.empty() || line[0] == ';') return;
  ++list.dataLines;
  if (length > kLineLimit) {
    return SkipLine(list, lineNumber,
                    "a line of " + std::to_string(length) +
                        " bytes, longer than a nodelist line can be; line skipped");
  }
  Fields fields;
  const size_t fieldCount = SplitFields(line, fields.data(), fields.size(), kernel_);
  const Keyword keyword = ParseKeyword(fields[0]);
  if (keyword == Keyword::Zone || keyword == Keyword::Region || keyword == Keyword::Host) {
    list.inPointBlock = false;
  } else if (keyword == Keyword::Boss) {
    list.inPointBlock = true;  // its points follow; the node itself is in the node list
    return;
  }
  // Point numbers are not node numbers, and an entry has no room for them.
  if (list.inPointBlock || keyword == Keyword::Point) {
    ++list.points;
    return;
  }
  if (fieldCount < fields.size()) {
    return SkipLine(list, lineNumber, "fewer than 7 fields; line skipped");
  }
  const auto number = ParseNumber(fields[1]);
  if (!number || *number > kLargestNumber) {
    // Built piece by piece: GCC 12 at -O3 sees a false overlap in "'" + string.
    std::string text = "'";
    text += fields[1];
    text += "' is not a node number; line skipped";
    return SkipLine(list, lineNumber, text);
  }
  int node = 0;
  switch (keyword) {
    case Keyword::Zone:
      list.zone = list.net = static_cast<int>(*number);
      list.zoneSeen = true;
      list.zoneLineListed = true;
      break;
    case Keyword::Region:
    case Keyword::Host:
      list.net = static_cast<int>(*number);
      // The format lists a zone's coordinator again as the region of the
      // zone's own number: one node, N:N/0 twice, and no mistake of the list.
      if (keyword == Keyword::Region && list.zoneLineListed && list.net == list.zone) {
        ++list.regionsAtZone;
        list.zoneLineListed = false;
        return AddEntry(list, fields, 0, lineNumber, false);
      }
      list.zoneLineListed = false;
      break;
    case Keyword::Unknown:
      Warn(list, lineNumber, "unknown keyword '" + std::string(fields[0]) + "'; read as a node");
      node = static_cast<int>(*number);
      break;
    default:
      node = static_cast<int>(*number);
      break;
  }
  AddEntry(list, fields, node, lineNumber);
}

// A data line that makes no entry, with a warning that says why.
void Compiler::SkipLine(ListPass& list, size_t lineNumber, const std::string& why) {
  Warn(list, lineNumber, why);
  ++list.skipped;
  ++list.badLines;
}

void Compiler::AddEntry(ListPass& list, const Fields& fields, int node, size_t lineNumber,
                        bool checked) {
  if (!list.zoneSeen && list.entries == 0) {
    Warn(list, lineNumber, "no Zone line before the first entry; zone 0 used (-z ZONE sets one)");
  }
  long speed = 0;
  if (const auto stated = ParseNumber(fields[6])) {
    speed = *stated;
    if (speed > kLargestNumber) {
      ++list.capped;  // 33600 and faster do not fit the stored 16 bits
      speed = kLargestNumber;
    }
  } else {
    ++list.notNumbers;
  }
  char* const entry = NewEntry();
  const EntryFields stored = {.zone = static_cast<int16_t>(list.zone),
                              .net = static_cast<int16_t>(list.net),
                              .node = static_cast<int16_t>(node),
                              .name = fields[2],
                              .location = fields[3],
                              .phone = fields[5],
                              .baud = static_cast<int16_t>(speed)};
  EncodeEntry(stored, entry);
  SpacesForUnderscores(entry);
  if (HasControls(kernel_, entry, stored)) {
    NoteControls(list, BlankControls(entry, stored), lineNumber);
  }
  if (checked) {
    duplicates_.Add(DuplicateCheck::ZoneNet(list.zone, list.net), list.index,
                    static_cast<uint16_t>(node), lineNumber);
  }
  ++list.entries;
  ++list.perZone[list.zone];
}

void Compiler::NoteControls(ListPass& list, int blanked, size_t line) {
  if (blanked == 0) return;
  if (list.controls == 0) list.firstControlLine = line;
  list.controls += blanked;
}

void Compiler::Warn(ListPass& list, size_t line, const std::string& text) {
  ++warnings_;
  if (list.shownWarnings >= kShownWarnings) {
    ++list.hiddenWarnings;
    return;
  }
  ++list.shownWarnings;
  messages_.push_back(Place(list.name, line) + ": warning: " + text);
}

bool Compiler::Refuse(ListPass& list, const std::string& reason) {
  DropEntriesFrom(list.dataStart);
  duplicates_.DropFrom(list.placesStart);
  messages_.push_back(std::string(list.name) + ": error: " + reason);
  return false;
}

}  // namespace nodelist
