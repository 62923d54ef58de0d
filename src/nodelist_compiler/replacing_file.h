// A file written beside the one it replaces and renamed into place once it
// is whole, so that readers see the old file or the new one, never a part.
// Where the file system allows, it has no name until then, so that however
// the program ends, even by SIGKILL, no part of it is left behind.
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
  // it may: unnamed, or where there are no unnamed files, named PATH.XXXXXX.
  // Refuses, changing nothing, when `path` is (or links to) anything but a
  // regular file. One at a time: while a named one is open, the signals of
  // SignalCleanup remove it.
  bool Open(const std::string& path, std::string& error);
  // Makes every temporary file named from the start, as on a file system
  // without unnamed ones (for tests).
  static void UseNamedTemporaryFiles();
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
  int NameAndRename();

  std::string path_;  // as given, for messages
  std::string target_;
  std::string temporary_;  // the named temporary file, or empty
  int descriptor_ = -1;
  int replaced_ = -1;
};

// While it lives, every signal that ends a program by default and is not
// ignored (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, ...) removes
// the open ReplacingFile's named temporary file before it ends the program
// as it would have; the handlers are set only once such a file is made.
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
