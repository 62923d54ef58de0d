#include "nodelist_compiler/nodelist_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "nodelist_compiler/nodelist_text.h"
#include "nodelist_compiler/zip_members.h"

namespace nodelist {

namespace {

constexpr size_t kSignatureBytes = 16;  // read to tell an archive from a text

// The kind of an archive other than ZIP that `start` begins, which a sysop
// unpacks with the program it was made with; empty for any other start.
std::string_view OtherArchive(std::string_view start) {
  // ARC: Ctrl-Z, a method byte, then the first member's name, up to 12
  // printable characters and a NUL.
  if (start.size() >= 4 && start[0] == '\x1a' && start[1] >= 1 && start[1] <= 20) {
    const size_t end = start.find('\0', 2);
    if (end != std::string_view::npos && end >= 3 && end <= 14 &&
        std::all_of(start.begin() + 2, start.begin() + static_cast<long>(end),
                    [](char c) { return c > ' ' && c < '\x7f'; })) {
      return "an ARC";
    }
  }
  if (start.starts_with("\x60\xea")) return "an ARJ";
  if (start.size() >= 7 && start.substr(2, 3) == "-lh" && start[6] == '-') return "an LHA";
  if (start.starts_with("Rar!\x1a\x07")) return "a RAR";
  return "";
}

std::string KindName(ListKind kind) { return kind == ListKind::Nodediff ? "nodediff" : "nodelist"; }

std::string TooLarge() {
  return "too large for a nodelist (more than " + std::to_string(kInputLimit >> 20) + " MB)";
}

std::string Names(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The archive held in `bytes` (which it reads in place), or null with the
// message in `error`.
zip_t* OpenZip(const std::string& bytes, const std::string& name, std::string& error) {
  zip_error_t zipError;
  zip_error_init(&zipError);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zipError);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &zipError) : nullptr;
  if (!zip) {
    error = name + ": error: not a readable ZIP archive: " + zip_error_strerror(&zipError);
    if (source) zip_source_free(source);
  }
  zip_error_fini(&zipError);
  return zip;
}

// A lone member is the list whatever it holds; among several, the list is
// the member whose text is one, not the one with the expected name.
bool JudgeMembers(zip_t* zip, const std::string& name, ListKind wanted,
                  std::vector<Member>& members, std::string& error) {
  if (members.size() == 1) {
    members.front().kind = wanted;
    return true;
  }
  for (Member& member : members) {
    std::string start;
    if (!ReadMember(zip, member.index, kJudgedBytes, start)) {
      error = name + ": error: cannot unpack " + member.name + ": " + zip_strerror(zip);
      return false;
    }
    member.kind = JudgeText(start);
  }
  return true;
}

// Of lists and nodediffs together, the one of the kind wanted; without one
// of that kind, the only one there is, for the reader to say what it is.
// Null, with the message in `error`, when there is none or more than one;
// `choice` says what was passed over.
const Member* ChooseList(const std::vector<Member>& members, const std::string& name,
                         ListKind wanted, std::string& error, std::string& choice) {
  std::vector<const Member*> lists;
  for (const Member& member : members) {
    if (member.kind != ListKind::Other) lists.push_back(&member);
  }
  std::vector<const Member*> taken;
  for (const Member* list : lists) {
    if (list->kind == wanted) taken.push_back(list);
  }
  const bool ofKind = !taken.empty();
  if (!ofKind) taken = lists;
  if (taken.size() != 1) {
    std::vector<std::string> named;
    for (const Member* list : taken) named.push_back(list->name);
    const std::string several = wanted == ListKind::Nodediff ? "nodediff" : "list";
    if (taken.empty()) {
      std::vector<std::string> all;
      for (const Member& member : members) all.push_back(member.name);
      error = name + ": error: the archive holds no nodelist or nodediff (only " + Names(all) + ")";
    } else if (!ofKind) {
      // Only the other kind, several of it: none of them is what was asked.
      error = name + ": error: the archive holds " + KindName(lists.front()->kind) + "s (" +
              Names(named) + "), not a " + KindName(wanted);
    } else {
      error = name + ": error: the archive holds more than one " + several + " (" + Names(named) +
              "); unpack it and give the one to use";
    }
    return nullptr;
  }
  const Member* chosen = taken.front();
  choice.clear();
  for (const Member* list : lists) {
    if (list == chosen) continue;
    choice +=
        (choice.empty() ? name + ": used " + chosen->name + "; passed over " : std::string(", ")) +
        list->name + " (a " + KindName(list->kind) + ")";
  }
  return chosen;
}

}  // namespace

long TextSource::Read(char* into, size_t room) {
  const size_t n = std::min(room, text_.size());
  if (n > 0) std::memcpy(into, text_.data(), n);
  text_.remove_prefix(n);
  return static_cast<long>(n);
}

// An open archive and the member that is read from it.
struct ListInput::Archive {
  std::string bytes;  // the archive itself, which libzip reads in place
  zip_t* zip = nullptr;
  zip_file_t* member = nullptr;
  std::string memberName;
  zip_uint64_t memberSize = 0;

  ~Archive() {
    if (member) zip_fclose(member);
    if (zip) zip_discard(zip);
  }
};

ListInput::ListInput() = default;

ListInput::~ListInput() {
  if (descriptor_ >= 0) close(descriptor_);
}

