// The data file as the sysop made it: what is wrong with it, told before the
// door reads it, so that a wrong file is not searched in silence.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::host {

struct DataFileCheck {
  bool opens = false;   // the door's DOS can open it and count its entries
  std::string problem;  // in the sysop's words; empty when all is well
};

// Looks at the file the door will read: `named` when the sysop gave its path
// with -d, else the file found in the door's folder.
DataFileCheck CheckDataFile(const std::filesystem::path& path, bool named);

// The entry of `directory` named `name` in any case, of any kind (a folder,
// a link to nothing), for telling why no data file was found; else the exact
// name in `directory`.
std::filesystem::path DataFileEntry(const std::filesystem::path& directory, std::string_view name);

}  // namespace platform::host
