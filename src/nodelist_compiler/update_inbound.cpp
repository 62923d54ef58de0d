/*
 * Reads the files of one folder into memory and keeps the texts that are nodelists or nodediffs,
 * judged by content and not by name. ReadInbound reads only the start of each file at first: a ZIP
 * signature hands the descriptor to ReadArchive, which judges the members in the same way, and
 * otherwise JudgeText decides whether the rest is read. Kept texts refer to their file by its
 * index in Inbound::files, so that order must not change afterwards. A problem in one file drops
 * that file's texts, and the reading goes on with the next.
 */
#include "nodelist_compiler/update_inbound.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "nodelist_compiler/nodelist_text.h"
#include "nodelist_compiler/zip_members.h"

namespace nodelist {

namespace {

// Closes its descriptor at the end of the scope, and leaves -1 alone. Don't copy one: both copies
// would close the same number.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Reads up to `limit` bytes more onto `bytes`; false when reading failed.
bool ReadUpTo(int fd, size_t limit, std::string& bytes) {
  // `limit` counts from what `bytes` already holds, so a second call carries on where the first
  // stopped in the file.
  const size_t start = bytes.size();
  bytes.resize(start + std::min(limit, size_t{1} << 20));
  size_t got = start;
  for (;;) {
    if (got == bytes.size()) {
      if (got - start >= limit) break;
      // Doubles up to the limit: from empty with a limit of 3 MiB the buffer is 1, 2, then 3 MiB.
      bytes.resize(std::min(start + limit, 2 * bytes.size()));
    }
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return true;
}

// The nodelists and nodediffs among an archive's members; a problem when the
// archive cannot be read.
std::string ReadArchive(int fd, size_t file, const std::string& name, Inbound& inbound) {
  int error = 0;
  // libzip takes over the descriptor it opens, and the caller still closes its own, so it gets a
  // duplicate. If the opening fails, the duplicate is still ours to close.
  const int own = dup(fd);
  zip_t* archive = own >= 0 ? zip_fdopen(own, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    if (own >= 0) close(own);
    zip_error_t zipError;
    zip_error_init_with_code(&zipError, error);
    const std::string why = zip_error_strerror(&zipError);
    zip_error_fini(&zipError);
    return "not a readable ZIP archive (" + why +
           "): cut off or damaged on the way; fetch it again";
  }
  // Closes the archive on every return below, without writing anything back.
  const std::unique_ptr<zip_t, decltype(&zip_discard)> owner(archive, zip_discard);
  for (const Member& found : FileMembers(archive)) {
    const zip_uint64_t index = found.index;
    const char* member = found.name.c_str();
    zip_stat_t status;
    if (zip_stat_index(archive, index, 0, &status) != 0) continue;
    std::string text;
    // Judges by the first bytes, so that a large member of another kind is not unpacked whole.
    const bool sound = ReadMember(archive, index, kJudgedBytes, text);
    const ListKind kind = sound ? JudgeText(text) : ListKind::Other;
    // Texts of earlier members may already be in `inbound`; ReadInbound takes them out again when
    // a problem is returned.
    if (!sound) return std::string(member) + " in the archive is damaged";
    if (kind == ListKind::Other) continue;
    if ((status.valid & ZIP_STAT_SIZE) && status.size > kInputLimit) {
      return std::string(member) + " is too large for a nodelist";
    }
    if (!ReadMember(archive, index, kInputLimit, text)) {
      return std::string(member) + " in the archive is damaged";
    }
    inbound.texts.push_back({file, name + " (" + member + ")", kind, std::move(text)});
  }
  return "";
}

}  // namespace

// "NODELIST.246" and "NODEDIFF.Z46" pass; "FILES.ZIP" fails on its "I", and "LIST.46" for having
// only two characters after the dot.
bool NamedLikeList(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot != 4) return false;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char kind = name[dot + 1];
  return (digit(kind) || std::isalpha(static_cast<unsigned char>(kind))) && digit(name[dot + 2]) &&
         digit(name[dot + 3]);
}

bool ReadInbound(const std::string& folder, Inbound& inbound, std::string& error) {
  inbound = {};
  DIR* listing = opendir(folder.c_str());
  if (!listing) {
    error = folder + ": error: cannot read the folder: " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  // closedir closes the listing's own descriptor, so a duplicate is kept for the openat calls
  // below.
  const int folderFd = dup(dirfd(listing));
  closedir(listing);
  const Descriptor folderOwner{folderFd};
  // readdir gives no fixed order; sorting makes the plan and its messages the same from run to
  // run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Non-blocking, so that a FIFO put there cannot hold the job.
    const Descriptor file{
        openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat status;
    // Folders, symbolic links (refused by O_NOFOLLOW) and files that cannot be opened are passed
    // over without a word.
    if (file.fd < 0 || fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) continue;
    const size_t index = inbound.files.size();
    InboundFile& added = inbound.files.emplace_back();
    added.name = name;
    std::string problem;
    std::string text;
    if (static_cast<uint64_t>(status.st_size) > kInputLimit) {
      problem = "too large for a nodelist";
    } else if (!ReadUpTo(file.fd, kJudgedBytes, text)) {
      problem = std::string("cannot read: ") + std::strerror(errno);
    } else if (text.starts_with(kZipSignature)) {
      problem = ReadArchive(file.fd, index, name, inbound);
    } else if (const ListKind kind = JudgeText(text); kind != ListKind::Other) {
      if (!ReadUpTo(file.fd, kInputLimit, text)) {
        problem = std::string("cannot read: ") + std::strerror(errno);
      } else {
        inbound.texts.push_back({index, name, kind, std::move(text)});
      }
    } else if (NamedLikeList(name)) {
      problem =
          "holds no nodelist or nodediff that can be read (an archive of another kind "
          "is to be unpacked first)";
    }
    // A file that held a list before it failed is told of, and so is one named
    // as lists are; others are the mailer's business. What a damaged file
    // held is not used.
    const auto firstOfFile = std::find_if(inbound.texts.begin(), inbound.texts.end(),
                                          [&](const InboundText& t) { return t.file == index; });
    if (!problem.empty() && (NamedLikeList(name) || firstOfFile != inbound.texts.end())) {
      inbound.files[index].problem = problem;
    }
    // This file's texts were added last, so from its first one to the end are its own and no
    // others. With none found, nothing is erased.
    if (!problem.empty()) inbound.texts.erase(firstOfFile, inbound.texts.end());
  }
  return true;
}

}  // namespace nodelist
