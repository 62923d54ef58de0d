// What the door tells the sysop on standard error: one line each,
// starting "pathmere:", naming the node when it is known.
#pragma once

#include <string>
#include <string_view>

namespace platform::host {

void SetMessageNode(std::string node);
// Control bytes in the message (from a drop file, a setting, a path) are
// shown as \xNN, so that none of them acts on the terminal that shows it.
void TellSysop(std::string_view message);
// `text` with each control byte (0 to 31, 127) written as \xNN.
std::string Quoted(std::string_view text);

}  // namespace platform::host
