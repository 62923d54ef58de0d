#include "nodelist_compiler/zip_members.h"

#include <algorithm>

namespace nodelist {

std::vector<Member> FileMembers(zip_t* zip) {
  std::vector<Member> members;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* member = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (!member || std::string_view(member).ends_with("/")) continue;
    members.push_back({.index = static_cast<zip_uint64_t>(i), .name = member});
  }
  return members;
}

bool ReadMember(zip_t* archive, zip_uint64_t index, size_t limit, std::string& bytes) {
  zip_file_t* member = zip_fopen_index(archive, index, 0);
  if (!member) return false;
  bytes.clear();
  // A piece at a time: a member read whole is as long as it is, not the limit.
  char piece[65536];
  bool sound = true;
  while (bytes.size() < limit) {
    const zip_int64_t n = zip_fread(member, piece, std::min(sizeof piece, limit - bytes.size()));
    if (n < 0) sound = false;
    if (n <= 0) break;
    bytes.append(piece, static_cast<size_t>(n));
  }
  zip_fclose(member);
  return sound;
}

}  // namespace nodelist
