// Pathmere: the nodelist search door, on a virtual PC over the host's lines.
#include "doorkit/door.h"
#include "nodesearch/node_search.h"
#include "platform/host/host_pc.h"

int main() {
  return platform::host::RunOnHost([](platform::Pc& pc) {
    doorkit::Door door(pc);
    nodesearch::NodeSearch search(door);
    search.RunNodeSearch();
  });
}
