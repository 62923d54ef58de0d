// pathmere-nodelist update: a board's weekly nodelist job in one call.
#pragma once

namespace nodelist {

// The help text's lines for update.
extern const char* const kUpdateHelp;

// pathmere-nodelist update INBOUND -l LIST -o DATAFILE [--used FOLDER] [-v];
// argv[1] is "update".
int Update(int argc, char** argv);

}  // namespace nodelist
