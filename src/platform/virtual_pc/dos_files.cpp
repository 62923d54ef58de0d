#include "platform/virtual_pc/dos_files.h"

#include <algorithm>

namespace platform {

std::optional<int> DosFiles::Open(std::string_view name) {
  // DOS names end at a NUL.
  name = name.substr(0, name.find('\0'));
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos ||
      name.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  std::unique_ptr<DriveFile> file = drive_.Open(name);
  if (!file) return std::nullopt;
  const int handle = nextHandle_++;
  files_[handle] = std::move(file);
  return handle;
}

int32_t DosFiles::Read(int handle, uint8_t* buffer, uint32_t count) {
  auto found = files_.find(handle);
  if (found == files_.end()) return -1;
  if (readLimit_ > 0) count = std::min(count, readLimit_);
  return found->second->Read(buffer, count);
}

int32_t DosFiles::Seek(int handle, int32_t offset, SeekOrigin origin) {
  auto found = files_.find(handle);
  if (found == files_.end()) return -1;
  return found->second->Seek(offset, origin);
}

void DosFiles::Close(int handle) { files_.erase(handle); }

}  // namespace platform
