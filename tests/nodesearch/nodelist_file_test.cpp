/*
 * Checks how the nodelist file is cut into entries and how an entry's bytes become a record. The
 * reader tests write a file to the rig's directory, call Open, and then call ReadNextBlock until
 * AtEnd, using one buffer of kBlockSize bytes that each read fills again. Records must therefore
 * be decoded before the next read. The last test decodes a single entry and checks the text
 * helpers without a file.
 */
#include <gtest/gtest.h>

#include "nodesearch/call.h"

namespace {

using namespace testing_support;

struct BlockCase {
  size_t bytes;
  int32_t entryCount;
  std::vector<int> blocks;
};

class BlockReading : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockReading, WholeEntriesOnly) {
  const BlockCase& c = GetParam();
  DoorRig rig;
  // The name is in lower case here and in capitals in the other tests, so the reader has to find
  // the file whatever its case.
  rig.directory.Write("qnl_dat.bbs", std::string(c.bytes, 'x'));
  nodesearch::NodelistReader reader(rig.pc);
  reader.Open();
  EXPECT_EQ(reader.entryCount(), c.entryCount);
  std::vector<uint8_t> buffer(nodesearch::kBlockSize);
  std::vector<int> blocks;
  while (!reader.AtEnd()) blocks.push_back(reader.ReadNextBlock(buffer));
  EXPECT_EQ(blocks, c.blocks);
  EXPECT_EQ(buffer.size(), nodesearch::kBlockSize) << "the buffer is never reallocated";
}

// An entry takes 125 bytes and a full block holds 150 of them, 18750 bytes. With 124 bytes the
// count is 0, yet the reader is not at its end until one read has returned 0 entries. In 25060
// bytes, 200 entries use 25000 and the last 60 bytes are ignored.
const BlockCase kBlockCases[] = {
    {.bytes = 0, .entryCount = 0, .blocks = {}},
    {.bytes = 124, .entryCount = 0, .blocks = {0}},
    {.bytes = 18750, .entryCount = 150, .blocks = {150}},
    {.bytes = 25000, .entryCount = 200, .blocks = {150, 50}},
    {.bytes = 25060, .entryCount = 200, .blocks = {150, 50}},
};

INSTANTIATE_TEST_SUITE_P(Sizes, BlockReading, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::to_string(info.param.bytes); });

TEST(NodelistReader, ShortReadsGiveWholeEntriesAtTheirPlaces) {
  std::vector<Entry> entries;
  for (int16_t i = 1; i <= 400; ++i)
    entries.push_back({.node = i, .name = "N" + std::to_string(i)});
  // At 9 bytes a read, a single entry takes 14 reads, so the reader must join the pieces itself.
  for (const uint32_t limit : {1100u, 125u * 151u + 7u, 9u}) {
    DoorRig rig;
    rig.directory.Write("QNL_DAT.BBS", Nodelist(entries) + "partial");
    rig.pc.SetFileReadLimit(limit);  // every read ends inside an entry
    nodesearch::NodelistReader reader(rig.pc);
    reader.Open();
    std::vector<uint8_t> buffer(nodesearch::kBlockSize);
    std::vector<int16_t> nodes;
    while (!reader.AtEnd()) {
      const int count = reader.ReadNextBlock(buffer);
      for (int i = 0; i < count; ++i) {
        const auto record = nodesearch::DecodeEntry(buffer.data() + i * nodesearch::kEntrySize);
        // Each name repeats its own node number, so a record decoded from a shifted position fails
        // here. The stored name is padded with NUL bytes, hence the cut at the first one.
        ASSERT_EQ(record.name.substr(0, record.name.find('\0')), "N" + std::to_string(record.node));
        nodes.push_back(record.node);
      }
    }
    ASSERT_EQ(nodes.size(), 400u) << limit;
    // Comparing every place with its number catches entries that were lost, doubled or swapped,
    // which the total of 400 alone might not.
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i], static_cast<int16_t>(i + 1));
  }
}

TEST(NodelistReader, MissingFileReadsAsEmpty) {
  DoorRig rig;
  nodesearch::NodelistReader reader(rig.pc);
  reader.Open();
  EXPECT_EQ(reader.entryCount(), 0);
  EXPECT_TRUE(reader.AtEnd());
}

TEST(NodelistReader, CountsBeyond32767Entries) {
  DoorRig rig;
  rig.directory.Write("QNL_DAT.BBS", std::string(40000 * 125 + 7, '\0'));
  nodesearch::NodelistReader reader(rig.pc);
  reader.Open();
  EXPECT_EQ(reader.entryCount(), 40000);
}

TEST(Records, DecodeCleanAndNumberText) {
  std::string bytes = EntryBytes({.zone = -1,
                                  .net = -32768,
                                  .node = 100,
                                  .name = "ab",
                                  .location = "",
                                  .phone = "",
                                  .baud = 9600});
  const auto record = nodesearch::DecodeEntry(reinterpret_cast<const uint8_t*>(bytes.data()));
  EXPECT_EQ(record.zone, -1);
  EXPECT_EQ(record.net, -32768);
  EXPECT_EQ(record.node, 100);
  EXPECT_EQ(record.baud, 9600);
  // The field keeps its full 20 bytes, padding included; CleanText is what turns NUL bytes into
  // spaces.
  EXPECT_EQ(record.name, std::string("ab") + std::string(18, '\0'));
  EXPECT_EQ(record.location.size(), 40u);
  std::string text("AB\0\0", 4);
  EXPECT_EQ(nodesearch::CleanText(text), "AB  ");
  std::string empty;
  EXPECT_EQ(nodesearch::CleanText(empty), "");
  EXPECT_EQ(nodesearch::NumberText(240), "240");
  EXPECT_EQ(nodesearch::NumberText(0), "0");
  EXPECT_EQ(nodesearch::NumberText(-1), "-1");
  // The lowest 16-bit value has no positive counterpart in 16 bits, so negating it in that width
  // before printing would go wrong.
  EXPECT_EQ(nodesearch::NumberText(-32768), "-32768");
}

}  // namespace
