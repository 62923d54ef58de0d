#include "nodelist_compiler/compiler_confinement.h"

#include <iostream>
#include <system_error>

#include "common/confinement/confinement.h"

namespace nodelist {

std::vector<std::filesystem::path> FoldersOf(const std::string& path) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  const std::filesystem::path named = std::filesystem::absolute(path, error);
  if (!error) folders.push_back(named.parent_path());
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
  if (!error && real.has_parent_path() && (folders.empty() || real.parent_path() != folders.back()))
    folders.push_back(real.parent_path());
  return folders;
}

void ConfineCompiler(const std::vector<std::filesystem::path>& readFolders,
                     const std::vector<std::filesystem::path>& writeFolders) {
  const confinement::Outcome outcome = confinement::Confine(
      {.readFolders = readFolders, .writeFolders = writeFolders}, confinement::Calls::Compiler);
  if (!outcome.problem.empty())
    std::cerr << "pathmere-nodelist: not fully confined: " << outcome.problem << "\n";
}

}  // namespace nodelist
