// A file written beside the one it replaces and renamed into place once it
// is whole, so that readers see the old file or the new one, never a part.
#pragma once

#include <string>
#include <string_view>

namespace nodelist {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  // An uncommitted file is removed.
  ~ReplacingFile();

  // Makes the temporary file beside `path` (beside the file it names, when it
  // is a link), with the mode, owner and group of the file it replaces where
  // it may. One at a time: while it is open, the signals of SignalCleanup
  // remove it.
  bool Open(const std::string& path, std::string& error);
  int descriptor() const { return descriptor_; }
  // The regular file it replaces, open for reading, or -1. Its pages in the
  // cache are dropped at the rename; a writer may let them go earlier.
  int replacedDescriptor() const { return replaced_; }
  // Writes all of `data`; false with errno set when a write failed.
  bool Write(std::string_view data);
  // Puts the file in place of the old one, once it is on disk.
  bool Commit(std::string& error);
  // Removes the temporary file; the old file stays as it was.
  void Abandon();
  // "PATH: error: cannot write: REASON" for a failure with `error` (an errno).
  std::string WriteFailure(int error) const;

 private:
  std::string path_;  // as given, for messages
  std::string target_;
  std::string temporary_;
  int descriptor_ = -1;
  int replaced_ = -1;
};

// While it lives, SIGINT, SIGTERM and SIGHUP remove the open ReplacingFile's
// temporary file before they end the program as they would have, and
// SIGXFSZ is ignored, so that a file-size limit fails a write, which is
// reported and cleaned up like a full disk.
class SignalCleanup {
 public:
  SignalCleanup();
  ~SignalCleanup();
  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;
};

}  // namespace nodelist
