#include "platform/host/line/telnet_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/telnet_reading.h"

namespace {

using platform::host::TelnetGuard;
using testing_support::ReadGuardedTelnet;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (const int byte : bytes) text += static_cast<char>(byte);
  return text;
}

struct Form {
  const char* name;
  std::string sent;
  std::string guarded;  // what the telnet decoder is given
};

// The ways a caller could once put a subnegotiation past the guard, and the
// commands around them.
std::vector<Form> Forms() {
  const std::string compress2 = Bytes({255, 250, 86, 255, 240}) + "x\x9c";
  const std::string mssp512 =
      Bytes({255, 250, 70}) + std::string(509, 'v') + Bytes({255, 240}) + "abc";
  std::vector<Form> forms;
  for (const int negotiation : {251, 252, 253, 254}) {
    // IAC DO IAC: the second 255 is DO's option, so the third starts a command.
    forms.push_back({.name = "negotiation of option 255, then compression",
                     .sent = Bytes({255, negotiation, 255}) + compress2,
                     .guarded = Bytes({255, negotiation, 255}) + "x\x9c"});
  }
  forms.push_back({.name = "MSSP after IAC DO IAC",
                   .sent = Bytes({255, 253, 255}) + mssp512,
                   .guarded = Bytes({255, 253, 255}) + "abc"});
  forms.push_back({.name = "ff ff pairs after IAC WILL",
                   .sent = Bytes({255, 251, 255, 255, 255}) + compress2,
                   .guarded = Bytes({255, 251, 255, 255, 255}) + "x\x9c"});
  forms.push_back({.name = "a subnegotiation of option 255",
                   .sent = Bytes({255, 250, 255, 'x', 255, 240, 'a'}),
                   .guarded = "a"});
  forms.push_back({.name = "a data 255 inside a subnegotiation",
                   .sent = Bytes({255, 250, 24, 255, 255, 240, 255, 240, 'a'}),
                   .guarded = "a"});
  forms.push_back({.name = "a negotiation ends a subnegotiation",
                   .sent = Bytes({255, 250, 24, 0, 'x', 255, 251, 1, 'a'}),
                   .guarded = Bytes({255, 251, 1, 'a'})});
  forms.push_back({.name = "IAC SB inside a subnegotiation starts another",
                   .sent = Bytes({255, 250, 24, 255, 250, 86, 255, 240, 'a'}),
                   .guarded = "a"});
  forms.push_back({.name = "commands pass, a lone SE and a non-command do not",
                   .sent = Bytes({255, 241, 255, 246, 255, 240, 255, 'A', 'b'}),
                   .guarded = Bytes({255, 241, 255, 246, 'b'})});
  forms.push_back({.name = "data 255",
                   .sent = Bytes({'a', 255, 255, 'b'}),
                   .guarded = Bytes({'a', 255, 255, 'b'})});
  return forms;
}

TEST(TelnetGuard, EveryFormSplitAtEveryByteGivesOneWholeStream) {
  for (const Form& form : Forms()) {
    for (size_t split = 0; split <= form.sent.size(); ++split) {
      TelnetGuard guard;
      std::string first;
      std::string second;
      guard.Filter(std::string_view(form.sent).substr(0, split), first);
      guard.Filter(std::string_view(form.sent).substr(split), second);
      EXPECT_EQ(first + second, form.guarded) << form.name << ", split at " << split;
      EXPECT_EQ(ReadGuardedTelnet(first).fault, "") << form.name << ", split at " << split;
      EXPECT_EQ(ReadGuardedTelnet(second).fault, "") << form.name << ", split at " << split;
      EXPECT_FALSE(guard.Inside()) << form.name;
    }
    // Every boundary at once: a byte a read.
    TelnetGuard guard;
    std::string bytewise;
    for (const char c : form.sent) guard.Filter(std::string_view(&c, 1), bytewise);
    EXPECT_EQ(bytewise, form.guarded) << form.name;
  }
}

TEST(TelnetGuard, ACommandCutOffIsHeldUntilItsEnd) {
  TelnetGuard guard;
  std::string out;
  guard.Filter(Bytes({'a', 255}), out);
  EXPECT_EQ(out, "a");
  EXPECT_TRUE(guard.Inside());
  guard.Filter(Bytes({253}), out);
  EXPECT_EQ(out, "a");
  guard.Filter(Bytes({1, 'b'}), out);
  EXPECT_EQ(out, Bytes({'a', 255, 253, 1, 'b'}));
}

// libtelnet reads what the guard hands on as the guard does: the same data,
// and never a subnegotiation, compression or error.
TEST(TelnetGuard, LibtelnetSeesNoSubnegotiationInAnyForm) {
  for (const Form& form : Forms()) {
    TelnetGuard guard;
    std::vector<std::string> pieces;
    for (const char c : form.sent) guard.Filter(std::string_view(&c, 1), pieces.emplace_back());
    const testing_support::LibtelnetReading seen = testing_support::ReadWithLibtelnet(pieces);
    EXPECT_EQ(seen.data, ReadGuardedTelnet(form.guarded).data) << form.name;
    EXPECT_EQ(seen.refused, 0) << form.name;
  }
}

}  // namespace
