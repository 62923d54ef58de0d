// pathmere-nodelist update: a board's weekly nodelist job in one call.
#pragma once

namespace nodelist {

// The help text's lines for update.
extern const char* const kUpdateHelp;

// pathmere-nodelist update INBOUND -l LIST -o DATAFILE [--used FOLDER] [-v];
// argv[1] is "update". Unless `mayConfine` is false (the tests, in process) or
// --no-confine is given, it confines itself once it has read its inputs.
int Update(int argc, char** argv, bool mayConfine);

}  // namespace nodelist
