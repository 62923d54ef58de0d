// The weekly update's decisions, made on texts in memory: the newest list
// that the kept list and what came in can reach, and what becomes of each
// file that came in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nodelist_compiler/update_inbound.h"

namespace nodelist {

// What becomes of a file of the inbound folder.
enum class FileFate {
  Left,        // stays where it is: no list, one that could not be used, or one still to come
  Used,        // the newest list came from it
  PassedOver,  // it holds only what the newest list is past
};

struct UpdatePlan {
  // The newest list reached, as text; empty when there is no usable list.
  std::string list;
  // Its name for messages: the kept list's, a file's, or "the list that DIFF makes".
  std::string listName;
  bool listIsKept = false;      // the kept list as it is, nothing applied
  std::vector<FileFate> fates;  // one for each of Inbound::files
  // For the sysop, a line each: files that could not be used and why.
  std::vector<std::string> problems;
  // "have day 239 (CRC 46538); need ..." when what came in shows a newer
  // list that could not be reached; empty otherwise.
  std::string need;
  // What was used and passed over, a line each (for --verbose).
  std::vector<std::string> steps;
};

// Decides from the kept list's text (`kept`, null when there is none) and
// what came in. A list's base is the newest full list of the kept list's
// network; every nodediff that chains from it by first line is applied, in
// chain order.
UpdatePlan PlanUpdate(const std::string* kept, const std::string& keptName, const Inbound& inbound);

// How a list is named to the sysop, from its first line: "day 239 (CRC 46538)".
std::string DescribeList(std::string_view firstLine);

}  // namespace nodelist