bool ListInput::Open(const std::string& path, std::string& error, ListKind wanted) {
  name_ = path;
  descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (descriptor_ < 0 || fstat(descriptor_, &status) != 0) {
    error = path + ": error: cannot read: " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    error = path + ": error: a directory, not a nodelist";
    return false;
  }
  // A file's size is known before reading it; a pipe's or a device's is found
  // by reading, and the reads stop at the limit.
  const bool regular = S_ISREG(status.st_mode);
  if (regular && static_cast<uint64_t>(status.st_size) > kInputLimit) {
    error = path + ": error: " + std::to_string(status.st_size) + " bytes, " + TooLarge();
    return false;
  }
  char start[kSignatureBytes];
  size_t got = 0;
  while (got < sizeof start) {
    const long n = ReadDescriptor(start + got, sizeof start - got);
    if (n < 0) {
      error = path + ": error: " + failure_;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  peeked_.assign(start, got);
  if (const std::string_view archive = OtherArchive(peeked_); !archive.empty()) {
    error = path + ": error: " + std::string(archive) +
            " archive, not a nodelist or a ZIP archive: unpack it first";
    return false;
  }
  if (!peeked_.starts_with(kZipSignature)) {
    sizeHint_ = regular ? static_cast<size_t>(status.st_size) : 0;
    return true;
  }

  std::string archive = peeked_;
  peeked_.clear();
  if (!ReadWhole(archive, regular ? static_cast<size_t>(status.st_size) : 0)) {
    error = path + ": error: " + failure_;
    return false;
  }
  close(descriptor_);
  descriptor_ = -1;
  return OpenArchive(path, std::move(archive), error, wanted);
}

bool ListInput::ReadWhole(std::string& bytes, size_t expected) {
  size_t got = bytes.size();
  bytes.resize(std::max(expected, got) + 1);  // one more, to see the end in the same read
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() * 2);
    const long n = ReadDescriptor(bytes.data() + got, bytes.size() - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return true;
}

bool ListInput::OpenArchive(const std::string& name, std::string bytes, std::string& error,
                            ListKind wanted) {
  name_ = name;
  total_ = 0;  // from here on, bytes of the member
  archive_ = std::make_unique<Archive>();
  Archive& archive = *archive_;
  archive.bytes = std::move(bytes);
  archive.zip = OpenZip(archive.bytes, name, error);
  if (!archive.zip) return false;
  std::vector<Member> members = FileMembers(archive.zip);
  if (!JudgeMembers(archive.zip, name, wanted, members, error)) return false;
  const Member* chosen = ChooseList(members, name, wanted, error, choice_);
  if (!chosen) return false;
  archive.memberName = chosen->name;
  // Only the fields before mtime: where libzip was built with another time_t
  // than this build's (a 32-bit board), the fields after it do not line up.
  zip_stat_t status;
  if (zip_stat_index(archive.zip, chosen->index, 0, &status) != 0 ||
      !(status.valid & ZIP_STAT_SIZE) ||
      !(archive.member = zip_fopen_index(archive.zip, chosen->index, 0))) {
    error =
        name + ": error: cannot unpack " + archive.memberName + ": " + zip_strerror(archive.zip);
    return false;
  }
  if (status.size > kInputLimit) {
    error = name + ": error: " + archive.memberName + " is " + TooLarge();
    return false;
  }
  archive.memberSize = status.size;
  sizeHint_ = static_cast<size_t>(status.size);
  return true;
}

long ListInput::ReadDescriptor(char* into, size_t room) {
  // Never more than one byte past the limit, so a stream without end stops there.
  room = std::min(room, kInputLimit + 1 - total_);
  for (;;) {
    const ssize_t n = read(descriptor_, into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure_ = std::string("cannot read: ") + std::strerror(errno);
      return -1;
    }
    total_ += static_cast<size_t>(n);
    if (total_ > kInputLimit) {
      failure_ = TooLarge();
      return -1;
    }
    return static_cast<long>(n);
  }
}

long ListInput::Read(char* into, size_t room) {
  if (room == 0) return 0;
  if (archive_) {
    Archive& archive = *archive_;
    const zip_int64_t n = zip_fread(archive.member, into, room);
    if (n > 0) total_ += static_cast<size_t>(n);
    // libzip checks the member's CRC at its end; its size is checked here.
    if (n < 0 || (n == 0 && total_ != archive.memberSize) || total_ > archive.memberSize) {
      failure_ = archive.memberName + " in the archive is damaged";
      return -1;
    }
    return static_cast<long>(n);
  }
  if (peekedTaken_ < peeked_.size()) {
    const size_t n = std::min(room, peeked_.size() - peekedTaken_);
    std::memcpy(into, peeked_.data() + peekedTaken_, n);
    peekedTaken_ += n;
    return static_cast<long>(n);
  }
  return ReadDescriptor(into, room);
}

bool ReadList(const std::string& path, std::string& text, std::string& error, ListKind wanted,
              std::string* choice) {
  ListInput input;
  if (!input.Open(path, error, wanted)) return false;
  if (choice) *choice = input.choice();
  text.clear();
  char piece[65536];
  bool judged = false;
  for (;;) {
    const long n = input.Read(piece, sizeof piece);
    if (n < 0) {
      error = path + ": error: " + input.failure();
      return false;
    }
    text.append(piece, static_cast<size_t>(n));
    // Binary data (/dev/zero, say) is refused by its start, not read on.
    if (!judged && (n == 0 || text.size() >= kJudgedBytes)) {
      judged = true;
      if (LooksBinary(ListBody(text))) {
        error = path + ": error: not a nodelist or nodediff (binary data)";
        return false;
      }
    }
    if (n == 0) return true;
  }
}

}  // namespace nodelist
