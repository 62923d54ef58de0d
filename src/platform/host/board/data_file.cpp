/*
 * Finds the nodelist data file and says, in words for the sysop, what is wrong with it before the
 * door relies on it. DataFileEntry turns a folder and a name into a path whatever the case on
 * disk; CheckDataFile then goes from stat to file type, opening, size and content, and stops at
 * the first problem. When stat fails, the helpers walk the path to name the link, folder or file
 * that stands in the way. Nothing is written, and the descriptor opened for the look inside is
 * closed again.
 */
#include "platform/host/board/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "common/files/find_ignoring_case.h"
#include "common/text/file_kind.h"
#include "nodelist/entry.h"

namespace platform::host {

namespace {

// DOS positions are 32-bit: the door's count of a longer file fails.
constexpr int64_t kLargestFile = std::numeric_limits<int32_t>::max();
// Only the start of the file is looked at, so a large file costs one short read.
constexpr size_t kLookedAt = 4096;
constexpr std::string_view kMake = "make it with pathmere-nodelist";

// Every entry starts with a NUL byte, and numbers and padding hold many
// more; a text nodelist holds none, nor other control bytes but line ends,
// tabs and the Ctrl-Z at its end.
bool LooksLikeText(int descriptor) {
  unsigned char bytes[kLookedAt];
  ssize_t got = 0;
  do {
    got = read(descriptor, bytes, sizeof bytes);
  } while (got < 0 && errno == EINTR);
  // An empty file or a failed read does not count as text; CheckDataFile has its own message for
  // size 0.
  if (got <= 0) return false;
  for (ssize_t i = 0; i < got; ++i) {
    const unsigned char byte = bytes[i];
    // One byte outside this set settles it. Bytes from 128 up are allowed, so accented names do
    // not stop a nodelist from counting as text.
    const bool allowed =
        byte >= 32 ? byte != 127
                   : byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f' || byte == 26;
    if (!allowed) return false;
  }
  return true;
}

// The first folder on the way to `path` that the door may not enter.
std::string FolderNotEntered(const std::filesystem::path& path) {
  // Made absolute so that the folders above the current directory are tried too. An empty result
  // means no folder was found to blame.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return "";
  std::filesystem::path folder;
  for (auto part = absolute.begin(); part != absolute.end(); ++part) {
    if (std::next(part) == absolute.end()) break;  // the file itself
    // For /a/b/c this tries /, /a and /a/b in turn, so the outermost closed folder is the one
    // named.
    folder /= *part;
    // AT_EACCESS asks for the effective user, the one open() goes by; plain access() would ask for
    // the real one. Errors other than EACCES are passed over.
    if (faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES)
      return folder.string();
  }
  return "";
}

// The first part of the way to `path` that exists and is not a folder.
std::string NotAFolderOnTheWay(const std::filesystem::path& path) {
  std::filesystem::path folder;
  for (auto part = path.begin(); part != path.end(); ++part) {
    if (std::next(part) == path.end()) break;
    folder /= *part;
    struct stat status {};
    // stat follows links, so a link to a folder counts as a folder here.
    if (stat(folder.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) return folder.string();
  }
  return "";
}

// Why `path` cannot be looked at, from stat's errno.
std::string Unreachable(const std::filesystem::path& path, int error, std::string_view tail) {
  const std::string name = path.string();
  if (error == ENOENT) {
    struct stat link {};
    // stat found nothing but lstat finds a link: its target is missing, and naming the target
    // helps more than saying that a visible file is not there.
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      std::error_code readError;
      const std::filesystem::path target = std::filesystem::read_symlink(path, readError);
      return name + " is a link to " + (readError ? std::string("a file") : target.string()) +
             ", which is not there; " + std::string(tail);
    }
    return name + " is not there; " + std::string(tail);
  }
  if (error == EACCES) {
    // If no folder turns out to be closed, control falls through to the system's own error text at
    // the end.
    if (const std::string folder = FolderNotEntered(path); !folder.empty())
      return name + " cannot be reached: the door may not enter the folder " + folder +
             " (permission denied)";
  }
  if (error == ENOTDIR) {
    if (const std::string file = NotAFolderOnTheWay(path); !file.empty())
      return name + " is not there: " + file + " is not a folder";
  }
  return "cannot reach " + name + ": " + std::strerror(error);
}

}  // namespace

// Any kind of entry matches, so a folder with the data file's name is found and CheckDataFile can
// say so. With no match the name is used as given, and the later message shows where it was
// expected.
std::filesystem::path DataFileEntry(const std::filesystem::path& directory, std::string_view name) {
  return files::FindIgnoringCase(directory, name, files::EntryKind::Any)
      .value_or(directory / std::string(name));
}

// The first value of the result is false when there is no regular file that can be opened, and
// true otherwise, even when the text beside it tells of a problem with the contents. `named` says
// that the path was given with -d, which changes the advice.
DataFileCheck CheckDataFile(const std::filesystem::path& path, bool named) {
  const std::string name = path.string();
  const std::string tail = std::string(kMake) + (named ? "" : ", or name it with -d");
  struct stat status {};
  if (stat(path.c_str(), &status) != 0)
    return {false, "no data file: " + Unreachable(path, errno, tail)};
  // Must come before the open: opening a FIFO for reading would wait for a writer.
  if (!S_ISREG(status.st_mode)) {
    std::string problem =
        "no data file: " + name + " is " + text::FileKind(status.st_mode, "not a regular file");
    if (S_ISDIR(status.st_mode)) {
      problem += ", not a data file";
      if (named) problem += "; give -d the data file's own path";
    }
    return {false, problem};
  }
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0)
    return {false, "no data file: cannot read " + name + ": " + std::strerror(errno)};
  const bool text = LooksLikeText(descriptor);
  close(descriptor);
  const int64_t size = status.st_size;
  const auto entry = static_cast<int64_t>(nodelist::kEntrySize);
  if (size == 0) return {true, "data file: " + name + " is empty: it holds no entries; " + tail};
  // Ahead of the tests of content, since a file over 2147483647 bytes is too long whatever it
  // holds. At 125 bytes an entry, the limit is 17179869 entries.
  if (size > kLargestFile)
    return {true, "data file: " + name + " is " + std::to_string(size) +
                      " bytes, more than the door can read (at most " +
                      std::to_string(kLargestFile) + " bytes, " +
                      std::to_string(kLargestFile / entry) +
                      " entries); the door finds 0 entries in it"};
  // Ahead of the length test, because a text nodelist would mostly fail that one too and be called
  // cut short, when it needs compiling.
  if (text)
    return {true, "data file: " + name +
                      " is not a data file made by pathmere-nodelist: it looks like a text "
                      "nodelist; compile it with pathmere-nodelist, which writes the data file " +
                      std::string(nodelist::kDataFileName)};
  // 1000 bytes make 8 entries; 1010 leave 10 bytes over and are reported. A file of fitting length
  // gets no look at its entries here.
  if (size % entry != 0)
    return {true, "data file: " + name + " is " + std::to_string(size) +
                      " bytes, not a whole number of 125-byte entries: it is not a data file "
                      "made by pathmere-nodelist, or it was cut short; make it again with "
                      "pathmere-nodelist"};
  return {true, ""};
}

}  // namespace platform::host
