// The nodelist data file QNL_DAT.BBS: 125-byte entries read in blocks of 150.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc.h"

namespace nodesearch {

inline constexpr size_t kEntrySize = 125;
inline constexpr size_t kBlockEntries = 150;
inline constexpr size_t kBlockSize = kEntrySize * kBlockEntries;  // 18,750 bytes
inline constexpr std::string_view kDataFileName = "QNL_DAT.BBS";

// Where the fields lie within an entry.
inline constexpr size_t kZoneOffset = 1;
inline constexpr size_t kNetOffset = 3;
inline constexpr size_t kNodeOffset = 5;
inline constexpr size_t kNameOffset = 8;
inline constexpr size_t kNameLength = 20;
inline constexpr size_t kLocationOffset = 29;
inline constexpr size_t kLocationLength = 40;
inline constexpr size_t kPhoneOffset = 70;
inline constexpr size_t kPhoneLength = 40;
inline constexpr size_t kBaudOffset = 121;

struct NodeRecord {
  int16_t zone = 0;
  int16_t net = 0;
  int16_t node = 0;
  int16_t baud = 0;
  std::string name;      // 20 bytes as stored
  std::string location;  // 40 bytes as stored
  std::string phone;     // 40 bytes as stored
};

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
};

// Reads one entry's fields; numbers are signed 16-bit, low byte first.
NodeRecord DecodeEntry(const uint8_t* entry);
// Shows NUL bytes as spaces; changes the text in place and returns it.
std::string& CleanText(std::string& text);
// Decimal digits, a minus sign when negative, no blank.
std::string NumberText(int32_t number);

}  // namespace nodesearch
