// The compiler's ZIP reader on any bytes, as an archive read from a pipe:
// held in memory, its list chosen by what the members hold, then compiled.
#include <cstdint>
#include <string>

#include "nodelist_compiler/nodelist_compiler.h"
#include "nodelist_compiler/nodelist_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nodelist::ListInput input;
  std::string error;
  if (!input.OpenArchive("LIST.ZIP", std::string(reinterpret_cast<const char*>(data), size),
                         error)) {
    return 0;
  }
  nodelist::Compiler compiler;
  compiler.AddList("LIST.ZIP", input);
  compiler.CheckDuplicates();
  return 0;
}
