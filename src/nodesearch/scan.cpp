// The block scan: one byte search over each block of 150 entries, a field
// test only where a candidate lies, and the paged result table.
#include <cstring>

#include "nodesearch/block_search.h"
#include "nodesearch/node_search.h"

namespace nodesearch {

namespace {

constexpr int kKeysPerLook = 16;

const std::string kHeaderLine =
    " Node         Name                Location           Phone               Bauds ";

std::string Fit(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

bool AreaContains(const uint8_t* entry, size_t offset, size_t length, const std::string& value) {
  const auto* begin = reinterpret_cast<const char*>(entry + offset);
  return std::string_view(begin, length).find(value) != std::string_view::npos;
}

bool AreaEquals(const uint8_t* entry, size_t offset, size_t length, const std::string& value) {
  return value.size() == length && std::memcmp(entry + offset, value.data(), length) == 0;
}

// True when the caller pressed S. A few keys at a time: a caller flooding
// keys cannot hold the scan here, and an S among them is still found within
// a few looks.
bool StopKeyPressed(doorkit::Door& door) {
  for (int keys = 0; keys < kKeysPerLook && door.KeyWaiting() != 0; ++keys) {
    std::string key = door.WaitKey();
    doorkit::UpperCase(key);
    if (key == "S") return true;
  }
  return false;
}

}  // namespace

bool FieldMatches(const uint8_t* entry, const SearchRequest& request) {
  switch (request.field) {
    case SearchField::Name:
      return AreaContains(entry, kNameOffset, kNameLength, request.value);
    case SearchField::Location:
      return AreaContains(entry, kLocationOffset, kLocationLength, request.value);
    case SearchField::Phone:
      return AreaContains(entry, kPhoneOffset, kPhoneLength, request.value);
    case SearchField::Node:
      return AreaEquals(entry, kZoneOffset, kAddressBytes, request.value);
    case SearchField::Baud:
      return AreaEquals(entry, kBaudOffset, kBaudBytes, request.value);
  }
  return false;
}

std::string NodeSearch::FormatResultLine(const NodeRecord& record) const {
  std::string address = NumberText(record.zone);
  address += ':';
  address += NumberText(record.net);
  if (record.node != 0) {
    address += '/';
    address += NumberText(record.node);
  }
  std::string name = record.name.substr(0, kNameShown) + " ";
  std::string location = record.location.substr(0, kLocationWidth);
  std::string phone = record.phone.substr(0, kPhoneWidth);
  std::string line = " " + colours_.green + Fit(address, kAddressWidth) + colours_.yellow +
                     Fit(name, kNameWidth) + colours_.red + Fit(location, kLocationWidth) + "  " +
                     colours_.cyan + Fit(phone, kPhoneWidth) + colours_.magenta +
                     Fit(NumberText(record.baud), kBaudWidth);
  return line;
}

void NodeSearch::ShowResultHeader() {
  door_.ClearScreen();
  if (useColour_) {
    door_.SendText(colours_.header);
    door_.SendLine(kHeaderLine);
    door_.SendText(kNewline + colours_.bright);
  } else {
    door_.SendLine(kHeaderLine);
    door_.SendText(std::string(kRuleWidth, '-'));
  }
}

bool NodeSearch::AskMore() {
  const std::string answer =
      door_.Prompt(kNewline + colours_.white + "More (Y/n)? ", "YN\r", doorkit::kPromptWaiting);
  door_.SendText(answer);
  return answer != "N";
}

void NodeSearch::ScanNodelist(const SearchRequest& request) {
  ShowResultHeader();
  // The search sees the block as upper-cased; only an entry that holds a
  // candidate is upper-cased for real, for its field test and its line.
  const ByteSearcher searcher(request.value, request.foldCase);
  uint8_t folded[kEntrySize];
  while (!reader_.AtEnd()) {
    const int entries = reader_.ReadNextBlock(blockBuffer_);
    const size_t blockBytes = static_cast<size_t>(entries) * kEntrySize;
    const uint8_t* const block = blockBuffer_.data();
    searchPos_ = 0;
    for (;;) {
      const size_t found = searcher.Find(block, blockBytes, searchPos_);
      // The stop key is looked for after every candidate search.
      if (StopKeyPressed(door_)) {
        resultCount_ = kStoppedByCaller;
        return;
      }
      if (found == blockBytes) break;
      const size_t entryIndex = found / kEntrySize;
      searchPos_ = (entryIndex + 1) * kEntrySize;
      const uint8_t* entry = block + entryIndex * kEntrySize;
      if (request.foldCase) {
        FoldEntries(entry, folded, kEntrySize);
        entry = folded;
      }
      if (!FieldMatches(entry, request)) continue;
      if (!ListMatch(entry, request)) {
        resultCount_ = kStoppedByCaller;
        return;
      }
      if (request.field == SearchField::Node) return;
    }
  }
}

bool NodeSearch::ListMatch(const uint8_t* entry, const SearchRequest& request) {
  NodeRecord record = DecodeEntry(entry);
  if (!request.foldCase) {
    doorkit::UpperCase(record.name);
    doorkit::UpperCase(record.location);
    doorkit::UpperCase(record.phone);
  }
  std::string line = FormatResultLine(record);
  ++resultCount_;
  ++lineCount_;
  if (lineCount_ == kLinesPerPage + 1) {
    lineCount_ = 1;
    if (!AskMore()) return false;
    ShowResultHeader();
  }
  line += kNewline;
  door_.SendText(CleanText(line));
  return true;
}

}  // namespace nodesearch
