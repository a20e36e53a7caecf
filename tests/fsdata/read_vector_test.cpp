// Reads into page vectors and byte streams, by inode, by fid and by name,
// against the simulated file server.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/data/read_road.h"
#include "fs/data/read_vector.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {
namespace testing_data {
namespace {

// Checks that a read returns the bytes written and sets its outputs rightly, whether the data
// lands in pages, one plain buffer or a byte stream, and whether the file is given by inode, fid
// or name. A test that talks to the server makes its own DataFixture, writes a known pattern,
// reads it back and closes the inode; on the way it scripts replies through f.store() and counts
// or parses the requests sent through f.board(). The board is reset after the writes where
// requests are counted, so that earlier traffic stays out. The last two tests need no server and
// call the road choice and the iovec slicing directly.
constexpr uint64_t kPage = 8192;

// Reads [offset, offset + length) by inode alone: the null arguments leave out fid, name, made
// inode and VCD attributes. The read rewrites the vector, setting each used entry's iov_len to the
// bytes it holds and sometimes moving iov_base, so the callers pass a fresh Pages for each read.
int64_t ReadPages(DataPath &data, Inode *inode, uint64_t offset, uint32_t length, Pages *pages,
                  bool *eof) {
  // Starts nonzero so that the check for 0 below proves the call sets it.
  uint64_t local = 7;
  const int64_t n = data.ReadRPCWithRetry(
      inode, offset, length, offset + length, static_cast<int32_t>(pages->iov.size()),
      pages->iov.data(), eof, nullptr, &local, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
      false, 0);
  EXPECT_EQ(local, 0u);  // nothing comes through a shared-memory region
  return n;
}

// One way the server may send the data; the same ranges are read under each.
struct VectorMode {
  // Becomes part of the gtest test name, which may hold only letters, digits and underscores and
  // must differ between the modes.
  const char *name;
  bool secure;
  // 0 means uncompressed, the one case where placed data must arrive without a copy.
  uint32_t compressionType;
  bool placeInPage;  // the server places the first page's data at its in-page offset
};

class PageVectorRead : public ::testing::TestWithParam<VectorMode> {};

// Reads each range into just as many pages as it touches, then checks the result, the end-of-file
// flag, every used entry's length, where entry 0 starts, and at last the bytes. The pattern covers
// three full chunks and part of a fourth, so ranges can cross a chunk end as well as the end of
// the file.
TEST_P(PageVectorRead, OddRangesLandPageByPage) {
  const VectorMode mode = GetParam();
  DataFixture f(std::string("vec.") + mode.name, mode.secure);
  FileLayout layout;
  layout.compressionType = mode.compressionType;
  layout.wireSecure = mode.secure;
  Inode *inode = f.NewFile("vec", layout);
  const std::string bytes = Pattern(3 * kChunk + 1234, 31);
  WriteAll(f.data(), inode, bytes);
  f.store().readScript().SetPlaceAtInPageOffset(mode.placeInPage);
  struct Range {
    uint64_t offset;
    uint32_t length;
  };
  // The ranges are picked for their edges. {8191, 2} puts one byte in each of two entries; {123, 3
  // * kPage} is three pages long but touches four, with lengths 8069, 8192, 8192 and 123.
  const Range ranges[] = {
      {0, 1},
      {8191, 2},
      {5000, 20000},
      {kChunk - 100, 300},               // across a chunk boundary
      {kChunk + 9 * kPage, 3 * kPage},  // whole pages (compressed ones too)
      {2 * kChunk - kPage - 7, 40000},
      {123, 3 * kPage},
      {bytes.size() - 10, 5000},        // past the end
  };
  for (const Range &r : ranges) {
    SCOPED_TRACE(::testing::Message() << "offset " << r.offset << " length " << r.length);
    // The range past the end asks for 5000 bytes where 10 are left, so 10 are wanted and eof must
    // be set.
    const uint64_t wanted = std::min<uint64_t>(r.length, bytes.size() - r.offset);
    // Sized by the length asked for, not by what the file can give; after a short read only the
    // first `used` entries are looked at.
    Pages pages(PagesOfRange(r.offset, r.length));
    bool eof = false;
    ASSERT_EQ(ReadPages(f.data(), inode, r.offset, r.length, &pages, &eof),
              static_cast<int64_t>(wanted));
    EXPECT_EQ(eof, wanted < r.length);
    const int32_t used = PagesOfRange(r.offset, wanted);
    uint64_t at = r.offset;
    for (int32_t i = 0; i < used; ++i) {
      const uint64_t inPage = at % kPage;
      // The first entry ends at its page's end, the last one at the end of the data. Offset 5000
      // with length 20000 gives 3192, 8192, 8192 and 424.
      const uint64_t expected = std::min<uint64_t>(kPage - inPage, r.offset + wanted - at);
      EXPECT_EQ(pages.iov[i].iov_len, expected) << "entry " << i;
      at += expected;
    }
    // Entry 0 is moved to the first byte only when the data was placed
    // straight into the page at its in-page offset.
    const ptrdiff_t inPage = static_cast<ptrdiff_t>(r.offset % kPage);
    // How far the read shifted entry 0 from the start of its page's memory. At offset 5000 with
    // uncompressed data placed in page this is 5000; without placing it is 0, although the entry
    // still holds only 3192 bytes.
    const ptrdiff_t moved = static_cast<char *>(pages.iov[0].iov_base) - pages.memory[0].get();
    if (!mode.placeInPage) {
      EXPECT_EQ(moved, 0);
    } else if (mode.compressionType == 0) {
      EXPECT_EQ(moved, inPage);
    } else {
      EXPECT_TRUE(moved == 0 || moved == inPage) << moved;  // copied when decompressed
    }
    EXPECT_TRUE(pages.Gathered(used) == bytes.substr(r.offset, wanted));
  }
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PageVectorRead,
    ::testing::Values(VectorMode{"plain", false, 0, false}, VectorMode{"inpage", false, 0, true},
                      VectorMode{"lz4", false, 2, false}, VectorMode{"zlibinpage", false, 3, true},
                      VectorMode{"secure", true, 0, false},
                      VectorMode{"securelzfinpage", true, 1, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A plain buffer has no pages to line up with. Even though the server puts the first byte 4321
// bytes into a page, it must come out at out[0], with no gap in front.
TEST(PageVectorReads, AContiguousBufferStillReadsWhenTheServerPlacesInPage) {
  DataFixture f("vec.contiguous");
  Inode *inode = f.NewFile("c");
  const std::string bytes = Pattern(100000, 32);
  WriteAll(f.data(), inode, bytes);
  f.store().readScript().SetPlaceAtInPageOffset(true);
  std::string out(30000, '\0');
  bool eof = false;
  ASSERT_EQ(f.data().ReadRPCWithRetry(inode, 4321, 30000, &out[0], &eof), 30000);
  EXPECT_TRUE(out == bytes.substr(4321, 30000));
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(PageVectorReads, HolesAreZerosPageByPage) {
  DataFixture f("vec.hole");
  Inode *inode = f.NewFile("hole");
  const std::string head = Pattern(1000, 39), tail = Pattern(5000, 40);
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, head.data(), 1000), 1000);
  const uint64_t far = 2 * kChunk + 100;  // chunk 1 is never written
  ASSERT_EQ(f.data().WriteBuffered(inode, far, tail.data(), 5000), 5000);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  // The range takes the last 3000 bytes of chunk 0, the whole of chunk 1 and 300 bytes of chunk 2,
  // of which the first 100 were not written either. So only the last 200 bytes asked for are not
  // zero.
  const uint64_t offset = kChunk - 3000;
  const uint32_t length = static_cast<uint32_t>(far + 200 - offset);
  Pages pages(PagesOfRange(offset, length));
  bool eof = false;
  ASSERT_EQ(ReadPages(f.data(), inode, offset, length, &pages, &eof), length);
  std::string expected(length, '\0');
  expected.replace(length - 200, 200, tail.substr(0, 200));
  EXPECT_TRUE(pages.Gathered(pages.iov.size()) == expected);
  // The hole's first page holds the bytes from the chunk start to its end.
  const size_t firstOfHole = PagesOfRange(offset, 3000);
  EXPECT_EQ(pages.iov[firstOfHole].iov_len, kPage);
  // A chunk starts on a page boundary, so the first entry holds exactly the 3000 bytes before
  // chunk 1.
  EXPECT_EQ(pages.iov[0].iov_len, kPage - offset % kPage);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// A reply whose bytes do not match their checksum is asked for once more, with `reread` set in the
// request. One bad reply thus costs a second request and stays hidden from the caller; when the
// second reply is bad too, the read gives -5 (EIO).
TEST(PageVectorReads, FlippedByteIsReadAgainThenFails) {
  DataFixture f("vec.flip");
  Inode *inode = f.NewFile("flip");
  const std::string bytes = Pattern(50000, 33);
  WriteAll(f.data(), inode, bytes);
  f.board().Reset();
  f.store().FlipNextReadBytes(1);
  Pages pages(PagesOfRange(100, 40000));
  bool eof = false;
  ASSERT_EQ(ReadPages(f.data(), inode, 100, 40000, &pages, &eof), 40000);
  EXPECT_TRUE(pages.Gathered(pages.iov.size()) == bytes.substr(100, 40000));
  const auto reads = f.board().Requests(28, fs::FileReadMCProc);
  ASSERT_EQ(reads.size(), 2u);
  fs::ReadFileRequest again;
  ASSERT_TRUE(again.ParseFromString(reads[1].message));
  EXPECT_TRUE(again.reread());
  // Spoils both the first reply and the one to the repeated request.
  f.store().FlipNextReadBytes(2);
  Pages more(PagesOfRange(100, 40000));
  EXPECT_EQ(ReadPages(f.data(), inode, 100, 40000, &more, &eof), -5);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(PageVectorReads, EmptyAndShortVectors) {
  DataFixture f("vec.short");
  Inode *inode = f.NewFile("s");
  WriteAll(f.data(), inode, Pattern(30000, 34));
  f.board().Reset();
  bool eof = true;
  uint64_t local = 9;
  // With no entries there is nowhere to put data: the result is 0 although 100 bytes were asked
  // for, and no request goes out.
  EXPECT_EQ(f.data().ReadRPCWithRetry(inode, 0, 100, 100, 0, nullptr, &eof, nullptr, &local,
                                      nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, 0),
            0);
  EXPECT_EQ(f.board().Count(28, fs::FileReadMCProc), 0u);
  // Three pages of data cannot go into two entries.
  Pages two(2);
  // Starting at byte 100, the three pages' worth of data touches four pages; two entries give -22
  // (EINVAL) rather than a shortened read.
  EXPECT_EQ(ReadPages(f.data(), inode, 100, 3 * kPage, &two, &eof), -22);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(PageVectorReads, StreamModeReadsOneRequestIntoAByteStream) {
  DataFixture f("vec.stream");
  Inode *inode = f.NewFile("stream");
  const std::string bytes = Pattern(60000, 35);
  WriteAll(f.data(), inode, bytes);
  f.board().Reset();
  // Sizes that are no multiple of a page: a stream fills each entry to its full length before the
  // next, whatever the file offset. The 38001 bytes from offset 555 therefore cross entries after
  // 1000 and 8001 bytes.
  std::string a(1000, '\0'), b(7001, '\0'), c(30000, '\0');
  iovec stream[] = {{&a[0], a.size()}, {&b[0], b.size()}, {&c[0], c.size()}};
  const uint32_t length = static_cast<uint32_t>(a.size() + b.size() + c.size());
  bool eof = false;
  uint64_t local = 0;
  // Starts at -1 so that the 0 expected below must have been set by the read; the second read gets
  // the scripted 77.
  int64_t extra = -1;
  // The read rides on a gateway token for the file (as backend reads of
  // tiered data do); the server checks what it grants.
  testcluster::TierModel &tier = f.store().tier();
  const uint64_t expiry = tier.NowMs() + 60000;
  const std::string token = tier.GatewayToken(f.SimFidOf(inode), expiry);
  const int64_t n = f.data().ReadRPC(inode, 555, length, 555 + length, 3, stream, &eof, nullptr,
                                     &local, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                     false, true, true, 0, true, &extra, true, token.c_str(),
                                     expiry);
  ASSERT_EQ(n, static_cast<int64_t>(length));
  EXPECT_TRUE(a + b + c == bytes.substr(555, length));
  EXPECT_EQ(extra, 0);
  const auto reads = f.board().Requests(28, fs::FileReadMCProc);
  ASSERT_EQ(reads.size(), 1u);
  fs::ReadFileRequest request;
  ASSERT_TRUE(request.ParseFromString(reads[0].message));
  EXPECT_EQ(request.fragname(), token);
  EXPECT_EQ(request.fragnum(), expiry);
  // The one request asks for the whole 38001 bytes.
  EXPECT_EQ(request.count(), length);
  EXPECT_EQ(request.fid().cinum(), inode->primaryFid().cinum);
  // The stream's checksums are tested too: a flipped byte is read again.
  f.store().FlipNextReadBytes(1);
  f.store().readScript().SetExtraValue(true, 77);
  std::string whole(length, '\0');
  iovec one{&whole[0], whole.size()};
  ASSERT_EQ(f.data().ReadRPC(inode, 555, length, 555 + length, 1, &one, &eof, nullptr, &local,
                             nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, true, true, 0,
                             true, &extra, true, token.c_str(), expiry),
            static_cast<int64_t>(length));
  EXPECT_TRUE(whole == bytes.substr(555, length));
  EXPECT_EQ(extra, 77);
  // One request from the first read, then the spoiled one and its repeat; the board is not reset
  // in between.
  EXPECT_EQ(f.board().Count(28, fs::FileReadMCProc), 3u);
  // A token the server does not accept is the caller's answer, not retried.
  EXPECT_EQ(f.data().ReadRPC(inode, 555, length, 555 + length, 1, &one, &eof, nullptr, &local,
                             nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, true, true, 0,
                             true, &extra, true, "forged", expiry),
            -13);
  // Only one more than before, so the -13 (EACCES) came back from a single request.
  EXPECT_EQ(f.board().Count(28, fs::FileReadMCProc), 4u);

  EXPECT_EQ(f.data().CloseInode(inode, true), 0);

  // Across the end of the first 64 KiB of a file that keeps them in its
  // primary fid (as backend files of tiered data do): a stream is not
  // chunked, so one request reads the whole range.
  FileLayout own;
  own.chunkSize = 0;
  own.dataInPrimaryFid = true;
  inode = f.NewFile("stream.primary", own);
  const std::string longer = Pattern(100000, 37);
  WriteAll(f.data(), inode, longer);
  // The token is made from a file's fid, so this second file needs its own.
  const std::string ownToken = tier.GatewayToken(f.SimFidOf(inode), expiry);
  f.board().Reset();
  std::string across(20000, '\0');
  // The 64 KiB mark, 65536, lies 5536 bytes into the range and so 536 bytes into the second piece:
  // neither the mark nor the piece's edge may split the request or shift the bytes.
  iovec pieces[] = {{&across[0], 5000}, {&across[5000], 15000}};
  ASSERT_EQ(f.data().ReadRPC(inode, 60000, 20000, 80000, 2, pieces, &eof, nullptr, &local,
                             nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, true, true, 0,
                             true, &extra, true, ownToken.c_str(), expiry),
            20000);
  EXPECT_EQ(f.board().Count(28, fs::FileReadMCProc), 1u);
  EXPECT_TRUE(across == longer.substr(60000, 20000));
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// Turns the model's fid into the message that reads without an inode take.
fs::FidMsg FidMsgOf(const testcluster::SimFid &fid) {
  fs::FidMsg msg;
  msg.set_cid(fid.cid);
  msg.set_cinum(fid.cinum);
  msg.set_uniq(fid.uniq);
  return msg;
}

// Without an inode the read must learn the file from the reply: it asks for attributes and makes
// an inode from them. As this file keeps its data in its own fid, the single request that finds it
// also brings the bytes.
TEST(ReadsWithoutInode, ByNameAndByFidFillTheInode) {
  DataFixture f("vec.byname");
  FileLayout layout;
  layout.dataInPrimaryFid = true;
  Inode *inode = f.NewFile("named", layout);
  const std::string bytes = Pattern(50000, 36);
  WriteAll(f.data(), inode, bytes);
  const testcluster::SimFid file = f.SimFidOf(inode);
  // Closed first, so that the reads below start without it; its fid was taken beforehand, while
  // the inode could still be asked.
  ASSERT_EQ(f.data().CloseInode(inode, true), 0);
  // The container's root directory, where the fixture makes its files.
  const fs::FidMsg parent = FidMsgOf(testcluster::SimFid{kCid, 16, 2});
  const fs::FidMsg self = FidMsgOf(file);
  struct Case {
    const char *name;
    const fs::FidMsg *fid;
    const char *fileName;
  };
  // By name, the fid given is the parent directory's and the request carries `dirfid` and `name`;
  // by fid, it is the file's own and goes out as `fid`.
  for (const Case &c : {Case{"by name", &parent, "named"}, Case{"by fid", &self, nullptr}}) {
    SCOPED_TRACE(c.name);
    f.board().Reset();
    Pages pages(PagesOfRange(3000, 20000));
    bool eof = false;
    uint64_t local = 0;
    Inode *made = nullptr;
    ASSERT_EQ(f.data().ReadRPCWithRetry(nullptr, 3000, 20000, 23000,
                                        static_cast<int32_t>(pages.iov.size()), pages.iov.data(),
                                        &eof, nullptr, &local, c.fid, c.fileName, kChunk, &made,
                                        nullptr, nullptr, false, 0),
              20000);
    EXPECT_TRUE(pages.Gathered(pages.iov.size()) == bytes.substr(3000, 20000));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->primaryFid().cinum, file.cinum);
    const FileAttr attr = made->CachedAttr();
    EXPECT_EQ(attr.fileSize, bytes.size());
    EXPECT_EQ(attr.chunkSize, kChunk);
    EXPECT_TRUE(attr.dataInPrimaryFid);
    const auto reads = f.board().Requests(28, fs::FileReadMCProc);
    ASSERT_EQ(reads.size(), 1u);
    fs::ReadFileRequest request;
    ASSERT_TRUE(request.ParseFromString(reads[0].message));
    EXPECT_TRUE(request.needattr());
    EXPECT_EQ(request.has_name(), c.fileName != nullptr);
    EXPECT_EQ(request.has_dirfid(), c.fileName != nullptr);
    EXPECT_EQ(request.has_fid(), c.fileName == nullptr);
    // The inode a read makes is the caller's to close, in each turn of the loop.
    EXPECT_EQ(f.data().CloseInode(made, false), 0);
  }
  // A name the directory lacks is the server's "not found".
  Pages pages(1);
  bool eof = false;
  uint64_t local = 0;
  // Fails with -2 (ENOENT); no place for a made inode is given here.
  EXPECT_EQ(f.data().ReadRPCWithRetry(nullptr, 0, 100, 100, 1, pages.iov.data(), &eof, nullptr,
                                      &local, &parent, "absent", kChunk, nullptr, nullptr,
                                      nullptr, false, 0),
            -2);
}

// The range has 5000 bytes on either side of a chunk end and is read in two pieces, each reply
// bringing the attributes 11 and 12. They are appended in piece order.
TEST(ReadsWithVcdAttrs, EachPieceAddsItsAttributes) {
  DataFixture f("vec.vcd");
  Inode *inode = f.NewFile("vcd");
  const std::string bytes = Pattern(2 * kChunk, 37);
  WriteAll(f.data(), inode, bytes);
  ScriptVcdAttrs(f, {11, 12});
  f.board().Reset();
  const uint64_t offset = kChunk - 5000;  // two pieces
  struct Case {
    int32_t capacity;
    std::vector<uint32_t> copied;
  };
  for (const Case &c : {Case{8, {11, 12, 11, 12}}, Case{3, {11, 12, 11}}}) {
    Pages pages(PagesOfRange(offset, 10000));
    // Always eight entries, even when the read is told of three, so that a write past the stated
    // capacity would show in the entry after the last one copied.
    std::vector<fs::VcdAttr> attrs(8);
    // Goes in as the array's capacity and comes back as the number of attributes found, which may
    // be larger: with capacity 3 it returns 4 while three are copied.
    int32_t count = c.capacity;
    bool eof = false;
    uint64_t local = 0;
    ASSERT_EQ(f.data().ReadRPCWithRetry(inode, offset, 10000, offset + 10000,
                                        static_cast<int32_t>(pages.iov.size()), pages.iov.data(),
                                        &eof, nullptr, &local, nullptr, nullptr, 0, nullptr,
                                        attrs.data(), &count, false, 99),
              10000);
    EXPECT_TRUE(pages.Gathered(pages.iov.size()) == bytes.substr(offset, 10000));
    EXPECT_EQ(count, 4);
    for (size_t i = 0; i < c.copied.size(); ++i) EXPECT_EQ(attrs[i].num2(), c.copied[i]);
    if (c.copied.size() < attrs.size()) {
      EXPECT_FALSE(attrs[c.copied.size()].has_num2());
    }
  }
  const auto reads = f.board().Requests(28, fs::FileReadMCProc);
  ASSERT_FALSE(reads.empty());
  fs::ReadFileRequest request;
  ASSERT_TRUE(request.ParseFromString(reads[0].message));
  EXPECT_TRUE(request.needvcdattr());
  EXPECT_EQ(request.offloadreadcookie().cookie(), 99u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

bool AcceptEveryBinding(RpcBinding *) { return true; }

// Allowing RDMA and having a willing hook is not enough: the requests must still be marked remote
// and name no RDMA base, pages or shared memory.
TEST(ReadRoads, WithoutASharedRegionEveryReadIsRemote) {
  DataFixture f("vec.road");
  Inode *inode = f.NewFile("road");
  const std::string bytes = Pattern(40000, 38);
  WriteAll(f.data(), inode, bytes);
  // An RDMA hook that accepts every binding still finds no region pages
  // to place data in.
  RdmaTransportHooks hooks{};
  hooks.data_through_transport = AcceptEveryBinding;
  SetRdmaTransportHooks(&hooks);
  f.client()->SetRdmaAllowed(true);
  f.board().Reset();
  Pages pages(PagesOfRange(10, 30000));
  bool eof = false;
  const int64_t n = ReadPages(f.data(), inode, 10, 30000, &pages, &eof);
  // Taken out before any check can leave the test, because `hooks` is a local variable and the
  // registered pointer would outlive it.
  SetRdmaTransportHooks(nullptr);
  ASSERT_EQ(n, 30000);
  EXPECT_TRUE(pages.Gathered(pages.iov.size()) == bytes.substr(10, 30000));
  for (const auto &record : f.board().Requests(28, fs::FileReadMCProc)) {
    fs::ReadFileRequest request;
    ASSERT_TRUE(request.ParseFromString(record.message));
    EXPECT_TRUE(request.isremote());
    EXPECT_FALSE(request.has_rdmabase());
    EXPECT_EQ(request.pages_size(), 0);
    EXPECT_FALSE(request.has_shmid());
  }
  EXPECT_EQ(f.board().Count(28, fs::FileReadMCProc | 0x8000), 0u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// Each input set is a copy of an earlier one with a field or two changed, so a differing result
// comes from those fields. The order matters: a copy does not follow later changes to its source.
TEST(ReadRoads, TheChoiceFollowsTheRegionTheBindingAndTheTry) {
  struct Case {
    const char *name;
    ReadRoadInputs in;
    bool callerPages, local, rdma;
  };
  ReadRoadInputs none;  // this build: no region, no pool pages
  none.localIo = true;
  none.rdmaAllowed = true;
  none.rdmaHook = true;
  // Local IO and RDMA are both possible here, and local wins.
  ReadRoadInputs region = none;
  region.bindingServesRegion = true;
  region.callerPagesInRegion = true;
  // A retry after an error gives up local IO but does not turn to RDMA, unlike the forced remote
  // read below.
  ReadRoadInputs retry = region;
  retry.retry = true;
  retry.afterError = true;
  ReadRoadInputs forced = region;
  forced.forceRemote = true;
  // Wire security rules out RDMA and, with it, reading straight into the caller's pages, even
  // though they lie in the region.
  ReadRoadInputs secure = forced;
  secure.wireSecure = true;
  ReadRoadInputs pool = none;
  pool.poolPages = true;
  // The one case where the caller's memory is used directly although it is not in the region.
  ReadRoadInputs stream = none;
  stream.streamMode = true;
  const Case cases[] = {
      {"no region", none, false, false, false},
      {"region on this host", region, true, true, false},
      {"retry goes remote", retry, true, false, false},
      {"forced remote uses rdma", forced, true, false, true},
      {"wire-secure: no rdma", secure, false, false, false},
      {"pool pages: rdma", pool, false, false, true},
      {"stream outside the region", stream, true, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ReadRoad road = ChooseReadRoad(c.in);
    EXPECT_EQ(road.callerPages, c.callerPages);
    EXPECT_EQ(road.local, c.local);
    EXPECT_EQ(road.rdma, c.rdma);
  }
}

// Slicing skips `skip` bytes of the source, then describes up to `length` bytes in at most
// `capacity` entries, returning the entries made and putting the bytes covered in `used`. Nothing
// is copied: the slices point into the source's buffer.
TEST(ReadVectors, SlicesCoverTheAskedBytes) {
  char buffer[100];
  // 100 bytes in all, with an empty entry in the middle that must not take up a slot in the
  // output.
  const iovec source[] = {{buffer, 10}, {buffer + 10, 0}, {buffer + 10, 30}, {buffer + 40, 60}};
  struct Case {
    int32_t length;
    int64_t skip;
    int32_t capacity;
    int32_t entries, used;
    // Distance of the first slice from the buffer's start; not looked at when no entry is made,
    // hence the -1.
    ptrdiff_t firstAt;
  };
  // {15, 5}: five bytes remain of the first entry and ten come from the third, so two entries.
  // {50, 60}: only 40 bytes are left after the skip. {50, 100}: the skip uses up the source,
  // giving nothing. {95, 3} with room for one entry: it stops after the 7 bytes left in the first.
  const Case cases[] = {
      {5, 0, 4, 1, 5, 0},    {15, 5, 4, 2, 15, 5},  {100, 0, 4, 3, 100, 0},
      {50, 60, 4, 1, 40, 60}, {50, 100, 4, 0, 0, -1}, {95, 3, 1, 1, 7, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.length << "@" << c.skip);
    iovec out[4] = {};
    // Four slots are enough for the largest capacity in the table.
    int32_t used = -1;
    EXPECT_EQ(SliceIovecs(c.length, &used, out, c.capacity, source, 4, c.skip), c.entries);
    EXPECT_EQ(used, c.used);
    if (c.entries > 0) {
      EXPECT_EQ(static_cast<char *>(out[0].iov_base) - buffer, c.firstAt);
    }
  }
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
