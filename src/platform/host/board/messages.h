// What the door tells the sysop on standard error: one line each,
// starting "pathmere:", naming the node when it is known; and the same line
// in the sysop's log, when there is one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform::host {

class CallLog;

void SetMessageNode(std::string node);
// The log that gets every line too, with the time and the node; none when
// null. Shared, so that a fault told after the machine is gone is logged.
void SetMessageLog(std::shared_ptr<CallLog> log);
// Control bytes in the message (from a drop file, a setting, a path) are
// shown as \xNN, so that none of them acts on the terminal that shows it.
void TellSysop(std::string_view message);
// `text` with each control byte written as \xNN: 0 to 31, 127, the C1 bytes
// 0x80 to 0x9F and 0xFF, unless a byte is part of a well-formed UTF-8
// character other than a C1 control, so a sysop's UTF-8 names stay legible.
std::string Quoted(std::string_view text);
// Writes all of `text` on standard error, in one write where it can. Standard
// error is left blocking; when whoever shares it made it non-blocking, a write
// it refuses is tried again for a while, so a busy board loses no line.
void WriteStandardError(std::string_view text);

}  // namespace platform::host
