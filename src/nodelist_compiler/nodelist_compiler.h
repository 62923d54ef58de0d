// Turns nodelists in the weekly text format (zone:net/node addresses) into
// the door's data file, QNL_DAT.BBS: one 125-byte entry per node.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/cpu/kernel.h"
#include "nodelist/entry.h"
#include "nodelist_compiler/duplicate_check.h"
#include "nodelist_compiler/nodelist_input.h"
#include "nodelist_compiler/nodelist_text.h"

namespace nodelist {

class EntryWriter;

class Compiler {
 public:
  // Keeps the entries in memory, as data(), unless WriteTo is called.
  Compiler();
  ~Compiler();
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;
  // Writes the entries to `descriptor` (a new, empty file) as they are made,
  // on a thread of its own, holding only a few megabytes in memory; meanwhile
  // the cached pages of `replaced`, the file it is to replace, are dropped.
  // Called before the first list.
  void WriteTo(int descriptor, int replaced = -1);
  // Takes every line the general way. Ordinary lines otherwise take a quick
  // path that must give the same; this is what it is checked against.
  void UseGeneralPathOnly() { quickLines_ = false; }
  // Reads and cuts lines with `kernel` instead of the fastest this CPU has,
  // when it has that one: the portable kernel, or only the vector
  // instructions that every processor of the kind has (for tests).
  void UseKernel(cpu::Kernel kernel) {
    kernel_ = cpu::KernelAvailable(kernel) ? kernel : cpu::BestKernel();
  }
  // The size of the buffer lists are read into (a small one puts line ends
  // at its edges, for tests).
  void ReadInPiecesOf(size_t bytes) { readBuffer_ = bytes; }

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
  // Writes the entries still held to the output and waits until all are
  // written. False when a write failed: `outputError` is the errno.
  bool Finish();

  size_t entryCount() const { return (written_ + filled_) / kEntrySize; }
  // The entries, when they are kept in memory.
  const std::string& data() const { return kept_; }
  int outputError() const { return outputError_; }
  const std::map<int, int>& entriesPerZone() const { return entriesPerZone_; }
  int linesSkipped() const { return linesSkipped_; }
  int pointsSkipped() const { return pointsSkipped_; }
  int speedsCapped() const { return speedsCapped_; }
  int speedsNotNumbers() const { return speedsNotNumbers_; }
  // Region lines of their zone's own number after its Zone line, which the
  // format has (both are stored; neither is warned of as a repeat).
  int regionsAtZones() const { return regionsAtZones_; }
  // Warnings and errors, as "FILE:LINE: warning: text" or "FILE: error: text";
  // past a few per list, only how many more there were.
  const std::vector<std::string>& messages() const { return messages_; }
  int warningCount() const { return warnings_; }

 private:
  struct ListPass;
  // The first seven fields of a line; the flags after them are not kept.
  using Fields = std::array<std::string_view, 7>;
  // Warnings shown for each list; the rest are counted.
  static constexpr int kShownWarnings = 20;

  bool ReadList(ListPass& list, ByteSource& source);
  size_t AddOrdinaryLines(ListPass& list, std::string_view text, size_t firstLine, size_t& lines);
  void AddLine(ListPass& list, std::string_view line, size_t length, size_t lineNumber);
  void SkipLine(ListPass& list, size_t lineNumber, const std::string& why);
  // `checked`: among the addresses checked for repeats.
  void AddEntry(ListPass& list, const Fields& fields, int node, size_t lineNumber,
                bool checked = true);
  void CheckCrc(ListPass& list, long stated, uint16_t actual);
  bool Conclude(ListPass& list);
  void Warn(ListPass& list, size_t line, const std::string& text);
  // Counts `blanked` control bytes of an entry made from line `line`.
  void NoteControls(ListPass& list, int blanked, size_t line);
  bool Refuse(ListPass& list, const std::string& reason);
  // The 125 bytes of the next entry, at the end of the output.
  char* NewEntry() {
    if (capacity_ - filled_ < kEntrySize) MakeRoom();
    char* const entry = out_ + filled_;
    filled_ += kEntrySize;
    return entry;
  }
  void MakeRoom();
  void HandOverAll();
  void DropEntriesFrom(size_t dataSize);

  bool quickLines_ = true;
  cpu::Kernel kernel_ = cpu::BestKernel();
  size_t readBuffer_ = LineReader::kBufferSize;
  int output_ = -1;
  std::unique_ptr<EntryWriter> writer_;
  int outputError_ = 0;
  // The entries not yet handed to the writer (or all of them, kept in
  // memory) are the first filled_ of the capacity_ bytes at out_.
  char* out_ = nullptr;
  size_t filled_ = 0;
  size_t capacity_ = 0;
  size_t written_ = 0;  // bytes of entries handed to the writer
  std::string kept_;    // the entries kept in memory; out_ points into it
  std::map<int, int> entriesPerZone_;
  int linesSkipped_ = 0;
  int pointsSkipped_ = 0;
  int speedsCapped_ = 0;
  int speedsNotNumbers_ = 0;
  int regionsAtZones_ = 0;
  int warnings_ = 0;
  std::vector<std::string> messages_;
  std::vector<std::string> listNames_;
  DuplicateCheck duplicates_;
};

// Writes `data` to a temporary file beside `path` and renames it into place,
// keeping the mode, owner and group of the file it replaces where it may.
bool WriteReplacing(const std::string& path, std::string_view data, std::string& error);

// The command: pathmere-nodelist [-q] [-o FILE] [-z ZONE] LIST...
//              pathmere-nodelist apply [-q] OLDLIST DIFF... -o NEWLIST
// Once its command line is read, it confines itself unless told not to or
// `mayConfine` is false (for a caller's own process that must go on as it was).
int Main(int argc, char** argv, bool mayConfine = true);

}  // namespace nodelist
