// The drive under DOS's current directory: the host folder's files, and in
// their place, as a drive could be mapped, a host file of another name,
// bytes the host holds in memory, or nothing at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pc.h"

namespace platform {

// A file of the drive, open for reading, with a position of its own.
class DriveFile {
 public:
  virtual ~DriveFile() = default;
  // Up to count bytes from the position; -1 on a read error.
  virtual int32_t Read(uint8_t* buffer, uint32_t count) = 0;
  // The new position, or -1 when it would be before the start or past 2 GiB.
  virtual int32_t Seek(int32_t offset, SeekOrigin origin) = 0;
};

class Drive {
 public:
  // A host file is read through a mapping of it, which holds at most this
  // much of it in memory at once: a search of a million entries then makes
  // no read calls at all instead of one per block of 150 entries. It is the
  // system's huge page (2 MiB), in which it may map a file's bytes at the
  // first touch: a smaller stretch would hold as much.
  static constexpr uint32_t kReadAhead = 2 << 20;

  // readAhead 0: every read of the door is a read of the host file.
  explicit Drive(std::filesystem::path directory, uint32_t readAhead = kReadAhead);

  // The host's files in place of DOS names of the folder.
  void MapFile(std::string_view dosName, std::filesystem::path hostPath);
  void MapFileContents(std::string_view dosName, std::string bytes);
  void HideFile(std::string_view dosName);

  // The host answered a wait or a look of the PC: what a host file read
  // ahead is checked against the file again before the door's next read.
  void HostAnswered();

  // The file a plain DOS name (no drive, no folder) stands for; nothing when
  // it is not there or cannot be read. Never throws.
  std::unique_ptr<DriveFile> Open(std::string_view dosName) const;
  const std::filesystem::path& directory() const { return directory_; }

 private:
  struct Mapping {
    std::filesystem::path hostPath;               // a host file, or empty
    std::shared_ptr<const std::string> contents;  // bytes held here, or none
  };

  std::filesystem::path directory_;
  uint32_t readAhead_;
  // How often the host has answered the PC, seen by every file opened here.
  std::shared_ptr<uint64_t> hostAnswers_ = std::make_shared<uint64_t>(0);
  std::map<std::string, Mapping> mappings_;  // by upper-case DOS name; hidden: both empty
};

}  // namespace platform
