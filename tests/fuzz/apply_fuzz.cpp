// A nodediff applied to last week's list, both any bytes: the old list up
// to the first NUL, the diff after it. A new list it makes must be published
// form (CR LF line ends, an end-of-file mark) with the CRC its first line
// states; the old list's line ends must make no difference; and a diff that
// copies every line of a list that matches its own CRC must give that list.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nodelist_compiler/nodediff.h"
#include "nodelist_compiler/nodelist_text.h"

namespace {

void CheckPublished(std::string_view made) {
  if (!made.ends_with('\x1a')) std::abort();
  made.remove_suffix(1);
  const size_t firstEnd = made.find("\r\n");
  if (firstEnd == std::string_view::npos || !made.ends_with("\r\n")) std::abort();
  for (std::string_view rest = made; !rest.empty();) {
    const size_t end = rest.find("\r\n");
    if (rest.substr(0, end).find_first_of("\r\n\x1a") != std::string_view::npos) std::abort();
    rest.remove_prefix(end + 2);
  }
  const auto stated = nodelist::StatedCrc(made.substr(0, firstEnd));
  if (!stated || *stated != nodelist::NodelistCrc(made.substr(firstEnd + 2))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  const std::string_view old = input.substr(0, split);
  const std::string_view diff = input.substr(split + 1);

  std::string made;
  std::string error;
  const bool applied = nodelist::ApplyNodediff(old, "OLD", diff, "DIFF", made, error);
  if (applied) {
    CheckPublished(made);
  } else if (!error.starts_with("OLD") && !error.starts_with("DIFF")) {
    std::abort();  // every failure names the file it is in
  }

  // With LF alone for each CR LF, where every CR ends a line that way.
  bool onlyCrLf = true;
  for (size_t at = old.find('\r'); at != std::string_view::npos; at = old.find('\r', at + 1)) {
    onlyCrLf &= at + 1 < old.size() && old[at + 1] == '\n';
  }
  if (onlyCrLf) {
    std::string lineFeeds;
    for (char c : old) {
      if (c != '\r') lineFeeds += c;
    }
    std::string madeFromLineFeeds;
    std::string errorFromLineFeeds;
    if (nodelist::ApplyNodediff(lineFeeds, "OLD", diff, "DIFF", madeFromLineFeeds,
                                errorFromLineFeeds) != applied ||
        (applied ? madeFromLineFeeds != made : errorFromLineFeeds != error)) {
      std::abort();
    }
  }

  // Copying every line of the old list.
  const std::string_view body = nodelist::ListBody(old);
  nodelist::LineSplitter lines(body);
  std::string_view first;
  std::string_view line;
  if (!lines.Next(first)) return 0;
  std::string expected = std::string(first) + "\r\n";
  size_t count = 1;
  while (lines.Next(line)) {
    expected.append(line).append("\r\n");
    ++count;
  }
  expected += '\x1a';
  const std::string copyAll = std::string(first) + "\r\nC" + std::to_string(count) + "\r\n";
  const bool consistent = first.starts_with(';') && count < 1000000000 &&
                          nodelist::StatedCrc(first) == nodelist::BodyCrc(body);
  if (nodelist::ApplyNodediff(old, "OLD", copyAll, "DIFF", made, error) != consistent ||
      (consistent && made != expected)) {
    std::abort();
  }
  return 0;
}
