// The members of a ZIP archive of lists: which are files, and the start of
// one, read to tell what its text holds.
#pragma once

#include <zip.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nodelist_compiler/nodelist_input.h"

namespace nodelist {

inline constexpr size_t kJudgedBytes = 64 * 1024;  // of a text, to tell what it holds
inline constexpr std::string_view kZipSignature = "PK\x03\x04";

// A file of an archive (folders are left out) and what its text holds.
struct Member {
  zip_uint64_t index;
  std::string name;
  ListKind kind = ListKind::Other;
};

// The archive's files, in its order (folders are left out).
std::vector<Member> FileMembers(zip_t* zip);

// Reads up to `limit` bytes of one archive member; false when it is damaged.
bool ReadMember(zip_t* archive, zip_uint64_t index, size_t limit, std::string& bytes);

}  // namespace nodelist
