/*
 * Turns argv into a CommandLine: getopt_long feeds a loop that fills the options, and what is left
 * over becomes the drop file. Help and version print and return at once with exit code 0. Mistakes
 * are collected during the loop and reported only after it, on the error stream and in the call
 * log, with exit code 2. That order lets a log file or node given after the mistake still be used
 * for the report. The environment's log path is filled in just before, for the same reason.
 */
#include "platform/host/board/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/host/board/call_log.h"
#include "platform/host/board/messages.h"

#ifndef PATHMERE_VERSION
#define PATHMERE_VERSION "unknown"
#endif

namespace platform::host {

namespace {

const char kUsage[] =
    "usage: pathmere [-n NODE] [-d DATAFILE] [-g 0|1] [-l SETTING] [--log FILE]\n"
    "                [DROPFILE]\n";

const char kHelp[] =
    "Searches the board's nodelist for one caller: a BBS door.\n"
    "\n"
    "  DROPFILE            the board's drop file: BBSDEV.DRP, DORINFO1.DEF (or\n"
    "                      DORINFOn.DEF), LOCAL.DEF, DOOR32.SYS, DOOR.SYS,\n"
    "                      CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS, PCBOARD.SYS or\n"
    "                      EXITINFO.BBS, in any case; without it, the file\n"
    "                      BBSDEV_DRP names, else the first of them in the current\n"
    "                      directory\n"
    "  -d, --data FILE     the nodelist data file (made by pathmere-nodelist);\n"
    "                      QNL_DAT.BBS in the current directory without it\n"
    "  -n, --node NODE     the board's node number, for messages and the log\n"
    "  -g, --graphics 0|1  plain text (0) or ANSI colour (1), whatever the drop\n"
    "                      file says\n"
    "  -l, --line SETTING  the caller's line, as in PATHMERE_COMn (which wins when\n"
    "                      set): stdio,vt serves UTF-8 and CP437 callers alike\n"
    "                      behind a board that turns CP437 into UTF-8\n"
    "      --log FILE      add a line to FILE when a call starts and when it ends\n"
    "                      (or set PATHMERE_LOG)\n"
    "      --no-confine    run without the confinement the door puts itself in\n"
    "                      after start-up (see pathmere(1) for what that costs)\n"
    "  -h, --help          this text\n"
    "      --version       the program's name and version\n"
    "\n"
    "The caller's line for a COM port is PATHMERE_COMn (stdio by default; fd:N,\n"
    "tcp-listen:HOST:PORT or a device path). See pathmere(1).\n";

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CommandLine command;
  // Long options without a letter start at 1000, above any character code, so they cannot be
  // mistaken for a short option in the switch.
  enum { kLog = 1000, kVersion, kNoConfine };
  const option options[] = {
      {"node", required_argument, nullptr, 'n'},
      {"data", required_argument, nullptr, 'd'},
      {"graphics", required_argument, nullptr, 'g'},
      {"line", required_argument, nullptr, 'l'},
      {"log", required_argument, nullptr, kLog},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {"no-confine", no_argument, nullptr, kNoConfine},
      {nullptr, 0, nullptr, 0},
  };
  // The first mistake is told; the rest of the line is still read for the
  // log and the node, so that a board that repaints at once loses nothing.
  std::optional<std::string> firstMistake;
  auto mistake = [&](const std::string& what) {
    if (!firstMistake) firstMistake = what;
  };
  opterr = 0;  // the messages are ours
  // 0, not 1: glibc then also forgets where it was inside a group of short
  // options of an earlier call, whose argv may be gone.
  optind = 0;
  for (;;) {
    // At least 1, as argv[0] is the program's own name and must not be quoted as the option at
    // fault.
    const int previous = std::max(optind, 1);  // 0 until the first call
    // The leading colon makes getopt_long return ':' for an option without its value, instead of
    // the '?' of an unknown option, so the two get different messages.
    const int choice = getopt_long(argc, argv, ":n:d:g:l:h", options, nullptr);
    if (choice == -1) break;
    // Once there is a mistake, a later --help is passed over too and the exit code stays 2; a
    // --help before the mistake has already returned.
    if (firstMistake && choice != kLog && choice != 'n') continue;
    switch (choice) {
      case 'n':
        command.options.node = optarg;
        break;
      case 'd':
        command.options.dataFile = optarg;
        break;
      case 'g': {
        const std::string value = optarg;
        if (value != "0" && value != "1") {
          mistake("--graphics takes 0 (plain) or 1 (ANSI colour), not '" + value + "'");
        }
        // A bad value ends up as 0 here, but the mistake told above sets exit code 2 anyway.
        command.options.graphics = value == "1" ? 1 : 0;
        break;
      }
      case 'l': {
        std::string error;
        // No setting comes back for text it cannot read, and `error` then holds the reason.
        command.options.line = ParseLineSetting(optarg, error);
        if (!command.options.line) mistake("--line: " + error);
        break;
      }
      case kLog:
        command.options.logFile = optarg;
        break;
      case kNoConfine:
        command.options.confine = false;
        break;
      case 'h':
        out << kUsage << kHelp;
        command.exitCode = 0;
        return command;
      case kVersion:
        out << "pathmere " PATHMERE_VERSION "\n";
        command.exitCode = 0;
        return command;
      case ':':
        mistake(std::string("option '") + argv[previous] + "' needs a value");
        break;
      default:
        // For an unknown short option such as -x, optopt holds the letter, which matters within a
        // group like -hx; for an unknown long option it is 0 and the argument itself is named.
        mistake(std::string("unknown option '") +
                (optopt ? std::string("-") + static_cast<char>(optopt) : argv[previous]) + "'");
        break;
    }
  }
  // glibc's getopt_long has by now moved the operands behind the options, so "DOOR.SYS -n 2" and
  // "-n 2 DOOR.SYS" give the same list.
  std::vector<std::string> files(argv + optind, argv + argc);
  if (files.size() > 1) {
    mistake("one drop file only, not '" + files[0] + "' and '" + files[1] + "'");
  }
  if (!files.empty()) command.options.dropFile = files[0];
  // --log wins over the environment. This must stay ahead of the report below, which writes to
  // that file.
  if (command.options.logFile.empty()) {
    if (const char* log = std::getenv("PATHMERE_LOG")) command.options.logFile = log;
  }
  if (firstMistake) {
    err << "pathmere: " << Quoted(*firstMistake) << "\n" << kUsage;
    // A log object for this one line, closed again at the end of the statement. With an empty path
    // it writes nothing.
    CallLog(command.options.logFile).Note(command.options.node, Quoted(*firstMistake));
    command.exitCode = 2;
  }
  return command;
}

}  // namespace platform::host
