#include "nodelist_compiler/compiler_confinement.h"

#include <iostream>

#include "common/confinement/confinement.h"

namespace nodelist {

void ConfineCompiler(const std::vector<std::filesystem::path>& readFolders,
                     const std::vector<std::filesystem::path>& writeFolders) {
  const confinement::Outcome outcome = confinement::Confine(
      {.readFolders = readFolders, .writeFolders = writeFolders}, confinement::Calls::Compiler);
  if (!outcome.problem.empty())
    std::cerr << "pathmere-nodelist: not fully confined: " << outcome.problem << "\n";
}

}  // namespace nodelist
