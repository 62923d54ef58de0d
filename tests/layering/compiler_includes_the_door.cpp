// Must not compile: the compiler shares the entry with the door, nothing else.
#include "nodelist_compiler/nodelist_compiler.h"
#include "nodesearch/node_search.h"
