/*
 * Tries the name as spelled, then scans the directory; filesystem errors land in an error code
 * instead of being thrown, and an unreadable directory gives no match.
 */
#include "common/files/find_ignoring_case.h"

#include <string>
#include <system_error>

#include "common/text/ascii.h"

namespace files {

std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& directory,
                                                      std::string_view name, EntryKind kind) {
  std::error_code error;
  const auto fits = [&](const std::filesystem::path& path) {
    // symlink_status does not follow links, so a dangling one counts for Any; is_regular_file
    // does, so a link to a regular file fits.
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
    // Comparing names first spares other entries a status query; under RegularFile a folder of
    // that name is passed over and the scan goes on.
    if (text::SameIgnoringAsciiCase(entry->path().filename().string(), name) &&
        fits(entry->path())) {
      return entry->path();
    }
  }
  return std::nullopt;
}

}  // namespace files
