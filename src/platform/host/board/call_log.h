// The sysop's log of calls: a line when a call starts and one when it ends,
// and each line the door tells the sysop on standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::host {

class CallLog {
 public:
  // An empty path keeps no log.
  explicit CallLog(std::string path) : path_(std::move(path)) {}
  ~CallLog();
  CallLog(const CallLog&) = delete;
  CallLog& operator=(const CallLog&) = delete;

  // Keeps the notes from now until CallStarted, which writes them after its
  // own line: a call's lines begin with whose call it is.
  void HoldNotes() { holding_ = true; }

  // `confinement` says how the door is confined, or why not.
  void CallStarted(std::string_view node, std::string_view caller, std::string_view line,
                   std::string_view confinement);
  void CallEnded(std::string_view node, std::string_view reason);
  // A line as told on standard error, without "pathmere:" and the node.
  void Note(std::string_view node, std::string_view text);

 private:
  void Append(std::string_view node, const std::string& text);
  void WriteHeld(std::string_view node);
  void Write(const std::string& stamp, std::string_view node, const std::string& text);

  std::string path_;
  // Opened at the first line and kept: the confined door opens no file for
  // writing.
  int descriptor_ = -1;
  bool warned_ = false;
  bool holding_ = false;
  struct Held {
    std::string stamp, node, text;
  };
  std::vector<Held> held_;
};

}  // namespace platform::host
