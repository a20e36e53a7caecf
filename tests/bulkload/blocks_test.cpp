// The blocks under a spill file's key index, against references nobody here
// wrote: varints against protobuf's coded streams, separators and whole
// data blocks against Debian's libleveldb.
#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>
#include <leveldb/comparator.h>
#include <leveldb/env.h>
#include <leveldb/options.h>
#include <leveldb/table_builder.h>

#include <string>
#include <vector>

#include "block_reader.h"
#include "bulkload/blocks/block_builder.h"
#include "bulkload/blocks/coding.h"
#include "bulkload/blocks/key_separator.h"
#include "bulkload/blocks/table_builder.h"

namespace tesk {
namespace bulkload_test {
namespace {

using bulkload::BlockBuilder;
using bulkload::TableBuilder;
using bulkload::VecWriter;

std::string Contents(const VecWriter &w) {
  std::string out(w.CurrentOffset(), '\0');
  w.CopyOut(&out[0]);
  return out;
}

TEST(Varint, MatchesProtobufCodedStreamsBothWays) {
  for (uint32_t value : {0u, 1u, 127u, 128u, 300u, 16383u, 16384u, (1u << 21) - 1, 1u << 21,
                         (1u << 28) - 1, 1u << 28, 0xFFFFFFFFu}) {
    char ours[5];
    const std::string mine(ours, bulkload::EncodeVarint32(ours, value));
    uint8_t theirs[5];
    const uint8_t *end =
        google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(value, theirs);
    EXPECT_EQ(mine, std::string(reinterpret_cast<char *>(theirs), end - theirs)) << value;

    google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t *>(mine.data()),
                                              static_cast<int>(mine.size()));
    uint32_t decoded = 0;
    ASSERT_TRUE(in.ReadVarint32(&decoded));
    EXPECT_EQ(decoded, value);
    uint32_t back = 0;
    EXPECT_EQ(bulkload::GetVarint32(mine.data(), &back), mine.data() + mine.size());
    EXPECT_EQ(back, value);
  }
  // Sizes at the group boundaries.
  char buffer[5];
  EXPECT_EQ(bulkload::EncodeVarint32(buffer, 127) - buffer, 1);
  EXPECT_EQ(bulkload::EncodeVarint32(buffer, 128) - buffer, 2);
  EXPECT_EQ(std::string(buffer, 2), std::string("\x80\x01", 2));
  EXPECT_EQ(bulkload::EncodeVarint32(buffer, 1u << 28) - buffer, 5);
}

// A varint is read to its last byte and no further; a fifth byte that
// announces a sixth is a caller's error.
TEST(Varint, ReadsNoByteBeyondItsLastAndStopsAtAFifthThatGoesOn) {
  uint32_t v = 0;
  const std::string followed("\xac\x02\xff\xff", 4);  // 300, then other bytes
  EXPECT_EQ(bulkload::GetVarint32(followed.data(), &v), followed.data() + 2);
  EXPECT_EQ(v, 300u);
  const std::string overlong("\xff\xff\xff\xff\xff\x01", 6);
  EXPECT_DEATH(bulkload::GetVarint32(overlong.data(), &v), "check failed: 0");
}

// The chunk list of a stream: the first 32 entries inside the writer, then
// on the heap, doubling; every chunk but the last full, the bytes whole.
TEST(VecWriter, KeepsThirtyTwoChunksInsideThenGrowsTheList) {
  VecWriter w(16);
  const char *inside = reinterpret_cast<const char *>(&w);
  auto listInside = [&] {
    const char *list = reinterpret_cast<const char *>(w.Chunks());
    return list >= inside && list < inside + sizeof w;
  };
  std::string expected;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 150; ++i) {
      const std::string piece(static_cast<size_t>(i % 23 + 1), static_cast<char>('a' + i % 26));
      w.Append(piece.data(), piece.size());
      expected += piece;
      const uint32_t chunks = w.ChunkCount();
      ASSERT_EQ(chunks, (expected.size() + 15) / 16);
      EXPECT_EQ(listInside(), chunks <= 32) << chunks;
      EXPECT_EQ(w.CurrentOffset(), expected.size());
    }
    for (uint32_t c = 0; c + 1 < w.ChunkCount(); ++c) EXPECT_EQ(w.Chunks()[c].iov_len, 16u);
    ASSERT_GT(w.ChunkCount(), 64u);
    EXPECT_EQ(Contents(w), expected);
    std::string middle(40, '\0');
    w.CopyRange(30, middle.size(), &middle[0]);
    EXPECT_EQ(middle, expected.substr(30, 40));
    w.Reset();  // the next round starts from the list inside again
    expected.clear();
    EXPECT_EQ(w.ChunkCount(), 0u);
    EXPECT_EQ(w.CurrentOffset(), 0u);
    EXPECT_TRUE(listInside());
  }
}

