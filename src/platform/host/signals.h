// Signals of the host: an orderly end on SIGHUP and SIGTERM, SIGPIPE
// ignored, and the terminals given back even when the door crashes.
#pragma once

#include <termios.h>

namespace platform::host {

void InstallSignalHandlers();
// True once SIGHUP or SIGTERM has arrived.
bool TerminateRequested();
bool HangUpReceived();

// Terminal modes to put back if the program dies on a fatal signal.
void RememberTerminal(int descriptor, const termios& modes);
void ForgetTerminal(int descriptor);
// Whether the full-screen console is up (a crash then also leaves it).
void SetConsoleActive(bool active);

}  // namespace platform::host
