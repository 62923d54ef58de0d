#include "platform/virtual_pc/drive.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "common/files/find_ignoring_case.h"
#include "common/text/ascii.h"
#include "platform/virtual_pc/mapped_copy.h"

namespace platform {

namespace {

constexpr int64_t kLargestPosition = std::numeric_limits<int32_t>::max();

// What tells whether bytes read earlier are still the file's: a write, a cut
// or a growth changes the size or a time stamp (one that was looked at gets
// a finer one at the next change, where the kernel keeps them so).
struct FileStamp {
  int64_t size = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileStamp& other) const {
    return size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec;
  }
};

// The most of a file mapped: the door cannot seek past 2 GiB anyway.
constexpr int64_t kLargestMapping = int64_t{1} << 31;

// A host file, read through a descriptor of its own. With read-ahead, the
// door's reads are copies out of a read-only mapping of the file, made anew
// when the file's stamp has changed. The door learns of nothing outside
// between two answers of the host, so the stamp is looked at in the first
// read after each: a file cut, grown or rewritten meanwhile shows as it did.
// A file cut during a search faults the copy, which becomes a read instead.
class HostFile final : public DriveFile {
 public:
  HostFile(int descriptor, uint32_t heldAtOnce, std::shared_ptr<const uint64_t> hostAnswers)
      : descriptor_(descriptor), heldAtOnce_(heldAtOnce), hostAnswers_(std::move(hostAnswers)) {}
  ~HostFile() override {
    Unmap();
    ::close(descriptor_);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  int32_t Read(uint8_t* buffer, uint32_t count) override {
    if (count == 0) return 0;
    if (heldAtOnce_ == 0 || !mappable_) return ReadThrough(buffer, count);
    if (!Holds(count) || checkedAt_ != *hostAnswers_) {
      const std::optional<FileStamp> stamp = Look();
      if (!stamp) return ReadThrough(buffer, count);
      checkedAt_ = *hostAnswers_;
      if ((!holding_ || *stamp != stamp_) && !Map(*stamp)) return ReadThrough(buffer, count);
      if (!Holds(count)) return ReadThrough(buffer, count);
    }
    const int64_t from = position_;
    const int64_t end = std::min<int64_t>(mappedLength_, position_ + count);
    while (position_ < end) {
      // A part at a time that lies in one stretch of the file, each let go of
      // before the next is touched.
      const int64_t stretch = position_ / heldAtOnce_;
      if (stretch != stretchHeld_) LetGoOfStretch(stretch);
      const int64_t partEnd = std::min(end, (stretch + 1) * heldAtOnce_);
      if (!CopyFromMapping(buffer + (position_ - from), mapped_ + position_,
                           static_cast<size_t>(partEnd - position_))) {
        // Cut under the mapping: the door's read meets the file as it is now.
        holding_ = false;
        position_ = from;
        return ReadThrough(buffer, count);
      }
      position_ = partEnd;
    }
    return static_cast<int32_t>(position_ - from);
  }

  int32_t Seek(int32_t offset, SeekOrigin origin) override {
    // The descriptor's position stays where its last read left it; a seek
    // from the current position counts from the door's.
    const off_t position = origin == SeekOrigin::Start ? ::lseek(descriptor_, offset, SEEK_SET)
                           : origin == SeekOrigin::Current
                               ? ::lseek(descriptor_, position_ + offset, SEEK_SET)
                               : ::lseek(descriptor_, offset, SEEK_END);
    if (position < 0) return -1;
    position_ = descriptorAt_ = position;
    if (position > kLargestPosition) return -1;
    return static_cast<int32_t>(position);
  }

 private:
  std::optional<FileStamp> Look() const {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) return std::nullopt;
    return FileStamp{status.st_size, status.st_mtim, status.st_ctim};
  }

  // True when the mapping answers a read of count bytes at the position: it
  // holds them all, or the file (as stamped) ends within them.
  bool Holds(uint32_t count) const {
    if (!holding_ || position_ < 0) return false;
    return position_ + count <= mappedLength_ || (mappedToEnd_ && position_ <= mappedLength_);
  }

  // The whole file as the stamp has it, up to the largest mapping.
  bool Map(const FileStamp& stamp) {
    Unmap();
    const int64_t length = std::min(stamp.size, kLargestMapping);
    if (length > 0) {
      void* at = MAP_FAILED;
      if (GuardMappedCopies())
        at = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, descriptor_, 0);
      if (at == MAP_FAILED) {
        mappable_ = false;  // read as without read-ahead from now on
        return false;
      }
      mapped_ = static_cast<const uint8_t*>(at);
    }
    mappedLength_ = length;
    mappedToEnd_ = length == stamp.size;
    stamp_ = stamp;
    holding_ = true;
    return true;
  }

  void Unmap() {
    if (mapped_) ::munmap(const_cast<uint8_t*>(mapped_), static_cast<size_t>(mappedLength_));
    stretchHeld_ = -1;
    mapped_ = nullptr;
    mappedLength_ = 0;
    holding_ = false;
  }

