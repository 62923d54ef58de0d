// DOS file handles (INT 21h open, read, seek, close) over the drive.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/virtual_pc/drive.h"

namespace platform {

class DosFiles {
 public:
  explicit DosFiles(Drive& drive) : drive_(drive) {}

  // A plain name of the current directory, ending at a NUL; paths, drives
  // and ".." are refused.
  std::optional<int> Open(std::string_view name);
  int32_t Read(int handle, uint8_t* buffer, uint32_t count);
  int32_t Seek(int handle, int32_t offset, SeekOrigin origin);
  void Close(int handle);
  // A read gives at most this many bytes, as from a slow drive; 0 for no limit.
  void SetReadLimit(uint32_t bytes) { readLimit_ = bytes; }

 private:
  static constexpr int kFirstHandle = 5;  // 0 to 4 are DOS's own

  Drive& drive_;
  std::map<int, std::unique_ptr<DriveFile>> files_;
  int nextHandle_ = kFirstHandle;
  uint32_t readLimit_ = 0;
};

}  // namespace platform
