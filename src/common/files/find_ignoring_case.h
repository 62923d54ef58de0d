// A file named as DOS names it, in any ASCII case: the lookup shared by the
// virtual PC's drive and the host's board (drop files, the data file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace files {

// What FindIgnoringCase looks for: a regular file, as DOS opens, or an entry
// of any kind (a folder, a link to nothing), to tell why none was found.
enum class EntryKind : uint8_t { RegularFile, Any };

// The regular file `name` of `directory`, an exact name first, else the first
// whose name differs only in ASCII case, as DOS names do.
std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& directory,
                                                      std::string_view name,
                                                      EntryKind kind = EntryKind::RegularFile);

}  // namespace files