  // The system maps a file's pages into memory as a copy first touches them,
  // up to a whole huge page of them at once. The door reads the file a
  // stretch (the read-ahead, a multiple of the huge page) at a time, and the
  // pages of one stretch are let go of before the next is touched: however
  // much it reads, no more than a stretch of the file is held in memory,
  // and the file's bytes stay in the system's cache.
  void LetGoOfStretch(int64_t next) {
    if (stretchHeld_ >= 0) {
      const int64_t start = stretchHeld_ * heldAtOnce_;
      const int64_t length = std::min<int64_t>(heldAtOnce_, mappedLength_ - start);
      if (length > 0)
        ::madvise(const_cast<uint8_t*>(mapped_) + start, static_cast<size_t>(length),
                  MADV_DONTNEED);
    }
    stretchHeld_ = next;
  }

  bool MoveDescriptorTo(int64_t position) {
    if (descriptorAt_ == position) return true;
    if (::lseek(descriptor_, static_cast<off_t>(position), SEEK_SET) < 0) return false;
    descriptorAt_ = position;
    return true;
  }

  // The door's read straight from the file, as without read-ahead: up to
  // count bytes, in as many reads as it takes; -1 on a read error.
  int32_t ReadThrough(uint8_t* buffer, uint32_t count) {
    if (!MoveDescriptorTo(position_)) return -1;
    uint32_t got = 0;
    bool read = true;
    while (got < count) {
      const ssize_t part = ::read(descriptor_, buffer + got, count - got);
      if (part < 0 && errno == EINTR) continue;
      if (part < 0) read = false;
      if (part <= 0) break;
      got += static_cast<uint32_t>(part);
    }
    descriptorAt_ += got;
    position_ += got;
    return read ? static_cast<int32_t>(got) : -1;
  }

  int descriptor_;
  uint32_t heldAtOnce_;  // 0: no mapping
  std::shared_ptr<const uint64_t> hostAnswers_;
  int64_t position_ = 0;  // the door's
  int64_t descriptorAt_ = 0;
  bool mappable_ = true;
  const uint8_t* mapped_ = nullptr;  // none for an empty file
  int64_t mappedLength_ = 0;
  bool mappedToEnd_ = false;  // the mapping reaches the stamped end of the file
  bool holding_ = false;      // the mapping is of the file as stamp_ has it
  FileStamp stamp_;
  uint64_t checkedAt_ = 0;    // the host's answers when the stamp was last looked at
  int64_t stretchHeld_ = -1;  // the stretch of the file whose pages may be in memory
};

// Bytes the host holds, read as a file would be: a position past the end
// reads nothing, one before the start is refused.
class MemoryFile final : public DriveFile {
 public:
  explicit MemoryFile(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

  int32_t Read(uint8_t* buffer, uint32_t count) override {
    const auto size = static_cast<int64_t>(bytes_->size());
    if (position_ >= size) return 0;
    const auto taken = static_cast<uint32_t>(std::min<int64_t>(count, size - position_));
    std::copy_n(bytes_->data() + position_, taken, buffer);
    position_ += taken;
    return static_cast<int32_t>(taken);
  }

  int32_t Seek(int32_t offset, SeekOrigin origin) override {
    const int64_t base = origin == SeekOrigin::Start     ? 0
                         : origin == SeekOrigin::Current ? position_
                                                         : static_cast<int64_t>(bytes_->size());
    const int64_t position = base + offset;
    if (position < 0) return -1;
    position_ = position;  // as lseek, which keeps a position it cannot report
    if (position > kLargestPosition) return -1;
    return static_cast<int32_t>(position);
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  int64_t position_ = 0;
};

std::unique_ptr<DriveFile> OpenHostFile(const std::filesystem::path& path, uint32_t readAhead,
                                        std::shared_ptr<const uint64_t> hostAnswers) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  return std::make_unique<HostFile>(descriptor, readAhead, std::move(hostAnswers));
}

}  // namespace

Drive::Drive(std::filesystem::path directory, uint32_t readAhead)
    : directory_(std::move(directory)), readAhead_(readAhead) {}

void Drive::HostAnswered() { ++*hostAnswers_; }

void Drive::MapFile(std::string_view dosName, std::filesystem::path hostPath) {
  mappings_[text::UpperAscii(dosName)] = {std::move(hostPath), nullptr};
}

void Drive::MapFileContents(std::string_view dosName, std::string bytes) {
  mappings_[text::UpperAscii(dosName)] = {{},
                                          std::make_shared<const std::string>(std::move(bytes))};
}

void Drive::HideFile(std::string_view dosName) { mappings_[text::UpperAscii(dosName)] = {}; }

std::unique_ptr<DriveFile> Drive::Open(std::string_view dosName) const {
  if (auto mapped = mappings_.find(text::UpperAscii(dosName)); mapped != mappings_.end()) {
    if (mapped->second.contents) return std::make_unique<MemoryFile>(mapped->second.contents);
    if (mapped->second.hostPath.empty()) return nullptr;  // hidden
    return OpenHostFile(mapped->second.hostPath, readAhead_, hostAnswers_);
  }
  const std::optional<std::filesystem::path> found = files::FindIgnoringCase(directory_, dosName);
  return found ? OpenHostFile(*found, readAhead_, hostAnswers_) : nullptr;
}

}  // namespace platform
