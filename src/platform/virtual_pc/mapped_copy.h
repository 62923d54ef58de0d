// Copies out of a file mapped into memory that survive the file being cut
// underneath: a page past the file's new end faults (SIGBUS), and the copy
// then reports that it could not be made instead of ending the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Puts the fault handler in place, ahead of whatever handled SIGBUS before
// (which still gets every fault outside a copy). Call it before mapping a
// file; false when it could not be done, and the file must not be mapped.
bool GuardMappedCopies();

// count bytes from a mapping; false when a page of them is no longer the
// file's, with what the destination holds then undefined.
bool CopyFromMapping(uint8_t* to, const uint8_t* from, size_t count);

}  // namespace platform
