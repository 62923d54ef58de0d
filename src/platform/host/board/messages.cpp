#include "platform/host/board/messages.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "platform/host/board/call_log.h"

namespace platform::host {

namespace {

// How long a line waits, at most, on a standard error that refuses it.
constexpr int kPatienceMilliseconds = 2000;
constexpr int kPollMilliseconds = 50;

std::string messageNode;
std::shared_ptr<CallLog> messageLog;

}  // namespace

void SetMessageNode(std::string node) { messageNode = std::move(node); }

void SetMessageLog(std::shared_ptr<CallLog> log) { messageLog = std::move(log); }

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

void WriteStandardError(std::string_view text) {
  // Whatever the stream holds goes first; a stream that failed once (the
  // board's EAGAIN, say) is made good again, so that later lines still go.
  std::cerr.flush();
  std::cerr.clear();
  int waited = 0;
  while (!text.empty()) {
    const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
               waited < kPatienceMilliseconds) {
      pollfd writable{STDERR_FILENO, POLLOUT, 0};
      poll(&writable, 1, kPollMilliseconds);
      waited += kPollMilliseconds;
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