TEST(KeySeparator, MatchesLeveldbBytewiseComparator) {
  const leveldb::Comparator *reference = leveldb::BytewiseComparator();
  struct Case {
    std::string start, limit, expected;
  } cases[] = {
      {"abcd", "abzz", "abd"},
      {"abc", "abd", "abc"},  // c + 1 is not below d
      {"ab", "abc", "ab"},    // a prefix stays
      {"abc", "ab", "abc"},
      {std::string("a\xff", 2), "b", std::string("a\xff", 2)},
      {std::string("\x01\xfe\x05", 3), std::string("\x01\xff", 2), std::string("\x01\xfe\x05", 3)},
      {"", "a", ""},
      {"row0001", "row0900", "row01"},
      {"row0001", "row0100", "row0001"},
  };
  for (const Case &c : cases) {
    std::string ours = c.start;
    bulkload::FindShortestSeparator(&ours, c.limit);
    std::string theirs = c.start;
    reference->FindShortestSeparator(&theirs, c.limit);
    EXPECT_EQ(ours, c.expected) << c.start << " " << c.limit;
    EXPECT_EQ(ours, theirs) << c.start << " " << c.limit;
  }
  for (const std::string &key : {std::string("\x61\x62\xff", 3), std::string("\xff\xff", 2),
                                std::string("abc"), std::string()}) {
    std::string ours = key, theirs = key;
    bulkload::FindShortSuccessor(&ours);
    reference->FindShortSuccessor(&theirs);
    EXPECT_EQ(ours, theirs);
  }
  std::string successor("\x61\x62\xff", 3);
  bulkload::FindShortSuccessor(&successor);
  EXPECT_EQ(successor, "b");
}

TEST(BlockBuilder, PrefixCompressesWithARestartEveryFifthEntry) {
  VecWriter w(64);  // small chunks: entries straddle them
  BlockBuilder block;
  block.Reset(&w);
  block.Add("apple", "1");
  block.Add("applesauce", "2");
  block.Add("apply", "3");
  block.Finish(nullptr);
  Block read = ReadBlock(Contents(w));
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[0].shared, 0u);
  EXPECT_EQ(read.entries[0].unshared, 5u);
  EXPECT_EQ(read.entries[1].shared, 5u);
  EXPECT_EQ(read.entries[1].unshared, 5u);
  EXPECT_EQ(read.entries[2].shared, 4u);
  EXPECT_EQ(read.entries[2].unshared, 1u);
  EXPECT_EQ(read.entries[2].key, "apply");
  EXPECT_EQ(read.restarts, std::vector<uint32_t>{0});

  // Six entries: restarts at entries 0 and 5, the fifth stored whole.
  VecWriter six;
  block.Reset(&six);
  for (int i = 0; i < 6; ++i) block.Add("key" + std::to_string(i), "v");
  bulkload::BlockHandle handle;
  block.Finish(&handle);
  read = ReadBlock(Contents(six));
  ASSERT_EQ(read.restarts.size(), 2u);
  EXPECT_EQ(read.entries[5].shared, 0u);
  EXPECT_EQ(handle.offset, 0u);
  EXPECT_EQ(handle.size, six.CurrentOffset());
}

