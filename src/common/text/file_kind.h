// What a file that is not a regular one is, in the sysop's words: the door
// and the compiler name a wrong file the same way.
#pragma once

#include <sys/stat.h>

namespace text {

// `other` names a kind this does not know.
inline const char* FileKind(mode_t mode, const char* other) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return other;
}

}  // namespace text
