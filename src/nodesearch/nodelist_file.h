// The nodelist data file QNL_DAT.BBS: 125-byte entries read in blocks of 150.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nodelist/entry.h"
#include "platform/pc.h"

namespace nodesearch {

using nodelist::kEntrySize;
inline constexpr size_t kBlockEntries = 150;
inline constexpr size_t kBlockSize = kEntrySize * kBlockEntries;  // 18,750 bytes
using nodelist::kDataFileName;

using nodelist::kBaudOffset;
using nodelist::kLocationLength;
using nodelist::kLocationOffset;
using nodelist::kNameLength;
using nodelist::kNameOffset;
using nodelist::kNetOffset;
using nodelist::kNodeOffset;
using nodelist::kPhoneLength;
using nodelist::kPhoneOffset;
using nodelist::kZoneOffset;
// The number fields' bytes: zone, net and node together, and the speed.
inline constexpr size_t kAddressBytes = 6;
inline constexpr size_t kBaudBytes = 2;

using nodelist::DecodeEntry;
using nodelist::NodeRecord;

enum class SearchField : int16_t { Name = 1, Location = 2, Phone = 3, Node = 4, Baud = 5 };

// The word the dialogue shows for a field: "NAME", "LOCATION", ...
std::string_view FieldWord(SearchField field);

struct SearchRequest {
  SearchField field = SearchField::Name;
  std::string value;  // upper-case text, or the 6 or 2 bytes of the numbers
  bool foldCase = true;
};

// The open data file, read strictly forward.
class NodelistReader {
 public:
  explicit NodelistReader(platform::Pc& pc) : pc_(pc) {}
  ~NodelistReader();
  NodelistReader(const NodelistReader&) = delete;
  NodelistReader& operator=(const NodelistReader&) = delete;

  // Opens QNL_DAT.BBS; a file that cannot be opened reads as an empty one.
  void Open();
  // Whole entries in the file. Counted in 32 bits: full nodelists hold more
  // than 32,767 nodes.
  int32_t entryCount() const { return entryCount_; }
  bool AtEnd() const;
  // Reads the next block into the front of buffer (18,750 bytes); returns the
  // whole entries read, 0 to 150.
  int ReadNextBlock(std::vector<uint8_t>& buffer);
  void Close();

 private:
  platform::Pc& pc_;
  int handle_ = -1;
  int32_t entryCount_ = 0;
  int64_t length_ = 0;
  int64_t position_ = 0;
  bool failed_ = false;
  // The start of an entry that the last read ended in, kept for the next.
  size_t carried_ = 0;
  size_t carriedFrom_ = 0;
};

// Shows NUL bytes as spaces; changes the text in place and returns it.
std::string& CleanText(std::string& text);
// Decimal digits, a minus sign when negative, no blank.
std::string NumberText(int32_t number);

}  // namespace nodesearch
