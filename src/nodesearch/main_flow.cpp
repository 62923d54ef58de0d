// The main routine: one search after the other, as a state machine.
#include <algorithm>

#include "nodesearch/node_search.h"

namespace nodesearch {

namespace {

const std::string kCsi = "\x1b[";

std::string LittleEndian(int16_t value) {
  const auto bits = static_cast<uint16_t>(value);
  return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

// What the caller may type: five digits, so that every number the table
// shows can be typed (zone 1337, node 10102); at most 20 characters of text,
// and at least 3.
constexpr int16_t kNumberDigits = 5;
constexpr int16_t kTextLength = 20;
constexpr size_t kShortestText = 3;
// The fastest speed the data file holds: 16 bits, signed.
constexpr int32_t kFastestBaud = 32767;

int16_t TypedNumber(const std::string& text) {
  return static_cast<int16_t>(static_cast<uint32_t>(doorkit::NumericValue(text)) & 0xFFFF);
}

}  // namespace

NodeSearch::NodeSearch(doorkit::Door& door) : door_(door), reader_(door.pc()) {}

void NodeSearch::SetColour(bool useColour) {
  useColour_ = useColour;
  if (!useColour) {
    colours_ = Colours{};
    return;
  }
  colours_.header = kCsi + "37;44m";
  colours_.bright = kCsi + "0;1m";
  colours_.green = kCsi + "32m";
  colours_.yellow = kCsi + "33m";
  colours_.red = kCsi + "31m";
  colours_.cyan = kCsi + "36m";
  colours_.magenta = kCsi + "35m";
  colours_.white = kCsi + "37m";
}

void NodeSearch::RunNodeSearch() {
  blockBuffer_.assign(kBlockSize, 0);
  door_.DoorStart();
  door_.SetBell(1);
  door_.SetIdleLimit(2);
  std::string graphics;
  door_.GetDoorInfo(doorkit::kGraphicsLine, graphics);
  useColour_ = graphics == "1";
  if (!door_.FileExists(kDataFileName)) {
    door_.SendLine("FATAL ERROR: " + std::string(kDataFileName) + " NOT FOUND.");
    door_.DoorExit();
  }
  SearchState state = SearchState::Banner;
  for (;;) {
    switch (state) {
      case SearchState::Start:
      case SearchState::Banner:
        ShowBanner();
        state = SearchState::FieldMenu;
        break;
      case SearchState::FieldMenu:
        state = AskSearchField();
        break;
      case SearchState::ValueEntry:
        state = ReadSearchValue();
        break;
      case SearchState::Scan:
        ScanNodelist(request_);
        state = SearchState::SearchEnd;
        break;
      case SearchState::SearchEnd:
        FinishSearch(state);
        break;
      case SearchState::Goodbye:
        SayGoodbye();
    }
  }
}

void NodeSearch::ShowBanner() {
  reader_.Open();
  entryCount_ = reader_.entryCount();
  lineCount_ = 0;
  resultCount_ = 0;
  SetColour(useColour_);
  const Colours& c = colours_;
  door_.ClearScreen();
  door_.SendLine(c.bright + c.yellow + "Corbelle Pathmere V2.25, " + c.cyan + "[Lintavo V1.1]");
  door_.Prompt(kNewline + c.magenta + "Searches NODES using a fast high performance algorithm." +
                   kNewline + "While searching, Press [S] to stop search." + kNewline + kNewline +
                   c.magenta + "File contains " + c.yellow + NumberText(entryCount_) + c.magenta +
                   " entries.",
               "", doorkit::kPromptStoppable);
}

SearchState NodeSearch::AskSearchField() {
  const Colours& c = colours_;
  const std::string answer =
      door_.Prompt(kNewline + kNewline + c.cyan + "Choose a search FIELD: " + c.green + kNewline +
                       kNewline + "[" + c.yellow + "N" + c.green + "]ame, " + "[" + c.yellow + "L" +
                       c.green + "]ocation, " + "[" + c.yellow + "P" + c.green + "]hone, " + "N[" +
                       c.yellow + "o" + c.green + "]de, " + "[" + c.yellow + "B" + c.green +
                       "]aud, [" + c.yellow + "Enter" + c.green + "] to Quit:",
                   "NLPOB\r", doorkit::kPromptWaiting);
  const std::string keys = "NLPOB";
  const size_t index = keys.find(answer);
  if (answer.size() != 1 || index == std::string::npos) {
    door_.SendLine("");
    resultCount_ = kNoSearch;
    return SearchState::SearchEnd;
  }
  request_.field = static_cast<SearchField>(index + 1);
  door_.SendLine(c.yellow + " " + std::string(FieldWord(request_.field)));
  return SearchState::ValueEntry;
}

SearchState NodeSearch::ReadSearchValue() {
  switch (request_.field) {
    case SearchField::Node:
      return ReadNodeAddress();
    case SearchField::Baud:
      return ReadBaud();
    default:
      return ReadText();
  }
}

SearchState NodeSearch::ReadNodeAddress() {
  const Colours& c = colours_;
  request_.foldCase = false;
  door_.Prompt(kNewline + c.red + "To search by NODE, you must specify ZONE, NET and NODE." +
                   kNewline + kNewline + c.magenta +
                   "Example: To search NODE 1:240/507,  ZONE=1  NET=240  NODE=507",
               "", doorkit::kPromptStoppable);
  const std::string zone =
      door_.LineInput(kNewline + kNewline + c.cyan + "Enter ZONE : " + c.yellow, -kNumberDigits);
  const std::string net = door_.LineInput(c.cyan + "Enter NET  : " + c.yellow, -kNumberDigits);
  const std::string node = door_.LineInput(c.cyan + "Enter NODE : " + c.yellow, -kNumberDigits);
  request_.value = LittleEndian(TypedNumber(zone)) + LittleEndian(TypedNumber(net)) +
                   LittleEndian(TypedNumber(node));
  if (request_.value == std::string(kAddressBytes, '\0')) {
    return RefuseValue(kNewline + c.red + "Error: Illegal NODE format.");
  }
  return SearchState::Scan;
}

SearchState NodeSearch::ReadBaud() {
  const Colours& c = colours_;
  request_.foldCase = false;
  const std::string baud = door_.LineInput(
      kNewline + c.cyan + "Enter BAUD rate to search : " + c.yellow, -kNumberDigits);
  // The data file holds speeds above 32767 as 32767, so 33600 finds them.
  const int16_t rate = static_cast<int16_t>(std::min(doorkit::NumericValue(baud), kFastestBaud));
  if (rate == 0) return RefuseValue(kNewline + c.red + "Error: Illegal BAUD rate format.");
  request_.value = LittleEndian(rate);
  return SearchState::Scan;
}

SearchState NodeSearch::ReadText() {
  const Colours& c = colours_;
  request_.foldCase = true;
  const std::string word(FieldWord(request_.field));
  std::string text = door_.LineInput(
      kNewline + c.cyan + "Enter " + word + " string to search or [Enter] to Abort." +
          " Minimum 3 characters." + c.green + kNewline + "> " + c.yellow,
      -kTextLength);
  doorkit::UpperCase(text);
  door_.SendText(c.red);
  if (text.empty()) return RefuseValue("");
  if (text.size() < kShortestText) {
    return RefuseValue(kNewline + "Error: String length must be 3 characters or more.");
  }
  request_.value = text;
  return SearchState::Scan;
}

SearchState NodeSearch::RefuseValue(const std::string& message) {
  if (!message.empty()) door_.SendLine(message);
  resultCount_ = kNoSearch;
  return SearchState::SearchEnd;
}

void NodeSearch::FinishSearch(SearchState& next) {
  const Colours& c = colours_;
  if (resultCount_ == 0) {
    door_.SendLine(c.red + std::string(kNothingFoundIndent, ' ') + "*** NOTHING FOUND ***");
  }
  if (resultCount_ == kStoppedByCaller) {
    door_.PurgeOutput();
    door_.SendLine(kNewline + kNewline + c.red + "*** Search stopped by user. ***");
  }
  const std::string answer =
      door_.Prompt(kNewline + c.white + "Press [Enter] to Continue, [Q] to Quit. ", "\rQ",
                   doorkit::kPromptWaiting);
  door_.SendText(answer);
  if (answer == "Q") {
    next = SearchState::Goodbye;
    return;
  }
  reader_.Close();
  next = SearchState::Banner;
}

void NodeSearch::SayGoodbye() {
  const Colours& c = colours_;
  std::string first;
  std::string board;
  door_.GetDoorInfo(doorkit::kCallerFirstName, first);
  door_.GetDoorInfo(doorkit::kBoardName, board);
  door_.ClearScreen();
  door_.SendLine(c.cyan + "Thanks " + first + " for using Pathmere." + kNewline);
  door_.SendLine(c.green + "Returning to " + board + "...");
  door_.SendText(kNewline);
  door_.DoorExit();
}

}  // namespace nodesearch
