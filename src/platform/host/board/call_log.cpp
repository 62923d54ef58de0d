#include "platform/host/board/call_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/host/board/messages.h"

namespace platform::host {

namespace {

// A log kept for years passes 2 GiB; with a 32-bit off_t it could not grow.
static_assert(sizeof(off_t) >= 8, "off_t of 32 bits: build with -D_FILE_OFFSET_BITS=64");

// A name from a drop file cannot start a line of its own or move the cursor.
std::string Printable(std::string_view text) {
  std::string printable;
  for (char c : text) printable += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
  return printable;
}

// Writes the whole line; says what went wrong, or nothing. A short write (a
// full disk, a file-size limit) is followed by one for the rest, whose error
// says why.
std::string WriteWhole(int descriptor, const std::string& line) {
  for (size_t written = 0; written < line.size();) {
    const ssize_t n = write(descriptor, line.data() + written, line.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::string problem = std::strerror(errno);
      if (written > 0)
        problem += " (" + std::to_string(written) + " of the line's " +
                   std::to_string(line.size()) + " bytes written)";
      return problem;
    } else if (n == 0) {
      return "nothing more could be written";
    }
  }
  return "";
}

}  // namespace

CallLog::~CallLog() {
  WriteHeld("");
  if (descriptor_ >= 0) close(descriptor_);
}

void CallLog::CallStarted(std::string_view node, std::string_view caller, std::string_view line,
                          std::string_view confinement) {
  holding_ = false;
  Append(node, "call from " + Printable(caller.empty() ? "an unknown caller" : caller) + " on " +
                   Printable(line) + "; " + std::string(confinement));
  WriteHeld(node);
}

void CallLog::CallEnded(std::string_view node, std::string_view reason) {
  WriteHeld(node);
  Append(node, "ended: " + std::string(reason));
}

void CallLog::Note(std::string_view node, std::string_view text) { Append(node, Printable(text)); }

void CallLog::WriteHeld(std::string_view node) {
  holding_ = false;
  std::vector<Held> held;
  held.swap(held_);
  // A note told before the drop file named the node is the call's too.
  for (const Held& note : held) Write(note.stamp, note.node.empty() ? node : note.node, note.text);
}

void CallLog::Append(std::string_view node, const std::string& text) {
  if (path_.empty()) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  if (holding_) {
    held_.push_back({stamp, std::string(node), text});
    return;
  }
  Write(stamp, node, text);
}

void CallLog::Write(const std::string& stamp, std::string_view node, const std::string& text) {
  const std::string line =
      stamp + " node " + (node.empty() ? std::string("?") : Printable(node)) + ": " + text + "\n";
  // One write of a whole line to a file opened for appending: the lines of
  // several nodes sharing one log never mix.
  if (descriptor_ < 0)
    descriptor_ = open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const std::string problem =
      descriptor_ < 0 ? std::string(std::strerror(errno)) : WriteWhole(descriptor_, line);
  if (!problem.empty()) {
    // Told on standard error only: the log is what fails.
    if (!warned_)
      WriteStandardError("pathmere: " + Quoted(path_) + ": cannot write the log: " + problem +
                         "\n");
    warned_ = true;
  }
}

}  // namespace platform::host
