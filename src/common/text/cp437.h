// CP437, the PC's code page, and Unicode: one table for the sysop's console
// and for callers whose terminals speak UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// The Unicode character for a CP437 byte (NUL as a blank).
char32_t Cp437ToUnicode(uint8_t byte);
// The CP437 byte for a Unicode character, or 0 when it has none.
uint8_t UnicodeToCp437(char32_t character);
// Appends the UTF-8 form of a character.
void AppendUtf8(char32_t character, std::string& out);
// The length of the well-formed UTF-8 character that starts `text`, and the
// character; 0 when none does (no overlong forms, no surrogates, nothing
// past U+10FFFF).
size_t DecodeUtf8Character(std::string_view text, char32_t& character);

}  // namespace text
