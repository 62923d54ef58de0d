// What the weekly update reads before it changes anything: the nodelists and
// nodediffs among the files of the inbound folder, judged by what they hold.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "nodelist_compiler/nodelist_input.h"

namespace nodelist {

// One nodelist or nodediff that came in: a text file, or a member of a ZIP
// archive.
struct InboundText {
  size_t file = 0;   // its file in Inbound::files
  std::string name;  // for messages: "NODEDIFF.Z46" or "NODEDIFF.Z46 (NODEDIFF.246)"
  ListKind kind = ListKind::Other;
  std::string text;
};

// A regular file of the inbound folder.
struct InboundFile {
  std::string name;  // its name in the folder
  // Why a file named as networks name their lists could not be read or
  // holds none (a damaged ZIP archive, an ARC archive); otherwise empty.
  std::string problem;
};

struct Inbound {
  std::vector<InboundFile> files;  // in the order of their names
  std::vector<InboundText> texts;
};

// Reads every regular file directly in `folder` (not those whose names begin
// with a dot, which mailers give files still coming in) and keeps the texts of
// those that hold nodelists or nodediffs. False, with `error`, when the folder
// cannot be read.
bool ReadInbound(const std::string& folder, Inbound& inbound, std::string& error);

// Whether a file name ends as networks name lists and diffs and their
// archives: three characters, the last two digits (NODELIST.246, .Z46, .d46).
bool NamedLikeList(std::string_view name);

}  // namespace nodelist
