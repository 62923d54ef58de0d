#include "nodelist_compiler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <utility>

#include "replacing_file.h"

namespace nodelist {

namespace {

constexpr int kShownWarnings = 20;                    // a list's further warnings are counted
constexpr size_t kWrittenAtOnce = 1024 * kEntrySize;  // entries held before they are written
constexpr size_t kStartedAtOnce = 8u << 20;           // bytes written before they go to disk
constexpr size_t kRadixSortFrom = 65536;              // entries

std::string Place(std::string_view name, size_t line) {
  return std::string(name) + ":" + std::to_string(line);
}

uint64_t Address(int zone, int net, int node) {
  return (uint64_t{static_cast<uint16_t>(zone)} << 32) |
         (uint64_t{static_cast<uint16_t>(net)} << 16) | static_cast<uint16_t>(node);
}

std::string AddressText(uint64_t address) {
  return std::to_string((address >> 32) & 0xFFFF) + ":" + std::to_string((address >> 16) & 0xFFFF) +
         "/" + std::to_string(address & 0xFFFF);
}

// Lists write blanks as underscores. The text areas of an entry and the
// unused bytes between them and after the last (NUL) make one run of 112
// bytes clear of the numbers, where a '_' can only be text: a fixed loop the
// compiler turns into seven vector steps. Done for many entries at once,
// well after they were made: loads right behind the many small stores of an
// entry's making wait for them, and took as long as the rest of its making.
constexpr size_t kTextRun = 112;
static_assert(kNameOffset > kNodeOffset + 1 && kNameOffset + kTextRun <= kBaudOffset &&
              kPhoneOffset + kPhoneLength <= kNameOffset + kTextRun);

void SpacesForUnderscores(char* entries, size_t count) {
  for (char* entry = entries; entry < entries + count * kEntrySize; entry += kEntrySize) {
    char* const text = entry + kNameOffset;
    for (size_t i = 0; i < kTextRun; ++i) text[i] = text[i] == '_' ? ' ' : text[i];
  }
}

}  // namespace

// One list while it is read.
struct Compiler::ListPass {
  std::string_view name;
  uint32_t index = 0;
  size_t dataStart = 0;
  size_t placesStart = 0;
  size_t messagesStart = 0;
  int zone = 0;
  int net = 0;
  bool zoneSeen = false;
  bool inPointBlock = false;  // after a Boss line: the lines are that node's points
  int dataLines = 0;
  int badLines = 0;
  int entries = 0;
  int points = 0;
  int skipped = 0;
  int capped = 0;
  int notNumbers = 0;
  int shownWarnings = 0;
  int hiddenWarnings = 0;
  std::map<int, int> perZone;
};

void Compiler::WriteTo(int descriptor) {
  output_ = descriptor;
  pending_.reserve(kWrittenAtOnce + kEntrySize);
}

bool Compiler::AddList(std::string_view name, std::string_view text, int startZone) {
  TextSource source(text);
  return AddList(name, source, startZone);
}

bool Compiler::AddList(std::string_view name, ByteSource& source, int startZone) {
  ListPass list;
  list.name = name;
  list.index = static_cast<uint32_t>(listNames_.size());
  listNames_.emplace_back(name);
  list.dataStart = written_ + pending_.size();
  list.placesStart = places_.size();
  list.messagesStart = messages_.size();
  list.zone = list.net = startZone;
  list.zoneSeen = startZone != 0;

  LineReader lines(source);
  if (!lines.Start()) return Refuse(list, source.failure());
  // Judged by its start, before any line is taken from it.
  const std::string_view start = lines.start();
  if (start.empty()) return Refuse(list, "empty, not a nodelist");
  if (LooksBinary(start)) return Refuse(list, "not a nodelist (binary data)");
  if (LooksLikeNodediff(start)) {
    return Refuse(list,
                  "a nodediff, not a nodelist: apply it to the list it was made from, "
                  "then compile the new list (pathmere-nodelist apply OLDLIST " +
                      std::string(name) + " -o NEWLIST)");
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
  while (lines.Next(line, length)) AddLine(list, line, length, lines.lineNumber());
  if (lines.failed()) return Refuse(list, source.failure());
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
  return true;
}

// One line of a list: a comment, a point, an entry, or a line skipped.
void Compiler::AddLine(ListPass& list, std::string_view line, size_t length, size_t lineNumber) {
  if (line.empty() || line[0] == ';') return;
  ++list.dataLines;
  if (length > kLineLimit) {
    Warn(list, lineNumber,
         "a line of " + std::to_string(length) +
             " bytes, longer than a nodelist line can be; line skipped");
    ++list.skipped;
    ++list.badLines;
    return;
  }
  Fields fields;
  const size_t fieldCount = SplitFields(line, fields.data(), fields.size());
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
    Warn(list, lineNumber, "fewer than 7 fields; line skipped");
    ++list.skipped;
    ++list.badLines;
    return;
  }
  const auto number = ParseNumber(fields[1]);
  if (!number || *number > 32767) {
    Warn(list, lineNumber, "'" + std::string(fields[1]) + "' is not a node number; line skipped");
    ++list.skipped;
    ++list.badLines;
    return;
  }
  int node = 0;
  switch (keyword) {
    case Keyword::Zone:
      list.zone = list.net = static_cast<int>(*number);
      list.zoneSeen = true;
      break;
    case Keyword::Region:
    case Keyword::Host:
      list.net = static_cast<int>(*number);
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

void Compiler::AddEntry(ListPass& list, const Fields& fields, int node, size_t lineNumber) {
  if (!list.zoneSeen && list.entries == 0) {
    Warn(list, lineNumber, "no Zone line before the first entry; zone 0 used (-z ZONE sets one)");
  }
  long speed = 0;
  if (const auto stated = ParseNumber(fields[6])) {
    speed = *stated;
    if (speed > 32767) {
      ++list.capped;  // 33600 and faster do not fit the stored 16 bits
      speed = 32767;
    }
  } else {
    ++list.notNumbers;
  }
  const size_t at = pending_.size();
  pending_.resize(at + kEntrySize);
  char* entry = pending_.data() + at;
  EncodeEntry({.zone = static_cast<int16_t>(list.zone),
               .net = static_cast<int16_t>(list.net),
               .node = static_cast<int16_t>(node),
               .name = fields[2],
               .location = fields[3],
               .phone = fields[5],
               .baud = static_cast<int16_t>(speed)},
              entry);
  if (output_ < 0) SpacesForUnderscores(entry, 1);  // kept in memory: done at once
  places_.push_back(
      {Address(list.zone, list.net, node), list.index, static_cast<uint32_t>(lineNumber)});
  ++list.entries;
  ++list.perZone[list.zone];
  if (output_ >= 0 && pending_.size() >= kWrittenAtOnce) Flush();
}

// Hands the entries held to the output; after a failed write they are dropped.
void Compiler::Flush() {
  if (output_ < 0) return;
  SpacesForUnderscores(pending_.data(), pending_.size() / kEntrySize);
  for (size_t done = 0; outputError_ == 0 && done < pending_.size();) {
    const ssize_t n = write(output_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) outputError_ = errno;
    if (n == 0) outputError_ = EIO;
    if (n > 0) done += static_cast<size_t>(n);
  }
  written_ += pending_.size();
  pending_.clear();
#if defined(SYNC_FILE_RANGE_WRITE)
  // The file goes to disk while the rest is made, not all in the final
  // fsync; a hint only, so a failure means nothing.
  if (written_ >= startedToDisk_ + kStartedAtOnce) {
    sync_file_range(output_, static_cast<off_t>(startedToDisk_),
                    static_cast<off_t>(written_ - startedToDisk_), SYNC_FILE_RANGE_WRITE);
    startedToDisk_ = written_;
  }
#endif
}

// Takes back the entries from `dataSize` bytes on, those of a refused list.
void Compiler::DropEntriesFrom(size_t dataSize) {
  if (dataSize >= written_) {
    pending_.resize(dataSize - written_);
    return;
  }
  pending_.clear();
  written_ = dataSize;
  startedToDisk_ = std::min(startedToDisk_, dataSize);
  const auto size = static_cast<off_t>(dataSize);
  if (outputError_ == 0 && (ftruncate(output_, size) != 0 || lseek(output_, size, SEEK_SET) < 0)) {
    outputError_ = errno;
  }
}

bool Compiler::Finish() {
  Flush();
  return outputError_ == 0;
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
  places_.resize(list.placesStart);
  messages_.push_back(std::string(list.name) + ": error: " + reason);
  return false;
}

// Sorts the places by address, equal addresses in the order they had (that
// of the lists and their lines): a radix sort, one pass for each 16 bits of
// the address, far quicker than comparisons on a million entries; a small
// list is not worth its tables.
void Compiler::SortByAddress(std::vector<Origin>& places) {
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

void Compiler::CheckDuplicates() {
  SortByAddress(places_);
  struct Repeat {
    Origin first;
    Origin second;
    size_t times;
  };
  std::vector<Repeat> repeats;
  for (size_t i = 0; i < places_.size();) {
    size_t end = i + 1;
    while (end < places_.size() && places_[end].address == places_[i].address) ++end;
    if (end - i > 1) repeats.push_back({places_[i], places_[i + 1], end - i});
    i = end;
  }
  places_.clear();
  // In the order of the lists, where the sysop would look for them.
  std::sort(repeats.begin(), repeats.end(), [](const Repeat& a, const Repeat& b) {
    return std::tie(a.second.list, a.second.line) < std::tie(b.second.list, b.second.line);
  });
  for (size_t i = 0; i < repeats.size() && i < kShownWarnings; ++i) {
    const Repeat& repeat = repeats[i];
    const std::string& firstName = listNames_[repeat.first.list];
    const std::string& secondName = listNames_[repeat.second.list];
    std::string text = Place(secondName, repeat.second.line) +
                       ": warning: " + AddressText(repeat.first.address) +
                       " is listed already, at " + Place(firstName, repeat.first.line);
    if (repeat.first.list != repeat.second.list && firstName == secondName) {
      text += " (the list is given twice)";
    }
    if (repeat.times > 2) text += " (" + std::to_string(repeat.times) + " times in all)";
    messages_.push_back(std::move(text));
  }
  if (repeats.size() > kShownWarnings) {
    messages_.push_back(std::to_string(repeats.size() - kShownWarnings) +
                        " more node addresses listed more than once");
  }
  warnings_ += static_cast<int>(repeats.size());
}

bool WriteReplacing(const std::string& path, std::string_view data, std::string& error) {
  ReplacingFile file;
  if (!file.Open(path, error)) return false;
  if (!file.Write(data)) {
    error = file.WriteFailure(errno);
    return false;
  }
  return file.Commit(error);
}

}  // namespace nodelist
