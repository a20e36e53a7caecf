// The blocks a write buffer sends: partial pages gathered in the prebuf,
// whole pages as blocks, compression past the first 64 KiB of a chunk, the
// limits on a buffer's data and wire length, sealed data, and the road of
// the write. Checked on the wire (the block infos the server received,
// with checksums recomputed here) and byte for byte on the server's model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "fs/data/io_buffers.h"
#include "fs/data/write_request.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {
namespace testing_data {
namespace {

constexpr uint64_t kPage = 8192;

// XOR of the bytes with byte k at bit 8 * ((position + k) mod 4), as the
// file server computes it.
uint32_t XorAt(const std::string &bytes, uint64_t position) {
  uint32_t sum = 0;
  for (size_t k = 0; k < bytes.size(); ++k) {
    sum ^= static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])) << (8 * ((position + k) % 4));
  }
  return sum;
}

std::vector<fs::WriteFileRequest> WritesSent(testcluster::Switchboard &board,
                                             std::vector<uint64_t> *wireBytes = nullptr) {
  std::vector<fs::WriteFileRequest> requests;
  for (const auto &record : WriteRecordsSent(board)) {
    fs::WriteFileRequest request;
    EXPECT_TRUE(request.ParseFromString(record.message));
    requests.push_back(request);
    if (wireBytes) wireBytes->push_back(record.bulk_bytes);
  }
  return requests;
}

struct Piece {
  uint64_t at;
  uint64_t length;
};

struct LayoutCase {
  const char *what;
  std::vector<Piece> writes;
  uint64_t requestOffset;
  std::vector<uint32_t> blocks;  // lengths in order, all sent plain
};

// Partial pages wait in the prebuf; every other block covers a whole page
// and starts on a page boundary.
TEST(WriteBlocks, PartialPagesGatherInThePrebuf) {
  const LayoutCase cases[] = {
      {"start and end inside one page", {{10, 100}, {110, 8082}}, 10, {8182}},
      {"unaligned start and end", {{5000, 20000}}, 5000, {3192, 8192, 8192, 424}},
      {"prebuf filled, then continued",
       {{0, 100}, {100, 100}, {200, 8092}, {8292, 8192}},
       0,
       {8192, 8192, 100}},
      {"aligned whole pages", {{16384, 16384}}, 16384, {8192, 8192}},
      {"one byte", {{8191, 1}}, 8191, {1}},
  };
  DataFixture f("blocks.prebuf");
  int index = 0;
  for (const LayoutCase &c : cases) {
    SCOPED_TRACE(c.what);
    Inode *inode = f.NewFile("p" + std::to_string(index), FileLayout());
    const size_t before = WritesSent(f.board()).size();
    uint64_t end = 0;
    for (const Piece &p : c.writes) end = std::max(end, p.at + p.length);
    const std::string bytes = Pattern(end, static_cast<uint32_t>(100 + index++));
    for (const Piece &p : c.writes) {
      ASSERT_EQ(f.data().WriteBuffered(inode, p.at, bytes.data() + p.at,
                                       static_cast<uint32_t>(p.length)),
                static_cast<int64_t>(p.length));
    }
    // Nothing is sent before the flush: the buffer holds it all.
    EXPECT_EQ(WritesSent(f.board()).size(), before);
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
    const std::vector<fs::WriteFileRequest> sent = WritesSent(f.board());
    ASSERT_EQ(sent.size(), before + 1);
    const fs::WriteFileRequest &request = sent.back();
    EXPECT_EQ(request.offset(), c.requestOffset);
    ASSERT_EQ(request.blockinfo_size(), static_cast<int>(c.blocks.size()));
    uint64_t position = c.requestOffset;
    for (int i = 0; i < request.blockinfo_size(); ++i) {
      const fs::WriteRequestBlockInfo &block = request.blockinfo(i);
      EXPECT_EQ(block.len(), c.blocks[i]) << "block " << i;
      EXPECT_FALSE(block.compressed());
      EXPECT_EQ(block.checksum(), XorAt(bytes.substr(position, block.len()), position))
          << "block " << i;
      if (i > 0) {
        EXPECT_EQ(position % kPage, 0u) << "block " << i;
      }
      position += block.len();
    }
    EXPECT_EQ(request.count(), position - c.requestOffset);
    const std::string model = f.ModelContents(inode);
    ASSERT_EQ(model.size(), end);
    EXPECT_TRUE(model.substr(c.requestOffset) == bytes.substr(c.requestOffset));
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  }
}

