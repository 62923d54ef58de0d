// The quick path's byte work on an ordinary line: cutting it at its end and
// its commas, reading its numbers and making its entry, in the form of each
// kernel; and the text areas' blanks, which the general path shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/cpu/kernel.h"
#include "nodelist/entry.h"
#include "nodelist_compiler/nodelist_text.h"

namespace nodelist {

// Longer lines, and lines whose end is not yet read, take the general path.
inline constexpr size_t kQuickLineLimit = 512;
static_assert(kQuickLineLimit < kLineLimit);

// The vector kernels cut a line from the masks of one window of 128 bytes,
// which holds most lines whole: no branch on where a comma falls. Their
// loads reach past the bytes given by up to the window, which the line
// reader leaves readable after them.
inline constexpr size_t kWindow = 128;
static_assert(LineReader::kReadSlack >= kWindow);

// Where a line ends (its CR) and where its first seven commas stand, counted
// from its start; a comma that is not there stands past the end.
struct LineCut {
  size_t end = 0;
  size_t comma[7] = {};
};

// The steps of the quick path in one kernel's form.
struct QuickLineKernel {
  // Cuts the line at `line` when it ends in CR LF before `limit` and within
  // kQuickLineLimit bytes. The bytes from `limit` on are never taken for the
  // line's own, but loads may read up to kWindow - 1 of them.
  bool (*cutLine)(const char* line, const char* limit, LineCut& cut);
  // Makes the entry of an ordinary line, as EncodeEntry and the blanks for
  // underscores make it. True when its fields may hold control bytes, left
  // for BlankControls: rare, so only those lines pay for a second look.
  bool (*putEntry)(char* entry, const EntryFields& fields);
  // Whether Digits may take eight digits at once (as little-endian words).
  bool wholeWords;
};

// The forms of an available kernel.
const QuickLineKernel& QuickLineKernelFor(cpu::Kernel kernel);

// The keywords of the lines the quick path takes: none, Hub, Pvt, Hold and
// Down, in any case. A byte ORed with 20h is a lower-case letter only when
// it was that letter in either case.
inline bool IsOrdinaryKeyword(const char* field, size_t length) {
  const auto is = [field](std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) {
      if ((field[i] | 0x20) != word[i]) return false;
    }
    return true;
  };
  switch (length) {
    case 0:
      return true;
    case 3:
      return is("hub") || is("pvt");
    case 4:
      return is("hold") || is("down");
    default:
      return false;
  }
}

// A field of one to nine digits, as ParseNumber reads it; -1 for any other.
// With `wholeWords`, reads eight bytes from `field`, whatever its length.
[[gnu::always_inline]] inline long Digits(const char* field, size_t length, bool wholeWords) {
  if (length == 0 || length > 9) return -1;
  if (wholeWords && length <= 8) {
    // Eight digits at once, little-endian, the first the highest: the field
    // moved to the top bytes, zeros before it.
    constexpr uint64_t kZeros = 0x3030303030303030;
    constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0;
    uint64_t bytes;
    std::memcpy(&bytes, field, sizeof bytes);
    const unsigned shift = 8 * static_cast<unsigned>(8 - length);
    bytes = (bytes << shift) | (kZeros & ((uint64_t{1} << shift) - 1));
    if ((bytes & kHighNibbles) != kZeros ||
        ((bytes + 0x0606060606060606) & kHighNibbles) != kZeros) {
      return -1;
    }
    bytes = (bytes & 0x0F0F0F0F0F0F0F0F) * (10 * 256 + 1) >> 8;  // pairs of digits
    bytes = (bytes & 0x00FF00FF00FF00FF) * (100 * 65536 + 1) >> 16;
    return static_cast<long>((bytes & 0x0000FFFF0000FFFF) * (10000 * (uint64_t{1} << 32) + 1) >>
                             32);
  }
  long value = 0;
  for (size_t i = 0; i < length; ++i) {
    const auto digit = static_cast<unsigned char>(field[i] - '0');
    if (digit > 9) return -1;
    value = value * 10 + digit;
  }
  return value;
}

// Lists write blanks as underscores: every '_' of the text areas of `entry`
// becomes a blank. The general path's way; the quick one blanks them as it
// copies the fields.
void SpacesForUnderscores(char* entry);

// Whether the fields stored in `entry`, made from `fields`, hold a control
// byte (0 to 31 or 127), which the door would send to callers' terminals,
// where ESC and BEL act. A quick look before BlankControls.
bool HasControls(cpu::Kernel kernel, const char* entry, const EntryFields& fields);

// Blanks for the control bytes of the fields stored in `entry`, made from
// `fields`; how many there were.
int BlankControls(char* entry, const EntryFields& fields);

}  // namespace nodelist
