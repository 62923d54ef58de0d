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
// The full-screen console's own description of its terminal while it is up,
// or -1: a crash then also leaves the console, without waiting on it.
void SetConsoleDescriptor(int descriptor);
// Notes window size changes from now on, for TakeWindowChange().
void WatchWindowSize();
// True once after each change of the window size.
bool TakeWindowChange();

}  // namespace platform::host
