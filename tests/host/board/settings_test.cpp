#include "platform/host/board/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using platform::host::ClockRate;
using platform::host::ParseLineSetting;

struct BadLine {
  const char* value;
  const char* error;
};

// Each mistake gets one line that names it, before anything is opened.
TEST(LineSettings, MistakesAreNamed) {
  const BadLine cases[] = {
      {"tcp-listen:127.0.0.1:99999",
       "'tcp-listen:127.0.0.1:99999': the port must be a number from 1 to 65535, not '99999'"},
      {"tcp-listen:127.0.0.1:0",
       "'tcp-listen:127.0.0.1:0': the port must be a number from 1 to 65535, not '0'"},
      {"tcp-listen::65536,raw",
       "'tcp-listen::65536,raw': the port must be a number from 1 to 65535, not '65536'"},
      {"tcp-listen:[::1]:telnet",
       "'tcp-listen:[::1]:telnet': the port must be a number from 1 to 65535, not 'telnet'"},
      {"tcp-listen:127.0.0.1:2323,utf-8",
       "'tcp-listen:127.0.0.1:2323,utf-8': unknown suffix ',utf-8'; the suffixes are ,telnet "
       ",raw ,utf8 and ,vt"},
      {"stdio,utf-8,raw",
       "'stdio,utf-8,raw': unknown suffix ',utf-8'; the suffixes are ,telnet ,raw ,utf8 and ,vt"},
      {"/dev/ttyS0,UTF8",
       "'/dev/ttyS0,UTF8': unknown suffix ',UTF8'; the suffixes are ,telnet ,raw ,utf8 and ,vt"},
      {"fd:3,", "'fd:3,': unknown suffix ','; the suffixes are ,telnet ,raw ,utf8 and ,vt"},
  };
  for (const BadLine& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseLineSetting(c.value, error)) << c.value;
    EXPECT_EQ(error, c.error);
  }
}

TEST(LineSettings, GoodOnesStillParse) {
  for (const char* value : {"tcp-listen:127.0.0.1:1", "tcp-listen:[::1]:65535,raw,utf8",
                            "stdio,vt,telnet", "/dev/serial/by-id/a,b/port0,utf8", "fd:7"}) {
    std::string error;
    EXPECT_TRUE(ParseLineSetting(value, error)) << value;
    EXPECT_EQ(error, "");
  }
  std::string error;
  EXPECT_EQ(ParseLineSetting("/dev/serial/by-id/a,b/port0,utf8", error)->path,
            "/dev/serial/by-id/a,b/port0");
}

TEST(ClockRateSetting, OnlyASaneFactorIsTaken) {
  const struct {
    const char* value;
    double rate;
  } cases[] = {{"0.001", 0.001}, {"10000", 10000}, {"60", 60},  {"1e-13", 1},
               {"0.0009", 1},    {"10001", 1},     {"0", 1},    {"-5", 1},
               {"nan", 1},       {"inf", 1},       {"fast", 1}, {"60x", 1}};
  for (const auto& c : cases) {
    setenv("PATHMERE_CLOCK_RATE", c.value, 1);
    std::string warning;
    EXPECT_EQ(ClockRate(warning), c.rate) << c.value;
    EXPECT_EQ(warning.empty(), c.rate != 1) << c.value;
    if (!warning.empty()) {
      EXPECT_EQ(warning, std::string("PATHMERE_CLOCK_RATE: '") + c.value +
                             "' is not a number from 0.001 to 10000; the clock runs at 1");
    }
  }
  unsetenv("PATHMERE_CLOCK_RATE");
}

}  // namespace
