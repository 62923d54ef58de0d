// The compiler's confinement once its command line is read: it reads only the
// folders of its inputs and writes only in the folder of what it makes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nodelist {

// Confines the compiler for good: files beneath `readFolders` may be read,
// files beneath `writeFolders` also made, written, renamed and removed;
// nothing else of the file system, and no call beyond the compiler's. What
// the kernel lacks is done without; what fails is said on standard error.
void ConfineCompiler(const std::vector<std::filesystem::path>& readFolders,
                     const std::vector<std::filesystem::path>& writeFolders);

}  // namespace nodelist
