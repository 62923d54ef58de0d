#include "platform/host/board/messages.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>

#include "common/text/cp437.h"
#include "platform/host/board/call_log.h"

namespace platform::host {

namespace {

// How long a line waits, at most, on a standard error that refuses it.
constexpr std::chrono::milliseconds kPatience{2000};
constexpr std::chrono::milliseconds kPollInterval{50};

std::string messageNode;
std::shared_ptr<CallLog> messageLog;

// The length of the well-formed UTF-8 character that starts `text`, 0 when
// none does or when it is a C1 control (U+0080 to U+009F), which some
// terminals act on as they do on the bytes 0x80 to 0x9F.
size_t PrintableUtf8Length(std::string_view text) {
  char32_t character = 0;
  const size_t length = text::DecodeUtf8Character(text, character);
  return length > 1 && character >= 0xA0 ? length : 0;
}

}  // namespace

void SetMessageNode(std::string node) { messageNode = std::move(node); }

void SetMessageLog(std::shared_ptr<CallLog> log) { messageLog = std::move(log); }

std::string Quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string quoted;
  quoted.reserve(text.size());
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    const size_t character = byte >= 0x80 ? PrintableUtf8Length(text) : 0;
    if (character > 0) {
      quoted.append(text.substr(0, character));
      text.remove_prefix(character);
      continue;
    }
    // C0 controls, DEL, the C1 range a Latin-1 terminal acts on (0x9B is
    // its CSI) and 0xFF; a CP437 letter of a drop file passes as it is.
    if (byte < 32 || byte == 127 || (byte >= 0x80 && byte <= 0x9F) || byte == 0xFF) {
      quoted += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      quoted += text[0];
    }
    text.remove_prefix(1);
  }
  return quoted;
}

void WriteStandardError(std::string_view text) {
  // Whatever the stream holds goes first; a stream that failed once (the
  // board's EAGAIN, say) is made good again, so that later lines still go.
  std::cerr.flush();
  std::cerr.clear();
  std::chrono::milliseconds waited{0};
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waited < kPatience) {
      pollfd writable{STDERR_FILENO, POLLOUT, 0};
      poll(&writable, 1, static_cast<int>(kPollInterval.count()));
      waited += kPollInterval;
    } else {
      return;  // nobody takes it: the log still has the line
    }
  }
}

void TellSysop(std::string_view message) {
  std::string line = "pathmere: ";
  if (!messageNode.empty()) line += "node " + Quoted(messageNode) + ": ";
  const std::string quoted = Quoted(message);
  line += quoted + "\n";
  WriteStandardError(line);
  if (messageLog) messageLog->Note(messageNode, quoted);
}

}  // namespace platform::host