// The index entries of a finished table: (separator, offset, size).
struct IndexEntry {
  std::string key;
  uint32_t offset, size;
};
std::vector<IndexEntry> IndexOf(const TableBuilder &table) {
  std::vector<IndexEntry> out;
  for (const BlockEntry &e : ReadBlock(Contents(table.index_stream())).entries) {
    out.push_back({e.key, Le32(e.value.data()), Le32(e.value.data() + 4)});
  }
  return out;
}

TEST(TableBuilder, ABlockClosesOnlyWithTenEntries) {
  TableBuilder table(8192);
  for (int i = 0; i < 12; ++i) {
    char key[9];
    snprintf(key, sizeof(key), "k%07d", i);
    table.Add(key, std::string(1000, 'v'));
  }
  const uint64_t size = table.Finish();
  EXPECT_EQ(size, table.index_stream().CurrentOffset() + table.data_stream().CurrentOffset());
  const std::vector<IndexEntry> index = IndexOf(table);
  ASSERT_EQ(index.size(), 2u);
  const std::string data = Contents(table.data_stream());
  EXPECT_EQ(ReadBlock(data.substr(index[0].offset, index[0].size)).entries.size(), 10u);
  EXPECT_EQ(ReadBlock(data.substr(index[1].offset, index[1].size)).entries.size(), 2u);
  EXPECT_EQ(index[1].offset, index[0].size);
  // The data ends with an empty block that no handle names.
  EXPECT_EQ(index[1].offset + index[1].size + 8, data.size());
  EXPECT_EQ(data.substr(data.size() - 8), std::string("\0\0\0\0\1\0\0\0", 8));
  EXPECT_EQ(index[1].key, "l");  // the short successor of the last key

  TableBuilder empty(8192);
  EXPECT_EQ(empty.Finish(), 16u);
}

// leveldb's table file in memory.
class StringFile : public leveldb::WritableFile {
 public:
  leveldb::Status Append(const leveldb::Slice &data) override {
    bytes.append(data.data(), data.size());
    return leveldb::Status::OK();
  }
  leveldb::Status Close() override { return leveldb::Status::OK(); }
  leveldb::Status Flush() override { return leveldb::Status::OK(); }
  leveldb::Status Sync() override { return leveldb::Status::OK(); }
  std::string bytes;
};

// Blocks of 8 KiB hold about 16 restart points; those of 32 KiB about 64,
// more than the builder keeps inside itself.
TEST(TableBuilder, DataBlocksAndSeparatorsEqualLeveldbs) {
  for (const size_t blockSize : {size_t{8192}, size_t{32768}}) {
    SCOPED_TRACE(blockSize);
    leveldb::Options options;
    options.block_size = blockSize;
    options.block_restart_interval = 5;
    options.compression = leveldb::kNoCompression;
    StringFile file;
    leveldb::TableBuilder reference(options, &file);
    TableBuilder table(blockSize);
    for (int i = 0; i < 6000; ++i) {
      const std::string key = "row/" + std::to_string(100000 + i * 7);
      const std::string value(40 + i % 90, static_cast<char>('a' + i % 26));
      table.Add(key, value);
      reference.Add(key, value);
    }
    table.Finish();
    ASSERT_TRUE(reference.Finish().ok());

    // leveldb stores each block with a 5-byte trailer; its footer names the
    // index block, whose keys are the same separators.
    const std::string &theirs = file.bytes;
    const char *footer = theirs.data() + theirs.size() - 48;
    Varint(&footer);
    Varint(&footer);
    const uint64_t indexAt = Varint(&footer), indexSize = Varint(&footer);
    const Block theirIndex = ReadBlock(theirs.substr(indexAt, indexSize));
    const std::vector<IndexEntry> ours = IndexOf(table);
    ASSERT_EQ(ours.size(), theirIndex.entries.size());
    ASSERT_GT(ours.size(), 10u);
    const std::string data = Contents(table.data_stream());
    for (size_t b = 0; b < ours.size(); ++b) {
      EXPECT_EQ(ours[b].key, theirIndex.entries[b].key) << b;
      EXPECT_EQ(data.substr(ours[b].offset, ours[b].size),
                theirs.substr(ours[b].offset + 5 * b, ours[b].size))
          << "block " << b;
    }
  }
}

}  // namespace
}  // namespace bulkload_test
}  // namespace tesk
