// How fast the block scan reads a nodelist: 40,000 entries on the virtual
// PC, and 1,000,000 entries (125 MB) both in memory, beside memmem and
// memchr over the same bytes, and on the virtual PC.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "nodesearch/block_search.h"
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

// ---------------------------------------------------------------- 1M entries

constexpr size_t kMillion = 1000000;

// A made-up nodelist of a million nodes; about one name in six ends in BBS.
// No byte of it is FFh, so that memchr for FFh reads it all.
const std::string& MillionEntries() {
  static const std::string list = [] {
    const std::vector<std::string> adjectives = {
        "Amber",  "Copper", "Silent",  "Northern", "Crooked", "Velvet",  "Iron",   "Lantern",
        "Hollow", "Quiet",  "Saffron", "Granite",  "Willow",  "Harbour", "Cobalt", "Ember",
        "Foggy",  "Little", "Tidal",   "Paper",    "Ashen",   "Brass",   "Cedar",  "Drift"};
    const std::vector<std::string> nouns = {
        "Kettle", "Outpost",  "Lighthouse", "Relay",   "Archive",  "Workshop",
        "Tavern", "Signal",   "Orchard",    "Depot",   "Exchange", "Cellar",
        "Harbor", "Junction", "Library",    "Station", "Lodge",    "Beacon",
        "Mill",   "Terminal", "Crossing",   "Garden",  "Forge",    "Loft"};
    const std::vector<std::string> towns = {
        "Wrenford",    "Ostmere",           "Calloway Bay",  "Pellham",      "Dunmarrow",
        "Brightwater", "Fallowmere",        "Kestrel Point", "Norhaven",     "Elmsworth",
        "Quillby",     "Harrowgate Vale",   "Tamsin Cross",  "Mirefield",    "Saltcombe",
        "Ravensholt",  "Lindqvist Harbour", "Oakhollow",     "Port Ambrose", "Thistlewick"};
    const std::vector<std::string> regions = {"ON", "BC", "NS", "QC", "MB", "NB", "AB", "SK"};
    const std::vector<std::string> areas = {"519", "613", "902", "416", "604", "250"};
    const std::vector<int16_t> bauds = {2400, 9600, 14400, 19200, 28800, 9600};
    std::mt19937 random(1);
    auto pick = [&](const auto& words) { return words[random() % words.size()]; };
    std::string bytes;
    bytes.reserve(kMillion * 125);
    for (size_t i = 0; i < kMillion; ++i) {
      // One draw to a statement: the order of draws is then the same everywhere.
      std::string name = pick(adjectives);
      name += " " + pick(nouns);
      if (random() % 6 == 0) name += " BBS";
      std::string location = pick(towns);
      location += " " + pick(regions);
      std::string phone = "-Unpublished-";
      if (random() % 20 != 0) {
        phone = "1-" + pick(areas) + "-555-0" + std::to_string(100 + random() % 900);
      }
      // Nets of 200 nodes, 155 nets to a zone.
      bytes += EntryBytes({.zone = static_cast<int16_t>(1 + i / 31000),
                           .net = static_cast<int16_t>(100 + i / 200 % 155),
                           .node = static_cast<int16_t>(i % 200),
                           .name = name,
                           .location = location,
                           .phone = phone,
                           .baud = pick(bauds)});
    }
    return bytes;
  }();
  return list;
}

using nodesearch::SearchField;
using nodesearch::SearchRequest;

const SearchRequest kNameMiss{SearchField::Name, "QUIXOTE", true};
const SearchRequest kLocationMiss{SearchField::Location, "TIMBUKTU", true};
const SearchRequest kPhoneMiss{SearchField::Phone, "7-495-", true};
const SearchRequest kNameBbs{SearchField::Name, "BBS", true};

// The scan's work without the door, over the list in memory block by block:
// the search, and for every candidate its entry upper-cased and its field
// tested, as ScanNodelist does them, on the given kernel.
void BM_Kernel(benchmark::State& state, const SearchRequest& request, cpu::Kernel kernel) {
  if (!cpu::KernelAvailable(kernel)) {
    state.SkipWithError("the kernel is not available here");
    return;
  }
  const cpu::Kernel saved = nodesearch::ActiveKernel();
  nodesearch::UseKernel(kernel);
  const std::string& list = MillionEntries();
  const auto* stored = reinterpret_cast<const uint8_t*>(list.data());
  int64_t results = 0;
  for (auto _ : state) {
    results = 0;
    const nodesearch::ByteSearcher searcher(request.value, request.foldCase);
    uint8_t folded[nodesearch::kEntrySize];
    for (size_t start = 0; start < list.size(); start += nodesearch::kBlockSize) {
      const uint8_t* const block = stored + start;
      const size_t bytes = std::min(nodesearch::kBlockSize, list.size() - start);
      for (size_t searchPos = 0;;) {
        const size_t found = searcher.Find(block, bytes, searchPos);
        if (found == bytes) break;
        const size_t entryIndex = found / nodesearch::kEntrySize;
        searchPos = (entryIndex + 1) * nodesearch::kEntrySize;
        const uint8_t* entry = block + entryIndex * nodesearch::kEntrySize;
        if (request.foldCase) {
          nodesearch::FoldEntries(entry, folded, nodesearch::kEntrySize);
          entry = folded;
        }
        if (nodesearch::FieldMatches(entry, request)) ++results;
      }
    }
    benchmark::DoNotOptimize(results);
  }
  nodesearch::UseKernel(saved);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.size()));
  state.counters["results"] = static_cast<double>(results);
}

