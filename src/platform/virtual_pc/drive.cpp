#include "platform/virtual_pc/drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "common/files/find_ignoring_case.h"
#include "common/text/ascii.h"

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

// Pieces start at a page of the file: a copy between addresses aligned
// alike runs several times faster on some processors.
constexpr int64_t kPieceAlignment = 4096;
constexpr int64_t kFirstPieceSize = 64 * 1024;

// A host file, read through a descriptor of its own. With the drive's
// read-ahead buffer it reads a large piece at a time and serves the door's
// reads from it. The door learns of nothing outside between two answers of
// the host, so the piece is checked against the file's stamp at the first
// read after each: the door reads what it would have read without the piece,
// and a file cut, grown or rewritten meanwhile shows as it did.
class HostFile final : public DriveFile {
 public:
  HostFile(int descriptor, std::shared_ptr<ReadAheadBuffer> readAhead)
      : descriptor_(descriptor), readAhead_(std::move(readAhead)) {
    if (readAhead_ && !readAhead_->lent) {
      readAhead_->lent = true;
      piece_ = readAhead_->bytes.get();
    }
  }
  ~HostFile() override {
    if (piece_) readAhead_->lent = false;
    ::close(descriptor_);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  int32_t Read(uint8_t* buffer, uint32_t count) override {
    if (count == 0) return 0;
    // A piece starts at most a page before the position: it must hold more.
    if (!piece_ || count + kPieceAlignment > readAhead_->size) return ReadThrough(buffer, count);
    if (!Holds(count) || checkedAt_ != readAhead_->hostAnswers) {
      const std::optional<FileStamp> stamp = Look();
      if (!stamp) return ReadThrough(buffer, count);
      checkedAt_ = readAhead_->hostAnswers;
      if (!Holds(count) || *stamp != pieceStamp_) {
        // A piece that cannot be read whole is given up for the door's own
        // read, which meets the failure where it did without read-ahead.
        if (!Fill(*stamp, count)) return ReadThrough(buffer, count);
      }
    }
    const int64_t left = pieceFrom_ + pieceLength_ - position_;
    const auto taken = static_cast<uint32_t>(std::clamp<int64_t>(left, 0, count));
    std::memcpy(buffer, piece_ + (position_ - pieceFrom_), taken);
    position_ += taken;
    return static_cast<int32_t>(taken);
  }

  int32_t Seek(int32_t offset, SeekOrigin origin) override {
    // The descriptor's position runs ahead of the door's; a seek from the
    // current position counts from the door's.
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

  // True when the piece answers a read of count bytes at the position: it
  // holds them all, or the file ended within it.
  bool Holds(uint32_t count) const {
    if (!holding_ || position_ < pieceFrom_) return false;
    const int64_t end = pieceFrom_ + pieceLength_;
    return position_ + count <= end || (pieceToEnd_ && position_ <= end);
  }

  bool MoveDescriptorTo(int64_t position) {
    if (descriptorAt_ == position) return true;
    if (::lseek(descriptor_, static_cast<off_t>(position), SEEK_SET) < 0) return false;
    descriptorAt_ = position;
    return true;
  }

  // Up to count bytes from the descriptor, in as many reads as it takes;
  // false on a read error.
  bool ReadFully(uint8_t* buffer, uint32_t count, uint32_t& got) {
    got = 0;
    bool read = true;
    while (got < count) {
      const ssize_t part = ::read(descriptor_, buffer + got, count - got);
      if (part < 0 && errno == EINTR) continue;
      if (part < 0) read = false;
      if (part <= 0) break;
      got += static_cast<uint32_t>(part);
    }
    descriptorAt_ += got;
    return read;
  }

  // The door's read straight from the file, as without read-ahead.
  int32_t ReadThrough(uint8_t* buffer, uint32_t count) {
    holding_ = false;
    if (!MoveDescriptorTo(position_)) return -1;
    uint32_t got = 0;
    const bool read = ReadFully(buffer, count, got);
    position_ += got;
    return read ? static_cast<int32_t>(got) : -1;
  }

  // A new piece from the page that holds the position, the file stamped as
  // it was before the piece was read.
  bool Fill(const FileStamp& stamp, uint32_t count) {
    holding_ = false;
    const int64_t from = position_ - position_ % kPieceAlignment;
    if (!MoveDescriptorTo(from)) return false;
    // Small at first, so that the first page of a listing waits on no more
    // than it shows; twice as large with each piece after.
    const int64_t needed = position_ - from + count;
    const auto size = static_cast<uint32_t>(
        std::min<int64_t>(readAhead_->size, std::max<int64_t>(nextPieceSize_, needed)));
    nextPieceSize_ = std::min<int64_t>(readAhead_->size, 2 * int64_t{size});
    uint32_t got = 0;
    if (!ReadFully(piece_, size, got)) return false;
    pieceFrom_ = from;
    pieceLength_ = got;
    pieceToEnd_ = got < size;
    pieceStamp_ = stamp;
    holding_ = true;
    return true;
  }

  int descriptor_;
  std::shared_ptr<ReadAheadBuffer> readAhead_;
  uint8_t* piece_ = nullptr;  // the read-ahead buffer while this file has it
  int64_t position_ = 0;      // the door's
  int64_t descriptorAt_ = 0;
  bool holding_ = false;     // the piece holds the file's bytes as of pieceStamp_
  bool pieceToEnd_ = false;  // its read met the end of the file
  int64_t pieceFrom_ = 0;
  uint32_t pieceLength_ = 0;
  FileStamp pieceStamp_;
  uint64_t checkedAt_ = 0;  // the host's answers when the stamp was last looked at
  int64_t nextPieceSize_ = kFirstPieceSize;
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

std::unique_ptr<DriveFile> OpenHostFile(const std::filesystem::path& path,
                                        std::shared_ptr<ReadAheadBuffer> readAhead) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  return std::make_unique<HostFile>(descriptor, std::move(readAhead));
}

}  // namespace

Drive::Drive(std::filesystem::path directory, uint32_t readAhead)
    : directory_(std::move(directory)) {
  if (readAhead > 0) {
    readAhead_ = std::make_shared<ReadAheadBuffer>();
    readAhead_->size = (readAhead + kPieceAlignment - 1) / kPieceAlignment * kPieceAlignment;
    readAhead_->bytes.reset(
        static_cast<uint8_t*>(std::aligned_alloc(kPieceAlignment, readAhead_->size)));
    if (!readAhead_->bytes) readAhead_.reset();
  }
}

void Drive::HostAnswered() {
  if (readAhead_) ++readAhead_->hostAnswers;
}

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
    return OpenHostFile(mapped->second.hostPath, readAhead_);
  }
  const std::optional<std::filesystem::path> found = files::FindIgnoringCase(directory_, dosName);
  return found ? OpenHostFile(*found, readAhead_) : nullptr;
}

}  // namespace platform
