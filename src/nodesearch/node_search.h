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

// The result table: a blank, then each column cut and padded to its width,
// two blanks between location and phone. Of a name, 19 characters show and
// a blank follows them.
inline constexpr size_t kAddressWidth = 13;
inline constexpr size_t kNameShown = 19;
inline constexpr size_t kNameWidth = 20;
inline constexpr size_t kLocationWidth = 17;
inline constexpr size_t kPhoneWidth = 20;
inline constexpr size_t kBaudWidth = 6;
// The rule under the header when there is no colour.
inline constexpr size_t kRuleWidth = 80;
// Nineteen result lines fit under the header; the line that would be the
// twentieth asks "More" first and starts the next page.
inline constexpr int32_t kLinesPerPage = 19;
// Where "*** NOTHING FOUND ***" starts on its line.
inline constexpr size_t kNothingFoundIndent = 28;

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
  // The dialogue for each kind of value.
  SearchState ReadNodeAddress();
  SearchState ReadBaud();
  SearchState ReadText();
  // A refusal of what the caller typed: the message (none when empty), and
  // the search ends.
  SearchState RefuseValue(const std::string& message);
  // Lists a matching entry; false when the caller answers "More" with no.
  bool ListMatch(const uint8_t* entry, const SearchRequest& request);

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