// glibc's memmem for the same value over the same bytes, unfolded.
void BM_Memmem(benchmark::State& state, const std::string& value) {
  const std::string& list = MillionEntries();
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    const char* at = list.data();
    const char* const end = list.data() + list.size();
    while (const void* found =
               ::memmem(at, static_cast<size_t>(end - at), value.data(), value.size())) {
      ++hits;
      at = static_cast<const char*>(found) + 1;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.size()));
  state.counters["hits"] = static_cast<double>(hits);
}

// memchr for a byte the list does not hold: how fast these bytes can be read at all.
void BM_Memchr(benchmark::State& state) {
  const std::string& list = MillionEntries();
  const char absent = '\xFF';
  if (list.find(absent) != std::string::npos) {
    state.SkipWithError("the list holds the byte that memchr looks for");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(list.data(), absent, list.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * list.size()));
}

// The whole ScanNodelist over the million entries on the virtual PC, in local
// mode: file reads, the key poll after every candidate search and, for many
// hits, the listing on the local screen with Enter at every page question.
struct MillionRig : DoorRig {
  MillionRig() {
    directory.Write("QNL_DAT.BBS", MillionEntries());
    directory.Write("DORINFO1.DEF", DoorInfo("COM0", "0", "600"));
    // The clock stands still; whenever the door waits, Enter is pressed.
    backends.idleStep = 0;
    backends.onIdle = [this] {
      if (pc.KeyboardEmpty()) pc.PushKey({'\r', 0x1C});
    };
    door.DoorStart();
  }
};

MillionRig& SharedMillionRig() {
  static MillionRig rig;
  return rig;
}

void BM_Door(benchmark::State& state, const SearchRequest& request) {
  MillionRig& rig = SharedMillionRig();
  nodesearch::NodeSearch search(rig.door);
  for (auto _ : state) {
    search.ShowBanner();
    search.ScanNodelist(request);
    benchmark::DoNotOptimize(search.resultCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMillion * 125));
  state.counters["results"] = static_cast<double>(search.resultCount());
}

// Only the reads of the whole ScanNodelist: what the door's scan costs
// beyond them is the search and the key polls.
void BM_DoorReadsOnly(benchmark::State& state) {
  nodesearch::NodelistReader reader(SharedMillionRig().pc);
  std::vector<uint8_t> block(nodesearch::kBlockSize);
  for (auto _ : state) {
    reader.Open();
    while (!reader.AtEnd()) benchmark::DoNotOptimize(reader.ReadNextBlock(block));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMillion * 125));
}

void RegisterMillion() {
  const std::pair<const char*, const SearchRequest*> searches[] = {{"NameMiss", &kNameMiss},
                                                                   {"LocationMiss", &kLocationMiss},
                                                                   {"PhoneMiss", &kPhoneMiss},
                                                                   {"NameBBS", &kNameBbs}};
  for (const auto& [label, request] : searches) {
    benchmark::RegisterBenchmark((std::string("Million/Kernel/") + label).c_str(), BM_Kernel,
                                 *request, cpu::BestKernel())
        ->Unit(benchmark::kMillisecond);
    // The kernel of CPUs without SSE2 or AVX2, measured here all the same.
    benchmark::RegisterBenchmark((std::string("Million/Portable/") + label).c_str(), BM_Kernel,
                                 *request, cpu::Kernel::Portable)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Million/Memmem/") + label).c_str(), BM_Memmem,
                                 request->value)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Million/Memchr", BM_Memchr)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Million/DoorReadsOnly", BM_DoorReadsOnly)
      ->Unit(benchmark::kMillisecond);
  for (const auto& [label, request] : searches) {
    benchmark::RegisterBenchmark((std::string("Million/Door/") + label).c_str(), BM_Door, *request)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterMillion();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
