// The file system part of the confinement: a Landlock ruleset that handles
// every right this kernel's ABI knows, and grants only the folders asked for.
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/confinement/confinement.h"

namespace confinement {

namespace {

// The rights of the ABIs after the first, named here because the system's
// headers may be older than its kernel; the values are the kernel's ABI.
constexpr uint64_t kRefer = 1ULL << 13;        // ABI 2
constexpr uint64_t kTruncate = 1ULL << 14;     // ABI 3
constexpr uint64_t kIoctlDevice = 1ULL << 15;  // ABI 5
constexpr uint64_t kBindTcp = 1ULL << 0;       // ABI 4, network
constexpr uint64_t kConnectTcp = 1ULL << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6, scopes
constexpr uint64_t kScopeSignal = 1ULL << 1;

constexpr uint64_t kFirstAbiRights = (1ULL << 13) - 1;  // execute to make a symbolic link
constexpr uint64_t kRead = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// A folder written in may also get a folder of its own (update's used one).
constexpr uint64_t kWrite = kRead | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_MAKE_REG |
                            LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE | kRefer |
                            kTruncate;
// What a rule on a file rather than a folder may grant.
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                 LANDLOCK_ACCESS_FS_READ_FILE | kTruncate | kIoctlDevice;

// The ruleset's attributes as the ABI 6 kernel reads them; an older kernel
// is given only the part it knows.
struct RulesetAttributes {
  uint64_t handledFileSystem = 0;
  uint64_t handledNetwork = 0;
  uint64_t scoped = 0;
};

uint64_t HandledFileSystem(int abi) {
  uint64_t rights = kFirstAbiRights;
  if (abi >= 2) rights |= kRefer;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDevice;
  return rights;
}

// Grants `rights` beneath `folder` in `ruleset`; a folder that does not
// exist, or that the program could not reach anyway, has nothing to grant.
std::string Grant(int ruleset, const std::filesystem::path& folder, uint64_t rights,
                  uint64_t handled) {
  const int descriptor = open(folder.c_str(), O_PATH | O_CLOEXEC);
  if (descriptor < 0) return "";
  struct stat status {};
  if (fstat(descriptor, &status) == 0 && !S_ISDIR(status.st_mode)) rights &= kFileRights;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = rights & handled;
  rule.parent_fd = descriptor;
  const long added = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  const int error = errno;
  close(descriptor);
  return added == 0 ? "" : folder.string() + ": " + std::strerror(error);
}

}  // namespace

int LandlockAbi() {
  const long abi =
      syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

std::string RestrictFileSystem(const FileAccess& files, int abi) {
  if (abi <= 0) return "";
  RulesetAttributes attributes;
  attributes.handledFileSystem = HandledFileSystem(abi);
  size_t size = sizeof attributes.handledFileSystem;
  if (abi >= 4) {
    // No TCP port to bind or to connect to.
    attributes.handledNetwork = kBindTcp | kConnectTcp;
    size = offsetof(RulesetAttributes, scoped);
  }
  if (abi >= 6) {
    // No signal to, and no abstract socket of, a process outside the door.
    attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    size = sizeof attributes;
  }
  const long ruleset = syscall(SYS_landlock_create_ruleset, &attributes, size, 0);
  if (ruleset < 0) return std::string("landlock: ") + std::strerror(errno);
  const int descriptor = static_cast<int>(ruleset);
  std::string problem;
  for (const auto& folder : files.readFolders) {
    if (problem.empty()) problem = Grant(descriptor, folder, kRead, attributes.handledFileSystem);
  }
  for (const auto& folder : files.writeFolders) {
    if (problem.empty()) problem = Grant(descriptor, folder, kWrite, attributes.handledFileSystem);
  }
  // Landlock wants no new privileges first; it may be set already.
  if (problem.empty() && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    problem = std::string("no new privileges: ") + std::strerror(errno);
  if (problem.empty() && syscall(SYS_landlock_restrict_self, descriptor, 0) != 0)
    problem = std::string("landlock: ") + std::strerror(errno);
  close(descriptor);
  return problem.empty() || problem.starts_with("landlock") ? problem : "landlock: " + problem;
}

}  // namespace confinement
