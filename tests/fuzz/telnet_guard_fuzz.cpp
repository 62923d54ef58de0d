// The telnet guard on any bytes in any pieces. The first two bytes seed the
// sizes of the pieces. What the guard hands on must be, for every piece, a
// whole stream (support/telnet_reading.h) with no subnegotiation; the same
// however the input was cut; already in its own form (guarding it again
// changes nothing); and read by libtelnet as the same data, with no
// subnegotiation, compression, warning or error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/line/telnet_guard.h"
#include "support/telnet_reading.h"

namespace {

using platform::host::TelnetGuard;
using testing_support::ReadGuardedTelnet;

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "telnet guard: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::minstd_rand pieces(1u + data[0] + 256u * data[1]);
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::string whole;
  TelnetGuard().Filter(input, whole);
  const testing_support::TelnetReading reading = ReadGuardedTelnet(whole);
  if (!reading.fault.empty()) Fail("not a whole stream:", reading.fault);

  std::string again;
  TelnetGuard().Filter(whole, again);
  if (again != whole) Fail("its output guarded again differs");

  TelnetGuard guard;
  std::vector<std::string> guarded;
  std::string joined;
  for (std::string_view rest = input; !rest.empty();) {
    const size_t length = std::min<size_t>(rest.size(), 1 + pieces() % 97);
    std::string& out = guarded.emplace_back();
    guard.Filter(rest.substr(0, length), out);
    rest.remove_prefix(length);
    const testing_support::TelnetReading piece = ReadGuardedTelnet(out);
    if (!piece.fault.empty()) Fail("a piece is not a whole stream:", piece.fault);
    joined += out;
  }
  const testing_support::LibtelnetReading seen = testing_support::ReadWithLibtelnet(guarded);
  if (joined != whole) Fail("the pieces differ from the whole");
  if (seen.refused != 0) Fail("libtelnet saw a subnegotiation, compression or fault");
  if (seen.data != reading.data) Fail("libtelnet read other data");
  return 0;
}