// A partial page still in the prebuf when the buffer is handed off goes
// as the request's last block, even when aggregation was switched off
// since it was written.
TEST(WriteBlocks, PrebufIsSentWhenAggregationWasSwitchedOff) {
  DataFixture f("blocks.switch");
  Inode *inode = f.NewFile("s");
  const std::string bytes = Pattern(20000, 81);
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), 20000), 20000);
  Settings().aggregateWrites = false;
  const int flushed = f.data().FlushBuffers(inode, nullptr, true);
  Settings().aggregateWrites = true;
  ASSERT_EQ(flushed, 0);
  const std::vector<fs::WriteFileRequest> sent = WritesSent(f.board());
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].blockinfo_size(), 3);
  EXPECT_EQ(sent[0].blockinfo(2).len(), 20000u - 2 * kPage);
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// Pages that compress well, each marked with its index so that a page
// landing in the wrong place shows.
std::string Compressible(size_t length) {
  std::string bytes(length, 'a');
  for (size_t at = 0; at < length; at += kPage) {
    bytes[at] = static_cast<char>(at / kPage);
    if (at + 1 < length) bytes[at + 1] = static_cast<char>(at / kPage >> 8);
  }
  return bytes;
}

struct TypeCase {
  const char *name;
  uint32_t type;
};

class CompressedBlocks : public ::testing::TestWithParam<TypeCase> {};

