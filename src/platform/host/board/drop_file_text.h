// What the readers of the boards' drop files share: their lines, numbers and
// names, and the door information file the kit reads, built from fields.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/board/drop_file.h"

namespace platform::host::drop_text {

std::string_view Trimmed(std::string_view text);

// Lines as the kit reads them: a CR ends one (with a LF right after it),
// and so does a LF alone, as boards on Linux write them.
std::vector<std::string> Lines(std::string_view bytes);

// Line `number` (from 1), or the empty text past the end.
std::string LineOf(const std::vector<std::string>& lines, size_t number);
// The same, without blanks around it.
std::string TrimmedLine(const std::vector<std::string>& lines, size_t number);

// A line as messages name it: line 4 "COM2".
std::string LineName(size_t number, std::string_view value);

// Leading blanks, a minus sign, then digits; 0 without digits.
long Number(std::string_view text);

// A whole decimal number and nothing else, blanks around it allowed.
std::optional<long> WholeNumber(std::string_view text);

// "Ilse Anna Marlow" is first name "Ilse", last name "Anna Marlow".
std::pair<std::string, std::string> SplitName(std::string_view name);

// The security level as one item of the kit's (no comma, no quote), "0"
// when empty: an empty one would take the minutes' line for itself.
std::string SecurityItem(std::string_view text);

// The port the kit takes from a COM port line: its last character, less one.
int PortOfComLine(std::string_view line);

// A COM port line for a port number a file gives: COM1 to COM9 as written,
// anything else COM1 (the caller is on a line, standard I/O by default).
std::string ComLineFor(long number);

// The caller's line when the file names no descriptor of the door's:
// standard I/O, where boards on Linux put the caller, offering nothing.
LineSetting StandardIoLine();

// What fstat says of a descriptor the board left open in the door's
// process; nothing when it is not open there, or is past an int.
std::optional<struct stat> StatusOfOpenDescriptor(long descriptor);

struct DoorInfoFields {
  std::string boardName, sysopName, comPort, baud, callerName, location, graphics, security,
      minutes;
};

// The door information file in the kit's format (lines ending in CR LF).
std::string DoorInfoText(const DoorInfoFields& fields);

// Notes a file too short to hold the caller's name or minutes.
void CheckHoldsCaller(DropFile& drop, size_t lineCount, size_t nameLine, size_t minutesLine,
                      bool hasMinutes);

// The log's UTF-8 of a name the board wrote: as it is when it is UTF-8
// already, else read as CP437.
std::string LogName(std::string_view name);

// Decodes UTF-8 into characters; nothing when it is not well formed.
std::optional<std::u32string> DecodeUtf8(std::string_view bytes);

// UTF-8 text as CP437 bytes, for the kit; a character CP437 lacks, and a
// control character, is '?'.
std::string Utf8ToCp437(std::string_view bytes);

// Little-endian numbers of a binary drop file, 0 past its end.
uint16_t Word(std::string_view bytes, size_t offset);
int16_t SignedWord(std::string_view bytes, size_t offset);
uint32_t LongWord(std::string_view bytes, size_t offset);
// A fixed field of a binary file, blanks and NULs at its end cut off.
std::string Field(std::string_view bytes, size_t offset, size_t length);
// A Pascal string: a length byte, then up to `capacity` bytes.
std::string PascalString(std::string_view bytes, size_t offset, size_t capacity);

}  // namespace platform::host::drop_text
