#include "support/nodelist_writer.h"

namespace testing_support {

namespace {
void PutNumber(std::string& bytes, size_t offset, int16_t value) {
  const auto bits = static_cast<uint16_t>(value);
  bytes[offset] = static_cast<char>(bits & 0xFF);
  bytes[offset + 1] = static_cast<char>(bits >> 8);
}
void PutText(std::string& bytes, size_t offset, size_t length, const std::string& text) {
  bytes.replace(offset, std::min(length, text.size()), text.substr(0, length));
}
}  // namespace

std::string EntryBytes(const Entry& entry) {
  std::string bytes(125, '\0');
  PutNumber(bytes, 1, entry.zone);
  PutNumber(bytes, 3, entry.net);
  PutNumber(bytes, 5, entry.node);
  PutText(bytes, 8, 20, entry.name);
  PutText(bytes, 29, 40, entry.location);
  PutText(bytes, 70, 40, entry.phone);
  PutNumber(bytes, 121, entry.baud);
  return bytes;
}

}  // namespace testing_support
