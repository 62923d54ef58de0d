// How fast the block scan reads a full-size nodelist on the virtual PC.
#include <benchmark/benchmark.h>

#include "nodesearch/node_search.h"
#include "support/nodelist_writer.h"
#include "support/scripted.h"

namespace {

using testing_support::DoorRig;
using testing_support::Entry;
using testing_support::EntryBytes;

constexpr int kEntries = 40000;

// A local door over a list of 40,000 nodes, of which every 2500th is a SMITH (one page).
struct ScanRig : DoorRig {
  ScanRig() {
    std::string list;
    list.reserve(static_cast<size_t>(kEntries) * 125);
    for (int i = 0; i < kEntries; ++i) {
      list += EntryBytes({.zone = 1,
                          .net = static_cast<int16_t>(i / 200),
                          .node = static_cast<int16_t>(i % 200),
                          .name = i % 2500 == 0 ? "Smith Relay" : "Lantern Orchard",
                          .location = "Tilbury ON",
                          .phone = "1-519-555-0142",
                          .baud = 9600});
    }
    directory.Write("QNL_DAT.BBS", list);
    directory.Write("DORINFO1.DEF", DoorInfo("COM0", "0", "600"));
    door.DoorStart();
  }
};

void Scan(benchmark::State& state, nodesearch::SearchRequest request) {
  ScanRig rig;
  nodesearch::NodeSearch search(rig.door);
  for (auto _ : state) {
    search.ShowBanner();
    search.ScanNodelist(request);
    benchmark::DoNotOptimize(search.resultCount());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["results"] = static_cast<double>(search.resultCount());
}

void BM_ScanName(benchmark::State& state) {
  Scan(state, {nodesearch::SearchField::Name, "SMITH", true});
}
void BM_ScanNameManyCandidates(benchmark::State& state) {
  // "OR" is in every name: a candidate in each entry, each one tested.
  Scan(state, {nodesearch::SearchField::Location, "ORC", true});
}
void BM_ScanNode(benchmark::State& state) {
  const std::string address = std::string("\x01\x00\xC7\x00\x00\x00", 6);  // 1:199/0, the last net
  Scan(state, {nodesearch::SearchField::Node, address, false});
}

BENCHMARK(BM_ScanName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanNameManyCandidates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanNode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