// Blocks of the first 64 KiB of a chunk go plain; later whole pages go
// compressed with the file's codec, which the server decodes with its
// own.
TEST_P(CompressedBlocks, PastTheFirstSixtyFourKiBOfEachChunk) {
  DataFixture f(std::string("blocks.compress.") + GetParam().name);
  FileLayout layout;
  layout.compressionType = GetParam().type;
  Inode *inode = f.NewFile("c", layout);
  // Two chunks, started and ended inside a page, in unaligned writes.
  const uint64_t start = 3000;
  const std::string bytes = Compressible(2 * kChunk - 5000);
  for (uint64_t at = 0; at < bytes.size(); at += 30000) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(30000, bytes.size() - at));
    ASSERT_EQ(f.data().WriteBuffered(inode, start + at, bytes.data() + at, n), n);
  }
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  std::vector<uint64_t> wire;
  const std::vector<fs::WriteFileRequest> sent = WritesSent(f.board(), &wire);
  size_t compressed = 0;
  for (size_t r = 0; r < sent.size(); ++r) {
    const fs::WriteFileRequest &request = sent[r];
    EXPECT_EQ(request.compressiontype(), GetParam().type);
    uint64_t position = request.offset();
    uint64_t onWire = 0;
    for (const fs::WriteRequestBlockInfo &block : request.blockinfo()) {
      if (block.compressed()) {
        ++compressed;
        EXPECT_GE(position, 65536u);
        EXPECT_EQ(position % kPage, 0u);
        EXPECT_LT(block.len(), kPage);
        position += kPage;
      } else {
        EXPECT_FALSE(position >= 65536 && position % kPage == 0 && block.len() == kPage)
            << "a whole page past 64 KiB went plain at " << position;
        position += block.len();
      }
      onWire += block.len();
    }
    EXPECT_EQ(onWire, wire[r]);
    EXPECT_EQ(request.count(), position - request.offset());
  }
  EXPECT_GT(compressed, 0u);
  const std::string model = f.ModelContents(inode);
  ASSERT_EQ(model.size(), start + bytes.size());
  EXPECT_TRUE(model.substr(start) == bytes);
  EXPECT_TRUE(f.ReadAll(inode, model.size()).substr(start) == bytes);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, CompressedBlocks,
                         ::testing::Values(TypeCase{"lzf", 1}, TypeCase{"lz4", 2},
                                           TypeCase{"zlib", 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// Data that does not compress goes plain, every block of the piece marked.
TEST(WriteBlocks, IncompressibleBlocksGoPlainAndMarked) {
  DataFixture f("blocks.noisy");
  FileLayout layout;
  layout.compressionType = 2;
  Inode *inode = f.NewFile("n", layout);
  std::string bytes(4 * 65536, '\0');
  std::mt19937 random(7);
  for (char &c : bytes) c = static_cast<char>(random());
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), bytes.size()),
            static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  for (const fs::WriteFileRequest &request : WritesSent(f.board())) {
    uint64_t position = request.offset();
    for (const fs::WriteRequestBlockInfo &block : request.blockinfo()) {
      EXPECT_FALSE(block.compressed());
      EXPECT_EQ(block.flag2(), position >= 65536) << position;
      EXPECT_EQ(block.checksum(), XorAt(bytes.substr(position, block.len()), position));
      position += block.len();
    }
  }
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// A buffer of compressed data holds at most 512 KiB of data: exactly
// 512 KiB is taken, a piece beyond it starts the next buffer.
TEST(WriteBlocks, BufferHoldsAtMostHalfAMebibyte) {
  DataFixture f("blocks.limit");
  FileLayout layout;
  layout.chunkSize = 4 << 20;
  layout.compressionType = 1;
  Inode *inode = f.NewFile("l", layout);
  const std::string bytes = Compressible(65536 + 3 * 524288);
  for (uint64_t at = 0; at < bytes.size(); at += 65536) {
    ASSERT_EQ(f.data().WriteBuffered(inode, at, bytes.data() + at, 65536), 65536);
  }
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  std::vector<uint64_t> wire;
  const std::vector<fs::WriteFileRequest> sent = WritesSent(f.board(), &wire);
  uint32_t most = 0;
  for (size_t r = 0; r < sent.size(); ++r) {
    EXPECT_LE(sent[r].count(), FennClntWriteBuffer::kMaxDataBytes);
    EXPECT_LE(wire[r], 131072u);
    most = std::max(most, sent[r].count());
  }
  EXPECT_EQ(most, FennClntWriteBuffer::kMaxDataBytes);
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// An uncompressed buffer goes once its wire length passes 64 KiB, so no
// request carries more than 128 KiB.
TEST(WriteBlocks, WireLengthFlushesAboveSixtyFourKiB) {
  DataFixture f("blocks.wirelen");
  FileLayout layout;
  layout.chunkSize = 4 << 20;
  Inode *inode = f.NewFile("w", layout);
  const std::string bytes = Pattern(1 << 20, 31);
  for (uint64_t at = 0; at < bytes.size(); at += 5000) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(5000, bytes.size() - at));
    ASSERT_EQ(f.data().WriteBuffered(inode, at, bytes.data() + at, n), n);
  }
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  std::vector<uint64_t> wire;
  const std::vector<fs::WriteFileRequest> sent = WritesSent(f.board(), &wire);
  ASSERT_GT(sent.size(), 1u);
  // Buffers flush in parallel: in file order, they follow each other.
  std::vector<size_t> order(sent.size());
  for (size_t r = 0; r < order.size(); ++r) order[r] = r;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return sent[a].offset() < sent[b].offset(); });
  uint64_t next = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const size_t r = order[i];
    SCOPED_TRACE(r);
    EXPECT_EQ(sent[r].offset(), next);
    EXPECT_LE(wire[r], 131072u);
    if (i + 1 < order.size()) {
      EXPECT_GT(wire[r], 65536u);
    }
    EXPECT_EQ(wire[r], sent[r].count());
    next = sent[r].offset() + sent[r].count();
  }
  EXPECT_EQ(next, bytes.size());
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// The checks a buffer makes before it takes the next piece, in their
// order.
TEST(WriteBlocks, FlushRequiredBeforeThePieceThatWouldNotFit) {
  fs::FidMsg fid;
  fid.set_cid(kCid);
  fid.set_cinum(100);
  fid.set_uniq(3);
  fs::FidMsg other = fid;
  other.set_cinum(101);
  // The buffer's data ends at chunk offset kEnd, file offset kFileEnd.
  constexpr uint64_t kEnd = 1 << 20;
  constexpr uint64_t kFileEnd = 5 << 20;
  struct Case {
    const char *what;
    const fs::FidMsg *fid;
    uint64_t gap;  // between the buffer's end and the piece
    int32_t wirelen;
    int32_t sendEntries;
    uint32_t prebufLength;
    uint32_t count;
    uint32_t pieceLength;
    bool flush;
  };
  const Case cases[] = {
      {"continues", &fid, 0, 1000, 10, 0, 65536, 65536, false},
      {"other chunk", &other, 0, 1000, 10, 0, 65536, 65536, true},
      {"gap", &fid, 1, 1000, 10, 0, 65536, 65536, true},
      {"gap after the prebuf", &fid, 1, 1000, 10, 100, 65536, 100, true},
      {"wire length at 64 KiB", &fid, 0, 65536, 10, 0, 65536, 65536, false},
      {"wire length past 64 KiB", &fid, 0, 65537, 10, 0, 65536, 65536, true},
      {"48 send entries", &fid, 0, 1000, 48, 0, 65536, 65536, false},
      {"49 send entries", &fid, 0, 1000, 49, 0, 65536, 65536, true},
      {"48 send entries and a prebuf", &fid, 0, 1000, 48, 100, 65536, 100, true},
      {"47 send entries and a prebuf", &fid, 0, 1000, 47, 100, 65536, 100, false},
      {"exactly 512 KiB", &fid, 0, 1000, 10, 0, 458752, 65536, false},
      {"past 512 KiB", &fid, 0, 1000, 10, 0, 458752 + 8192, 65536, true},
      {"past 512 KiB with the prebuf", &fid, 0, 1000, 10, 8000, 458752, 65536 - 8000, false},
      {"past 512 KiB with a fuller prebuf", &fid, 0, 1000, 10, 8000, 458752, 65536, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FennClntWriteBuffer buffer;
    buffer.Begin(fid, kEnd - c.count, kFileEnd - c.count, 1);
    buffer.request.set_count(c.count);
    buffer.wirelen_ = c.wirelen;
    buffer.nsendiov_ = c.sendEntries;
    // A prebuf continues the request; the piece continues the prebuf.
    buffer.prebufStart_ = kFileEnd;
    buffer.prebufLen_ = c.prebufLength;
    const uint64_t fileOffset = kFileEnd + c.prebufLength + c.gap;
    const uint64_t chunkOffset = kEnd + c.prebufLength + c.gap;
    EXPECT_EQ(buffer.FlushRequired(*c.fid, fileOffset, chunkOffset, c.pieceLength), c.flush);
  }
}

int64_t IoBuffersInUse() { return IoBuffersAllocated() - IoBuffersCached(); }

int PagesHeld(const FennClntWriteBuffer &buffer) {
  int held = 0;
  for (const iovec &page : buffer.compressIov_) held += page.iov_base != nullptr;
  return held;
}

// A buffer takes its 16 compression pages at its first block; at hand-off
// it keeps those its output uses, and gives the rest back when done.
TEST(WriteBlocks, CompressionPagesBeyondTheOutputGoBack) {
  DataFixture f("blocks.pages");
  Inode *inode = f.NewFile("g");
  fs::FidMsg fid;
  fid.set_cid(kCid);
  const int64_t before = IoBuffersInUse();
  FennClntWriteBuffer buffer;
  buffer.inode_ = inode;
  buffer.Begin(fid, 0, 0, 1);
  const std::string bytes = Pattern(3 * kPage, 61);
  const iovec entries[] = {{const_cast<char *>(bytes.data()), kPage},
                           {const_cast<char *>(bytes.data()) + kPage, kPage},
                           {const_cast<char *>(bytes.data()) + 2 * kPage, 100}};
  int error = 0;
  EXPECT_FALSE(buffer.AddCluster(entries, 3, 0, 0, WriteCallerValues(), &error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(PagesHeld(buffer), FennClntWriteBuffer::kCompressPages);
  EXPECT_EQ(IoBuffersInUse() - before, FennClntWriteBuffer::kCompressPages);
  EXPECT_FALSE(buffer.poolPages_);
  EXPECT_EQ(buffer.nsendiov_, 3);
  EXPECT_EQ(buffer.wirelen_, static_cast<int32_t>(2 * kPage + 100));
  EXPECT_EQ(buffer.request.count(), 2 * kPage + 100);
  // The output ends in the third page.
  buffer.TrimCompressPages();
  EXPECT_EQ(PagesHeld(buffer), 3);
  EXPECT_EQ(IoBuffersInUse() - before, 3);
  // The send entries are copies in those pages.
  std::vector<iovec> sent(buffer.sendIov_, buffer.sendIov_ + buffer.nsendiov_);
  EXPECT_TRUE(VerifyWriteCrc(buffer.request, sent.data(), static_cast<int>(sent.size())));
  static_cast<char *>(sent[1].iov_base)[7] ^= 1;
  EXPECT_FALSE(VerifyWriteCrc(buffer.request, sent.data(), static_cast<int>(sent.size())));
  buffer.ReturnPages(true);
  EXPECT_EQ(PagesHeld(buffer), 0);
  EXPECT_EQ(IoBuffersInUse(), before);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// The checksum check reads blocks across the entries that carry them.
TEST(WriteBlocks, ChecksumCheckFollowsBlocksAcrossEntries) {
  const std::string bytes = Pattern(3 * kPage, 71);
  fs::WriteFileRequest request;
  request.set_offset(5);
  const uint32_t lengths[] = {8187, 8192, 1000};
  uint64_t position = 5;
  size_t at = 0;
  for (uint32_t length : lengths) {
    fs::WriteRequestBlockInfo *block = request.add_blockinfo();
    block->set_len(length);
    block->set_checksum(XorAt(bytes.substr(at, length), position));
    position += length;
    at += length;
  }
  char *base = const_cast<char *>(bytes.data());
  // Cut anywhere: blocks span entries, entries hold several blocks.
  const iovec entries[] = {{base, 3}, {base + 3, 9000}, {base + 9003, 8376}};
  EXPECT_TRUE(VerifyWriteCrc(request, entries, 3));
  request.mutable_blockinfo(1)->set_checksum(request.blockinfo(1).checksum() ^ 0x100);
  EXPECT_FALSE(VerifyWriteCrc(request, entries, 3));
  // Entries shorter than the blocks: a failure, never a read past them.
  request.mutable_blockinfo(1)->set_checksum(request.blockinfo(1).checksum() ^ 0x100);
  EXPECT_FALSE(VerifyWriteCrc(request, entries, 2));
}

// Secure files: the blocks are sealed into output pages with a key of the
// request's own; the server opens them and finds every checksum right.
TEST(WriteBlocks, SecureFilesSealTheBlocks) {
  DataFixture f("blocks.secure", true);
  for (uint32_t type : {0u, 2u}) {
    SCOPED_TRACE(type);
    FileLayout layout;
    layout.wireSecure = true;
    layout.compressionType = type;
    Inode *inode = f.NewFile("s" + std::to_string(type), layout);
    const size_t before = WritesSent(f.board()).size();
    const std::string bytes = Compressible(300000);
    for (uint64_t at = 0; at < bytes.size(); at += 20000) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(20000, bytes.size() - at));
      ASSERT_EQ(f.data().WriteBuffered(inode, 10 + at, bytes.data() + at, n), n);
    }
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
    std::vector<uint64_t> wire;
    const std::vector<fs::WriteFileRequest> sent = WritesSent(f.board(), &wire);
    ASSERT_GT(sent.size(), before);
    for (size_t r = before; r < sent.size(); ++r) {
      uint64_t plain = 0;
      for (const auto &block : sent[r].blockinfo()) plain += block.len();
      EXPECT_TRUE(sent[r].has_datakey());
      EXPECT_EQ(sent[r].encryptedlength(), plain + 32);
      EXPECT_EQ(wire[r], plain + 32);
    }
    EXPECT_TRUE(f.ModelContents(inode).substr(10) == bytes);
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  }
}

// An inline write of an uncompressed file is sent at once from the
// caller's memory, its blocks as the caller's pages cut it.
TEST(WriteBlocks, InlineWritesGoAtOnceWithoutThePrebuf) {
  DataFixture f("blocks.inline");
  Inode *inode = f.NewFile("i");
  const std::string bytes = Pattern(20000, 41);
  ASSERT_EQ(f.data().WriteBuffered(inode, 10, bytes.data(), 20000, true), 20000);
  const std::vector<fs::WriteFileRequest> sent = WritesSent(f.board());
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].blockinfo_size(), 3);
  const uint32_t lengths[] = {8182, 8192, 3626};
  uint64_t position = 10;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[0].blockinfo(i).len(), lengths[i]);
    EXPECT_EQ(sent[0].blockinfo(i).checksum(),
              XorAt(bytes.substr(position - 10, lengths[i]), position));
    position += lengths[i];
  }
  EXPECT_TRUE(f.ModelContents(inode).substr(10) == bytes);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// The local road needs pool pages, a binding that shares the region, the
