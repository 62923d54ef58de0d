// The search application: the dialogue, the scan and the result listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "doorkit/door.h"
#include "nodesearch/nodelist_file.h"

namespace nodesearch {

enum class SearchState { Start, Banner, FieldMenu, ValueEntry, Scan, SearchEnd, Goodbye };

// The colour strings; all empty when the caller has no colour.
struct Colours {
  std::string header, bright, green, yellow, red, cyan, magenta, white;
};

// The application's line end, LF then CR, as the kit's.
inline const std::string kNewline = "\n\r";

// resultCount values that are not a number of lines.
inline constexpr int32_t kStoppedByCaller = -1;
inline constexpr int32_t kNoSearch = -2;

// The field test of a candidate's entry: the text area contains the value,
// or the number bytes equal it.
bool FieldMatches(const uint8_t* entry, const SearchRequest& request);

class NodeSearch {
 public:
  explicit NodeSearch(doorkit::Door& door);

  // The program's main routine; ends through DoorExit.
  [[noreturn]] void RunNodeSearch();

  // The states' steps.
  void ShowBanner();
  SearchState AskSearchField();
  SearchState ReadSearchValue();
  void FinishSearch(SearchState& next);
  [[noreturn]] void SayGoodbye();

  // The scan and listing.
  void ScanNodelist(const SearchRequest& request);
  void ShowResultHeader();
  std::string FormatResultLine(const NodeRecord& record) const;
  bool AskMore();

  int32_t resultCount() const { return resultCount_; }
  void SetColour(bool useColour);
  const Colours& colours() const { return colours_; }

 private:
  doorkit::Door& door_;
  NodelistReader reader_;
  std::vector<uint8_t> blockBuffer_;
  bool useColour_ = false;
  Colours colours_;
  SearchRequest request_;
  // Counted in 32 bits: a full nodelist can list more than 32,767 lines.
  int32_t resultCount_ = 0;
  int32_t lineCount_ = 0;
  size_t searchPos_ = 0;
  int32_t entryCount_ = 0;
};

}  // namespace nodesearch
