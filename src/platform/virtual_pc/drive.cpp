#include "platform/virtual_pc/drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "text/ascii.h"

namespace platform {

namespace {

constexpr int64_t kLargestPosition = std::numeric_limits<int32_t>::max();

// A host file, read through a descriptor of its own.
class HostFile final : public DriveFile {
 public:
  explicit HostFile(int descriptor) : descriptor_(descriptor) {}
  ~HostFile() override { ::close(descriptor_); }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  int32_t Read(uint8_t* buffer, uint32_t count) override {
    uint32_t total = 0;
    while (total < count) {
      const ssize_t got = ::read(descriptor_, buffer + total, count - total);
      if (got < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (got == 0) break;
      total += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(total);
  }

  int32_t Seek(int32_t offset, SeekOrigin origin) override {
    const int whence = origin == SeekOrigin::Start     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    const off_t position = ::lseek(descriptor_, offset, whence);
    if (position < 0 || position > kLargestPosition) return -1;
    return static_cast<int32_t>(position);
  }

 private:
  int descriptor_;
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

std::unique_ptr<DriveFile> OpenHostFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return nullptr;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  return std::make_unique<HostFile>(descriptor);
}

}  // namespace

std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& directory,
                                                      std::string_view name, EntryKind kind) {
  std::error_code error;
  const auto fits = [&](const std::filesystem::path& path) {
    return kind == EntryKind::Any
               ? std::filesystem::exists(std::filesystem::symlink_status(path, error))
               : std::filesystem::is_regular_file(path, error);
  };
  const std::filesystem::path exact = directory / std::string(name);
  if (fits(exact)) return exact;
  std::filesystem::directory_iterator entries(directory, error);
  if (error) return std::nullopt;
  for (auto entry = std::filesystem::begin(entries); entry != std::filesystem::end(entries);
       entry.increment(error)) {
    if (error) return std::nullopt;
    if (text::SameIgnoringAsciiCase(entry->path().filename().string(), name) &&
        fits(entry->path())) {
      return entry->path();
    }
  }
  return std::nullopt;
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
    return OpenHostFile(mapped->second.hostPath);
  }
  const std::optional<std::filesystem::path> found = FindIgnoringCase(directory_, dosName);
  return found ? OpenHostFile(*found) : nullptr;
}

}  // namespace platform