// local I/O switch and a region at all.
TEST(WriteRoads, LocalRoadOnlyWithEverythingItNeeds) {
  struct Case {
    bool poolPages, sharesRegion, localIo;
    int32_t regionPages;
    WriteRoad road;
  };
  const Case cases[] = {
      {true, true, true, 2560, WriteRoad::kLocal},  {false, true, true, 2560, WriteRoad::kRemote},
      {true, false, true, 2560, WriteRoad::kRemote}, {true, true, false, 2560, WriteRoad::kRemote},
      {true, true, true, 0, WriteRoad::kRemote},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ChooseWriteRoad(c.poolPages, c.sharesRegion, c.localIo, c.regionPages), c.road);
  }
}

bool AcceptEveryBinding(RpcBinding *) { return true; }

// With a transport that offers RDMA for every binding, a write still goes
// remote with its data in the frame: there is no shared-memory region to
// place it from.
TEST(WriteRoads, WithoutARegionWritesGoRemoteInTheFrame) {
  DataFixture f("roads.rdma");
  RdmaTransportHooks hooks{};
  hooks.data_through_transport = AcceptEveryBinding;
  SetRdmaTransportHooks(&hooks);
  Inode *inode = f.NewFile("r");
  const std::string bytes = Pattern(100000, 51);
  const int64_t written = f.data().WriteBuffered(inode, 0, bytes.data(), 100000);
  const int flushed = f.data().FlushBuffers(inode, nullptr, true);
  SetRdmaTransportHooks(nullptr);
  ASSERT_EQ(written, 100000);
  ASSERT_EQ(flushed, 0);
  EXPECT_TRUE(f.client()->RdmaAllowed());
  std::vector<uint64_t> wire;
  const std::vector<fs::WriteFileRequest> sent = WritesSent(f.board(), &wire);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(f.board().Count(28, fs::FileWriteMCProc | 0x8000) +
                f.board().Count(28, fs::FileWriteProc | 0x8000),
            0u);
  for (size_t r = 0; r < sent.size(); ++r) {
    EXPECT_TRUE(sent[r].isremote());
    EXPECT_FALSE(sent[r].has_shmid());
    EXPECT_FALSE(sent[r].has_rdmabase());
    EXPECT_EQ(wire[r], sent[r].count());
    for (const auto &block : sent[r].blockinfo()) EXPECT_EQ(block.shmiovecs_size(), 0);
  }
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
