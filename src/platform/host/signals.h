// Signals of the host: an orderly end on SIGHUP, SIGTERM and SIGINT, SIGPIPE
// and SIGXFSZ ignored, and the terminals given back before any other signal
// ends the door.
#pragma once

#include <termios.h>

namespace platform::host {

void InstallSignalHandlers();
// True once SIGHUP or SIGTERM has arrived.
bool TerminateRequested();
bool HangUpReceived();

// What to put back on a descriptor if the program dies on a fatal signal:
// its file status flags, and the modes of its terminal when `modes` is given.
// The handler puts them back newest first.
void RememberDescriptor(int descriptor, int flags, const termios* modes);
void ForgetDescriptor(int descriptor);
// Whether the full-screen console is up (a crash then also leaves it).
void SetConsoleActive(bool active);

}  // namespace platform::host
