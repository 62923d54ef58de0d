// Must not compile: the application calls the kit, never the host.
#include "nodesearch/node_search.h"
#include "platform/host/host_pc.h"
