// A program's confinement once its start-up is done: no new privileges, a
// Landlock ruleset on the file system and a seccomp filter on system calls,
// each as far as the kernel has it. A fault in any parser after that reaches
// only what the program itself still needs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace confinement {

// What the program may still do with the file system; descriptors it holds
// stay usable whatever this says.
struct FileAccess {
  // Files beneath these may be read, and the folders listed.
  std::vector<std::filesystem::path> readFolders;
  // Files beneath these may also be made, written, truncated, renamed and
  // removed.
  std::vector<std::filesystem::path> writeFolders;
};

// Adds to `folders` the folder that holds `path`'s file and, when `path` is a
// link, the folder of the file it leads to: what opening or replacing it
// reaches. A path that cannot be made absolute adds nothing.
void AddFoldersOf(const std::filesystem::path& path, std::vector<std::filesystem::path>& folders);
// Adds the folder `path` names, and where it leads when it is a link.
void AddFolder(const std::filesystem::path& path, std::vector<std::filesystem::path>& folders);

// The system calls a program keeps. The door only reads and serves its open
// descriptors; the compiler also makes and replaces files, on two threads.
enum class Calls { Door, Compiler };

// What a confinement achieved, or would achieve on this kernel.
struct Outcome {
  bool noNewPrivileges = false;
  int landlockAbi = 0;  // 0 when the kernel has no Landlock
  bool seccomp = false;
  // What failed beyond a feature the kernel lacks; empty when nothing did.
  std::string problem;

  // "landlock 11, seccomp"; what is missing is named.
  std::string Describe() const;
};

// What Confine would achieve here, without confining anything: for a line
// written before the confinement.
Outcome Available();

// Confines this process (its thread, and the threads and children it makes
// from now on) for good.
Outcome Confine(const FileAccess& files, Calls calls);

// The parts, for the tests and for Confine: each returns an empty text or
// what went wrong.
int LandlockAbi();
std::string RestrictFileSystem(const FileAccess& files, int abi);
std::string FilterSystemCalls(Calls calls);

}  // namespace confinement
