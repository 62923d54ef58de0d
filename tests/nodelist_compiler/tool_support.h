// Helpers for the nodelist tool's tests: lists with a right CRC, ZIP
// archives, and the command run with its output captured.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nodelist_compiler/compiler_check.h"
#include "nodelist_compiler/nodelist_compiler.h"

namespace testing_support {

inline std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

// A first line that states the CRC of `body`.
inline std::string Header(const std::string& title, const std::string& body) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05u", nodelist::NodelistCrc(body));
  return ";A " + title + " : " + digits;
}

// A list as published: its first line states the CRC of the rest.
inline std::string Published(const std::vector<std::string>& lines,
                             const std::string& title = "Test list") {
  const std::string body = Lines(lines);
  return Header(title, body) + "\r\n" + body + "\x1a";
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteZip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, text] : members) {
    zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// A made-up list of `nodes` plain node lines under one Zone and a Host line
// for every 200, each line different, all of them ordinary.
inline std::vector<std::string> PlainNodes(size_t nodes) {
  std::vector<std::string> lines = {"Zone,1,Zone_One,Here,Sysop,1-555,9600"};
  for (size_t i = 0; i < nodes; ++i) {
    if (i % 200 == 0) lines.push_back("Host," + std::to_string(100 + i / 200) + ",Net,H,S,P,300");
    const std::string n = std::to_string(i);
    lines.push_back((i % 20 == 0 ? "Hub," : ",") + std::to_string(i % 200 + 1) + ",Node_" + n +
                    ",Town_" + std::string(i % 23, 'x') + ",Sysop " + n + ",1-555-" + n + "," +
                    std::to_string(300 * (i % 120)) + ",CM,XA");
  }
  return lines;
}

struct CommandResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline CommandResult RunCommand(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "pathmere-nodelist");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  CommandResult result;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Unconfined: the test's own process goes on to other tests.
  result.exitCode =
      nodelist::Main(static_cast<int>(argv.size()), argv.data(), /*mayConfine=*/false);
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

}  // namespace testing_support
