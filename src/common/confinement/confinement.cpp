#include "common/confinement/confinement.h"

#include <seccomp.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

namespace confinement {

std::string Outcome::Describe() const {
  std::string has;
  std::string lacks;
  const auto add = [](std::string& list, const std::string& item) {
    list += (list.empty() ? "" : ", ") + item;
  };
  if (landlockAbi > 0) {
    add(has, "landlock " + std::to_string(landlockAbi));
  } else {
    add(lacks, "no Landlock");
  }
  if (seccomp) {
    add(has, "seccomp");
  } else {
    add(lacks, "no seccomp filter");
  }
  return has + (!has.empty() && !lacks.empty() ? "; " : "") + lacks;
}

namespace {

// The path as named and where it really is, each made into what `place`
// takes of it (its folder, or itself), once each.
template <typename Place>
void AddPlaces(const std::filesystem::path& path, std::vector<std::filesystem::path>& folders,
               Place place) {
  std::error_code error;
  const std::filesystem::path named = std::filesystem::absolute(path, error);
  if (error) return;
  folders.push_back(place(named));
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
  if (!error && !place(real).empty() && place(real) != folders.back())
    folders.push_back(place(real));
}

}  // namespace

void AddFoldersOf(const std::filesystem::path& path, std::vector<std::filesystem::path>& folders) {
  AddPlaces(path, folders, [](const std::filesystem::path& file) { return file.parent_path(); });
}

void AddFolder(const std::filesystem::path& path, std::vector<std::filesystem::path>& folders) {
  AddPlaces(path, folders, [](const std::filesystem::path& folder) { return folder; });
}

Outcome Available() {
  Outcome outcome;
  outcome.noNewPrivileges = true;
  outcome.landlockAbi = LandlockAbi();
  // Level 3: the seccomp() call and the action that kills the process, which
  // the filter uses. An emulator that hides seccomp from its guest has less.
  outcome.seccomp = seccomp_api_get() >= 3;
  return outcome;
}

Outcome Confine(const FileAccess& files, Calls calls) {
  // The C library reads the time zone's file on first use: now, while it can.
  tzset();
  Outcome outcome = Available();
  // Without it, no filter may be loaded by a process without privileges,
  // and nothing it starts could gain any.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    outcome.noNewPrivileges = false;
    outcome.problem = std::string("no new privileges: ") + std::strerror(errno);
  }
  // The first ABI refuses every move of a file between folders, which a
  // program writing in several needs: it goes without Landlock there.
  if (outcome.landlockAbi == 1 && files.writeFolders.size() > 1) outcome.landlockAbi = 0;
  if (outcome.landlockAbi > 0) {
#if defined(PATHMERE_SANITIZED_BUILD)
    // The sanitizers read the process's own maps, threads and command line.
    FileAccess withSanitizers = files;
    withSanitizers.readFolders.push_back("/proc/self");
    const std::string problem = RestrictFileSystem(withSanitizers, outcome.landlockAbi);
#else
    const std::string problem = RestrictFileSystem(files, outcome.landlockAbi);
#endif
    if (!problem.empty()) {
      outcome.landlockAbi = 0;
      if (outcome.problem.empty()) outcome.problem = problem;
    }
  }
  if (outcome.seccomp) {
    const std::string problem = FilterSystemCalls(calls);
    if (!problem.empty()) {
      outcome.seccomp = false;
      if (outcome.problem.empty()) outcome.problem = problem;
    }
  }
  return outcome;
}

}  // namespace confinement
