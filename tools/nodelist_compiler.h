// Turns nodelists in the weekly text format (zone:net/node addresses) into
// the door's data file, QNL_DAT.BBS: one 125-byte entry per node.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nodelist/entry.h"
#include "nodelist_input.h"
#include "nodelist_text.h"

namespace nodelist {

class Compiler {
 public:
  // Keeps the entries in memory, as data(), unless WriteTo is called.
  Compiler() = default;
  // Writes the entries to `descriptor` (a new, empty file) as they are made,
  // holding only a few in memory. Called before the first list.
  void WriteTo(int descriptor);

  // Adds one list, read from `source` to its end (its text, already taken out
  // of an archive). `name` is for messages. `startZone` is the zone of the
  // entries before the list's first Zone line (0: none, and a warning).
  // False when the list is unusable or cannot be read; nothing of it is added
  // then, and the messages say why.
  bool AddList(std::string_view name, ByteSource& source, int startZone = 0);
  // The same for a list held in memory.
  bool AddList(std::string_view name, std::string_view text, int startZone = 0);
  // Warns of every node address listed more than once, once per address.
  // Called after the last list.
  void CheckDuplicates();
  // Writes the entries still held to the output. False when a write failed:
  // `outputError` is the errno.
  bool Finish();

  size_t entryCount() const { return (written_ + pending_.size()) / kEntrySize; }
  // The entries, when they are kept in memory.
  const std::string& data() const { return pending_; }
  int outputError() const { return outputError_; }
  const std::map<int, int>& entriesPerZone() const { return entriesPerZone_; }
  int linesSkipped() const { return linesSkipped_; }
  int pointsSkipped() const { return pointsSkipped_; }
  int speedsCapped() const { return speedsCapped_; }
  int speedsNotNumbers() const { return speedsNotNumbers_; }
  // Warnings and errors, as "FILE:LINE: warning: text" or "FILE: error: text";
  // past a few per list, only how many more there were.
  const std::vector<std::string>& messages() const { return messages_; }
  int warningCount() const { return warnings_; }

 private:
  struct ListPass;
  // The first seven fields of a line; the flags after them are not kept.
  using Fields = std::array<std::string_view, 7>;
  // Where an entry came from, for the warning about an address listed twice.
  struct Origin {
    uint64_t address;
    uint32_t list;
    uint32_t line;
  };

  void AddLine(ListPass& list, std::string_view line, size_t length, size_t lineNumber);
  void AddEntry(ListPass& list, const Fields& fields, int node, size_t lineNumber);
  void CheckCrc(ListPass& list, long stated, uint16_t actual);
  bool Conclude(ListPass& list);
  void Warn(ListPass& list, size_t line, const std::string& text);
  bool Refuse(ListPass& list, const std::string& reason);
  static void SortByAddress(std::vector<Origin>& places);
  void Flush();
  void DropEntriesFrom(size_t dataSize);

  int output_ = -1;
  int outputError_ = 0;
  size_t written_ = 0;  // bytes of entries handed to the output
  size_t startedToDisk_ = 0;
  std::string pending_;  // entries not yet written, or all of them in memory
  std::map<int, int> entriesPerZone_;
  int linesSkipped_ = 0;
  int pointsSkipped_ = 0;
  int speedsCapped_ = 0;
  int speedsNotNumbers_ = 0;
  int warnings_ = 0;
  std::vector<std::string> messages_;
  std::vector<std::string> listNames_;
  std::vector<Origin> places_;
};

// Writes `data` to a temporary file beside `path` and renames it into place,
// keeping the mode, owner and group of the file it replaces where it may.
bool WriteReplacing(const std::string& path, std::string_view data, std::string& error);

// The command: pathmere-nodelist [-q] [-o FILE] [-z ZONE] LIST...
//              pathmere-nodelist apply [-q] OLDLIST DIFF... -o NEWLIST
int Main(int argc, char** argv);

}  // namespace nodelist
