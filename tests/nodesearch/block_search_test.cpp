// The block fold and byte search on every kernel this CPU has, against the
// scan as it was first written: a per-byte fold and a Boyer-Moore-Horspool
// search, kept here as the reference.
#include "nodesearch/block_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "nodesearch/call.h"

namespace cpu {
void PrintTo(Kernel kernel, std::ostream* out) { *out << KernelName(kernel); }
}  // namespace cpu

namespace {

using namespace testing_support;
using nodesearch::ByteSearcher;
using nodesearch::kBlockEntries;
using nodesearch::kEntrySize;
using nodesearch::SearchField;
using nodesearch::SearchRequest;

const std::vector<cpu::Kernel> kKernels = {cpu::Kernel::Portable, cpu::Kernel::Sse2,
                                           cpu::Kernel::Avx2};

// Makes every fold and search use one kernel while it lives.
class KernelChoice {
 public:
  explicit KernelChoice(cpu::Kernel kernel) : saved_(nodesearch::ActiveKernel()) {
    nodesearch::UseKernel(kernel);
  }
  ~KernelChoice() { nodesearch::UseKernel(saved_); }

 private:
  cpu::Kernel saved_;
};

void SkipUnlessAvailable(cpu::Kernel kernel) {
  if (!cpu::KernelAvailable(kernel)) {
    GTEST_SKIP() << cpu::KernelName(kernel) << " is not available here";
  }
}

bool ReferenceIsNumberByte(size_t offsetInEntry) {
  return (offsetInEntry >= 1 && offsetInEntry < 7) || offsetInEntry == 121 || offsetInEntry == 122;
}

void ReferenceFold(std::string& block) {
  for (size_t i = 0; i < block.size(); ++i) {
    auto& byte = reinterpret_cast<uint8_t&>(block[i]);
    if (byte >= 'a' && byte <= 'z' && !ReferenceIsNumberByte(i % kEntrySize)) byte -= 32;
  }
}

using Candidates = std::vector<size_t>;  // offsets in the file

// The candidate searches of a whole scan, block by block, without the field test.
Candidates ReferenceCandidates(const std::string& file, const SearchRequest& request) {
  Candidates found;
  const std::boyer_moore_horspool_searcher searcher(request.value.begin(), request.value.end());
  const size_t whole = file.size() / kEntrySize * kEntrySize;
  for (size_t start = 0; start < whole; start += kEntrySize * kBlockEntries) {
    std::string block = file.substr(start, std::min(kEntrySize * kBlockEntries, whole - start));
    if (request.foldCase) ReferenceFold(block);
    size_t searchPos = 0;
    while (searchPos < block.size()) {
      const auto at =
          std::search(block.begin() + static_cast<ptrdiff_t>(searchPos), block.end(), searcher);
      if (at == block.end()) break;
      const auto offset = static_cast<size_t>(at - block.begin());
      found.push_back(start + offset);
      searchPos = (offset / kEntrySize + 1) * kEntrySize;
    }
  }
  return found;
}

// The same searches with the kernel, over the blocks as stored.
Candidates KernelCandidates(const std::string& file, const SearchRequest& request) {
  Candidates found;
  const ByteSearcher searcher(request.value, request.foldCase);
  const size_t whole = file.size() / kEntrySize * kEntrySize;
  for (size_t start = 0; start < whole; start += kEntrySize * kBlockEntries) {
    const size_t bytes = std::min(kEntrySize * kBlockEntries, whole - start);
    const auto* block = reinterpret_cast<const uint8_t*>(file.data() + start);
    for (size_t searchPos = 0;;) {
      const size_t offset = searcher.Find(block, bytes, searchPos);
      if (offset == bytes) break;
      found.push_back(start + offset);
      searchPos = (offset / kEntrySize + 1) * kEntrySize;
    }
  }
  return found;
}

// An entry with some of its bytes, the unread ones too, overwritten.
std::string Raw(const Entry& entry, const std::vector<std::pair<size_t, std::string>>& bytes = {}) {
  std::string raw = EntryBytes(entry);
  for (const auto& [offset, text] : bytes) raw.replace(offset, text.size(), text);
  return raw;
}

std::vector<std::string> Filler(size_t count) {
  return std::vector<std::string>(count, Raw({.name = "Filler", .location = "Tilbury"}));
}

struct ScanCase {
  const char* name;
  std::function<std::vector<std::string>()> entries;
  SearchRequest request;
  std::vector<size_t> listed;  // entry numbers, in order
};

const ScanCase kScanCases[] = {
    {.name = "matchAcrossTwoEntriesIsNoResult",
     .entries =
         [] {
           return std::vector{Raw({.name = "Quay"}, {{123, "sm"}}),
                              Raw({.name = "Smith Relay"}, {{0, "i"}})};
         },
     .request = {.field = SearchField::Name, .value = "SMI"},
     .listed = {1}},
    {.name = "matchInTheLastBytesOfABlock",
     .entries =
         [] {
           auto entries = Filler(152);
           entries[149] = Raw({.name = "Quay"}, {{123, "qz"}});
           return entries;
         },
     .request = {.field = SearchField::Name, .value = "QZ"}},
    {.name = "matchAcrossTwoBlocksIsNoCandidate",
     .entries =
         [] {
           auto entries = Filler(152);
           entries[149] = Raw({.name = "Quay"}, {{123, "qz"}});
           entries[150] = Raw({.name = "Qzx Relay"}, {{0, "x"}});
           return entries;
         },
     .request = {.field = SearchField::Name, .value = "QZX"},
     .listed = {150}},
    {.name = "matchAtTheEndOfTheLastAreaOfABlock",
     .entries =
         [] {
           auto entries = Filler(150);
           entries[149] = Raw({.phone = std::string(37, '-') + "zed"});
           return entries;
         },
     .request = {.field = SearchField::Phone, .value = "ZED"},
     .listed = {149}},
    {.name = "numberBytesKeepTheirLowerCase",
     .entries =
         [] {
           return std::vector{Raw({.net = 0x6261, .node = 0x6261, .name = "Quay"}),
                              Raw({.name = "Abab Relay"})};
         },
     .request = {.field = SearchField::Name, .value = "ABAB"},
     .listed = {1}},
    {.name = "numberBytesCanStartACandidate",
     .entries =
         [] {
           return std::vector{Raw({.node = 0x4241, .name = "Quay"}, {{7, "c"}}),
                              Raw({.name = "ABC Relay"})};
         },
     .request = {.field = SearchField::Name, .value = "ABC"},
     .listed = {1}},
    {.name = "nodeSearchComparesStoredBytes",
     .entries =
         [] {
           return std::vector{
               Raw({.zone = 0x6261, .net = 0x6463, .node = 0x6665, .name = "Lower"})};
         },
     .request = {.field = SearchField::Node, .value = "abcdef", .foldCase = false},
     .listed = {0}},
    {.name = "lowerCaseBesideUpperCase",
     .entries =
         [] {
           return std::vector{Raw({.name = "sMiTh Relay"}), Raw({.location = "SmItH Falls"}),
                              Raw({.name = "Smithy"})};
         },
     .request = {.field = SearchField::Name, .value = "SMITH"},
     .listed = {0, 2}},
    {.name = "bytesAbove127AreNotLetters",
     .entries =
         [] {
           return std::vector{Raw({.name = "Caf\x82 \xE1\xFA"}), Raw({.name = "CAF\x82 \xC1\xDA"})};
         },
     .request = {.field = SearchField::Name, .value = "\xE1\xFA"},
     .listed = {0}},
    {.name = "bytesAbove127BesideLetters",
     .entries =
         [] {
           return std::vector{Raw({.name = "caf\x82"}), Raw({.name = "CAF\xA2"})};
         },
     .request = {.field = SearchField::Name, .value = "CAF\x82"},
     .listed = {0}},
    {.name = "valueOfOneByte",
     .entries =
         [] {
           return std::vector{Raw({.name = "quay"}), Raw({.location = "Quebec"}),
                              Raw({.name = "Harbour"}, {{0, "q"}}), Raw({.name = "Aqua"}),
                              Raw({.name = "None"})};
         },
     .request = {.field = SearchField::Name, .value = "Q"},
     .listed = {0, 3}},
    {.name = "valueOfTheWholeField",
     .entries =
         [] {
           return std::vector{Raw({.name = "abcdefghijklmnopqrst"}),
                              Raw({.name = "xabcdefghijklmnopqrs"}, {{28, "t"}}),
                              Raw({.name = "ABCDEFGHIJKLMNOPQRS"})};
         },
     .request = {.field = SearchField::Name, .value = "ABCDEFGHIJKLMNOPQRST"},
     .listed = {0}},
};

std::string CaseName(cpu::Kernel kernel, const ScanCase& c) {
  return std::string(cpu::KernelName(kernel)) + "_" + c.name;
}

class ScanCases : public ::testing::TestWithParam<std::tuple<cpu::Kernel, size_t>> {};

TEST_P(ScanCases, CandidatesAsTheReferenceFinds) {
  const auto [kernel, index] = GetParam();
  const ScanCase& c = kScanCases[index];
  SkipUnlessAvailable(kernel);
  const KernelChoice choice(kernel);
  std::string file;
  for (const auto& entry : c.entries()) file += entry;
  const Candidates reference = ReferenceCandidates(file, c.request);
  EXPECT_EQ(KernelCandidates(file, c.request), reference);
}

TEST_P(ScanCases, ListsTheEntriesThatMatch) {
  const auto [kernel, index] = GetParam();
  const ScanCase& c = kScanCases[index];
  SkipUnlessAvailable(kernel);
  const KernelChoice choice(kernel);
  const std::vector<std::string> entries = c.entries();
  std::string file;
  for (const auto& entry : entries) file += entry;

  DoorRig rig;
  rig.directory.Write("DORINFO1.DEF", DoorRig::DoorInfo("COM1", "0", "600"));
  rig.directory.Write("QNL_DAT.BBS", file);
  rig.AttachLine(0);
  rig.door.DoorStart();
  nodesearch::NodeSearch search(rig.door);
  search.ShowBanner();
  const size_t before = rig.line->sent.size();
  search.ScanNodelist(c.request);

  std::string expected;
  for (size_t entry : c.listed) {
    nodesearch::NodeRecord record =
        nodesearch::DecodeEntry(reinterpret_cast<const uint8_t*>(entries[entry].data()));
    doorkit::UpperCase(record.name);
    doorkit::UpperCase(record.location);
    doorkit::UpperCase(record.phone);
    std::string line = search.FormatResultLine(record) + "\n\r";
    expected += nodesearch::CleanText(line);
  }
  const std::string listing = rig.line->sent.substr(before);
  ASSERT_THAT(listing, ::testing::HasSubstr(kRule));
  EXPECT_EQ(listing.substr(listing.find(kRule) + kRule.size()), expected);
  EXPECT_EQ(search.resultCount(), static_cast<int32_t>(c.listed.size()));
}

std::vector<std::tuple<cpu::Kernel, size_t>> AllScanCases() {
  std::vector<std::tuple<cpu::Kernel, size_t>> all;
  for (cpu::Kernel kernel : kKernels) {
    for (size_t c = 0; c < std::size(kScanCases); ++c) all.emplace_back(kernel, c);
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Table, ScanCases, ::testing::ValuesIn(AllScanCases()),
                         [](const auto& info) {
                           return CaseName(std::get<0>(info.param),
                                           kScanCases[std::get<1>(info.param)]);
                         });

class Kernels : public ::testing::TestWithParam<cpu::Kernel> {};

// Every byte value at every offset of an entry, in place and into a copy,
// over lengths that end at every vector boundary.
TEST_P(Kernels, FoldAgreesWithTheReference) {
  SkipUnlessAvailable(GetParam());
  const KernelChoice choice(GetParam());
  std::mt19937 random(15);
  for (size_t entries = 0; entries <= 6; ++entries) {
    std::string stored(entries * kEntrySize, '\0');
    for (auto& byte : stored) byte = static_cast<char>(random());
    for (size_t i = 0; i < stored.size(); ++i) {
      if (i % 3 == 0) stored[i] = static_cast<char>('a' + i % 26);
    }
    std::string expected = stored;
    ReferenceFold(expected);

    std::string copy(stored.size(), '\0');
    nodesearch::FoldEntries(reinterpret_cast<const uint8_t*>(stored.data()),
                            reinterpret_cast<uint8_t*>(copy.data()), stored.size());
    EXPECT_EQ(copy, expected) << entries << " entries, folded into a copy";

    std::string inPlace = stored;
    auto* bytes = reinterpret_cast<uint8_t*>(inPlace.data());
    nodesearch::FoldEntries(bytes, bytes, inPlace.size());
    EXPECT_EQ(inPlace, expected) << entries << " entries, folded in place";
  }
  std::string all(256 * kEntrySize, '\0');
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i / kEntrySize);
  std::string expected = all;
  ReferenceFold(expected);
  auto* bytes = reinterpret_cast<uint8_t*>(all.data());
  nodesearch::FoldEntries(bytes, bytes, all.size());
  EXPECT_EQ(all, expected) << "every byte value at every offset";
}

// Random blocks over a small alphabet, so that near misses abound, against
// the standard library's find over the block as stored and as the reference
// folds it; every start, block lengths across entries and around the vector
// widths, values of 1 to 20 bytes, some of them lower case (which only
// number bytes can hold when folding). The second alphabet holds bytes one
// bit from each other and from the case bit, as word-wide byte tests confuse.
TEST_P(Kernels, FindAgreesWithStringFind) {
  SkipUnlessAvailable(GetParam());
  const KernelChoice choice(GetParam());
  std::mt19937 random(15);
  const std::string alphabets[] = {std::string("aAbB\0\xE1\xC1", 7), "\1BCA@`a"};
  for (const std::string& alphabet : alphabets) {
    for (int round = 0; round < 4000; ++round) {
      std::string block(random() % 300, '\0');
      for (auto& byte : block) byte = alphabet[random() % 4 + random() % 4];
      std::string value(1 + random() % 20, '\0');
      for (auto& byte : value) byte = alphabet[1 + random() % 6];
      if (random() % 2 == 0 && value.size() <= block.size()) {
        block.replace(random() % (block.size() - value.size() + 1), value.size(), value);
      }
      const bool foldCase = round % 2 == 0;
      std::string searched = block;
      if (foldCase) ReferenceFold(searched);
      const ByteSearcher searcher(value, foldCase);
      const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
      for (size_t start = 0; start <= block.size(); ++start) {
        const size_t expected = std::min(searched.find(value, start), block.size());
        ASSERT_EQ(searcher.Find(bytes, block.size(), start), expected)
            << "block " << ::testing::PrintToString(block) << " value "
            << ::testing::PrintToString(value) << " start " << start << " folding " << foldCase;
      }
    }
  }
}

TEST_P(Kernels, FindNeverLooksPastTheEnd) {
  SkipUnlessAvailable(GetParam());
  const KernelChoice choice(GetParam());
  // The value's first bytes end the text; its last byte lies just beyond.
  const std::string text = std::string(70, '.') + "SMIT" + "H";
  const ByteSearcher searcher("SMITH", false);
  EXPECT_EQ(searcher.Find(reinterpret_cast<const uint8_t*>(text.data()), text.size() - 1, 0),
            text.size() - 1);
  EXPECT_EQ(searcher.Find(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0), 70u);
  EXPECT_EQ(
      ByteSearcher("", true).Find(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0),
      text.size());
}

INSTANTIATE_TEST_SUITE_P(All, Kernels, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(cpu::KernelName(info.param)); });

}  // namespace
