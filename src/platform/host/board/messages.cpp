#include "platform/host/board/messages.h"

#include <iostream>

namespace platform::host {

namespace {
std::string messageNode;
}  // namespace

void SetMessageNode(std::string node) { messageNode = std::move(node); }

std::string Quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string quoted;
  quoted.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      quoted += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      quoted += c;
    }
  }
  return quoted;
}

void TellSysop(std::string_view message) {
  std::cerr << "pathmere: ";
  if (!messageNode.empty()) std::cerr << "node " << Quoted(messageNode) << ": ";
  std::cerr << Quoted(message) << std::endl;
}

}  // namespace platform::host
