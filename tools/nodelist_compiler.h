// Turns nodelists in the weekly text format (zone:net/node addresses) into
// the door's data file, QNL_DAT.BBS: one 125-byte entry per node.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nodelist {

inline constexpr size_t kEntrySize = 125;

class Compiler {
 public:
  // Adds one list (its text, already taken out of an archive). `name` is for
  // messages. False when the list is unusable; nothing of it is added then.
  bool AddList(const std::string& name, const std::string& text);

  const std::string& data() const { return data_; }
  const std::map<int, int>& entriesPerZone() const { return entriesPerZone_; }
  int linesSkipped() const { return linesSkipped_; }
  int speedsCapped() const { return speedsCapped_; }
  int speedsNotNumbers() const { return speedsNotNumbers_; }
  // Every warning and error, as "FILE:LINE: text".
  const std::vector<std::string>& messages() const { return messages_; }
  int warningCount() const { return warnings_; }

 private:
  void Warn(const std::string& name, size_t line, const std::string& text);

  std::string data_;
  std::map<int, int> entriesPerZone_;
  int linesSkipped_ = 0;
  int speedsCapped_ = 0;
  int speedsNotNumbers_ = 0;
  int warnings_ = 0;
  std::vector<std::string> messages_;
};

// The CRC-16 of a nodelist (polynomial 1021h, start 0) over `bytes`.
uint16_t NodelistCrc(const std::string& bytes);

// Reads a list from a file; a ZIP archive gives the one nodelist inside.
bool ReadList(const std::string& path, std::string& text, std::string& error);

// Writes `data` to a temporary file beside `path` and renames it into place.
bool WriteReplacing(const std::string& path, const std::string& data, std::string& error);

// The command: pathmere-nodelist [-o FILE] LIST...
int Main(int argc, char** argv);

}  // namespace nodelist
