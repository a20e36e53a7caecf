// What the data path does when the server or the wire misbehaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/data/io_buffers.h"
#include "fs/data/read_reply.h"
#include "fs/client/client_settings.h"
#include "platform/clock.h"

namespace tesk {
namespace testing_data {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

// The ASSERT leaves just this helper when it fails, so the calling test goes on and its own checks
// must catch what follows.
void Write(DataPath &data, Inode *inode, const std::string &bytes, uint64_t at = 0) {
  ASSERT_EQ(data.WriteBuffered(inode, at, bytes.data(), static_cast<uint32_t>(bytes.size())),
            static_cast<int64_t>(bytes.size()));
}

// A read whose data fails its check is sent once more with the reread flag set. One damaged reply
// is therefore hidden from the caller, while damage to the second reply as well surfaces as -5.
TEST(ReadFaults, OneFlippedByteIsReadAgainTwoAreAnError) {
  DataFixture f("fault.flip");
  Inode *inode = f.NewFile("flip");
  const std::string bytes = Pattern(30000, 4);
  Write(f.data(), inode, bytes);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  // Clears the requests recorded so far, so that the count of 2 below covers this read alone.
  f.board().Reset();
  f.store().FlipNextReadBytes(1);
  EXPECT_TRUE(f.ReadAll(inode, bytes.size()) == bytes);
  const auto reads = f.board().Requests(28, fs::FileReadMCProc);
  ASSERT_EQ(reads.size(), 2u);
  fs::ReadFileRequest again;
  ASSERT_TRUE(again.ParseFromString(reads[1].message));
  EXPECT_TRUE(again.reread());
  f.store().FlipNextReadBytes(2);
  std::string out(bytes.size(), '\0');
  bool eof = false;
  // ReadRPC and WriteBuffered return a byte count, so their errors come back negative;
  // FlushBuffers, the syncs, PunchHole and CloseInode return the code itself, positive.
  EXPECT_EQ(f.data().ReadRPC(inode, 0, static_cast<uint32_t>(out.size()), &out[0], &eof), -5);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(ReadFaults, ExtraFidsInAMapReplyStayOutsideTheGroup) {
  DataFixture f("fault.extra");
  Inode *inode = f.NewFile("extra");
  const std::string bytes = Pattern(3 * kChunk, 7);
  Write(f.data(), inode, bytes);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  f.store().SetExtraFids(200);
  // The fixture's data path wrote the chunks and may already hold their fids. A second one over
  // the same client starts with an empty map, so its read has to take in the reply with the extra
  // fids.
  DataPath fresh(f.client());
  fs::FidMsg fid;
  ToFidMsg(inode->primaryFid(), &fid);
  Inode *again = fresh.OpenInode(fid, inode->CachedAttr());
  std::string out(bytes.size(), '\0');
  bool eof = false;
  EXPECT_EQ(fresh.ReadRPC(again, 0, static_cast<uint32_t>(out.size()), &out[0], &eof),
            static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(out == bytes);
  // The inode came from this data path's OpenInode, so it is closed here and not through the
  // fixture's.
  fresh.CloseInode(again, false);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(ReadReplyLayout, LengthsAndCountsAreBoundedByThePieceAndTheBulkData) {
  // Each malformed row breaks a rule for a piece of 9000 bytes at offset 0, which spans two pages:
  // 8192 + 808. The lengths 8192, 400 and 408 also add up to 9000, so just the number of blocks is
  // wrong there. In the last row a 32-bit sum of the lengths would wrap around to 807.
  struct Case {
    const char *what;
    uint32_t count;
    std::vector<uint32_t> lengths;
    uint64_t bulk;
    int result;
  } cases[] = {
      {"two pages", 9000, {8192, 808}, 9000, 0},
      {"more bytes than asked", 20000, {8192, 8192, 3616}, 20000, kReadReplyMalformed},
      {"blocks longer than the bulk data", 9000, {8192, 808}, 8000, kReadReplyMalformed},
      {"blocks shorter than the bulk data", 9000, {8192, 808}, 9100, kReadReplyMalformed},
      {"block crossing its page", 9000, {9000}, 9000, kReadReplyMalformed},
      {"more blocks than pages", 9000, {8192, 400, 408}, 9000, kReadReplyMalformed},
      {"count without blocks", 100, {}, 0, kReadReplyMalformed},
      {"huge block length", 9000, {0xFFFFFFFFu, 808}, 9000, kReadReplyMalformed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::ReadFileResponse reply;
    reply.set_status(0);
    reply.set_count(c.count);
    for (uint32_t length : c.lengths) reply.add_blockinfo()->set_num1(length);
    std::vector<ReadBlockLayout> blocks;
    // The piece asked for stays the same in all rows; the reply's count, its block lengths and the
    // bulk size vary, and they have to agree with one another as well as with the piece.
    EXPECT_EQ(LayOutReadBlocks(reply, 0, 9000, c.bulk, &blocks), c.result);
  }
}

TEST(WriteFaults, LostWriteReplyLosesNothingAndAppendsNothingTwice) {
  DataFixture f("fault.lost");
  Inode *inode = f.NewFile("lost");
  // Set before the flush, since the client notices the missing answer by this timeout and then
  // sends the write again.
  f.SetCallTimeoutMs(300);
  f.board().Script(28, fs::FileWriteMCProc, {Outcome::Of(Fault::kNoAnswer)});
  const std::string bytes = Pattern(100000, 8);
  Write(f.data(), inode, bytes);
  EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  testcluster::SimFileData model;
  ASSERT_TRUE(f.store().Get(f.SimFidOf(inode), &model));
  // Equal contents could still hide a longer file. The size shows that the repeated write landed
  // on its old offset: 100000 bytes, not more.
  EXPECT_EQ(model.size, bytes.size());
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(WriteFaults, ServerDyingMidWriteIsReportedAtSyncAndClose) {
  // Declared before the fixture, so it is constructed first and destroyed last, and the setting
  // spans the fixture's whole life.
  SoftMount soft;
  DataFixture f("fault.dying");
  Inode *inode = f.NewFile("dying");
  f.SetCallTimeoutMs(300);
  const std::string bytes = Pattern(50000, 9);
  Write(f.data(), inode, bytes);
  // Puts the first 50000 bytes on the server while it still answers; the failure below then
  // concerns just the 5000 bytes added after the stop.
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  f.cluster().node(0).Stop();
  // The retries' back-offs pass at once.
  ManualClock clock(1'700'000'000'000'000'000, true);
  // Declared after the clock it refers to, so it is destroyed first and the override never
  // outlives its clock.
  ScopedClockOverride override(clock);
  // Accepted into the buffer, then the flush behind the writer fails.
  const std::string more = Pattern(5000, 10);
  ASSERT_EQ(f.data().WriteBuffered(inode, bytes.size(), more.data(), 5000), 5000);
  EXPECT_NE(f.data().SyncFileAndConfirm(inode, false, 0, 0, nullptr), 0);
  // The failed flush leaves its error on the inode, where it outlasts the sync that reported it.
  EXPECT_NE(f.data().WriteError(inode), 0);
  // Every later write fails at once; close reports the error.
  EXPECT_LT(f.data().WriteBuffered(inode, 0, more.data(), 10), 0);
  EXPECT_NE(f.data().CloseInode(inode, true), 0);
}

TEST(WriteFaults, AWriteErrorStaysWithItsFileNotWithTheRecycledInode) {
  DataFixture f("fault.recycle");
  Inode *failed = f.NewFile("failed");
  // The outcome is scripted for one write, so the write to the second file below gets a normal
  // answer.
  f.board().Script(28, fs::FileWriteMCProc, {Outcome::Status(28)});  // no space
  Write(f.data(), failed, "lost", 0);
  EXPECT_EQ(f.data().FlushBuffers(failed, nullptr, true), 28);
  // The flush has already returned the error, yet close returns it again: reporting it once does
  // not clear it.
  EXPECT_EQ(f.data().CloseInode(failed, true), 28);
  // The released inode is reused for the next file opened.
  Inode *next = f.NewFile("next");
  // The rest of the test depends on this. With a different inode, a clean error state would say
  // nothing about what recycling resets.
  EXPECT_EQ(next, failed);
  EXPECT_EQ(f.data().WriteError(next), 0);
  Write(f.data(), next, "kept", 0);
  EXPECT_EQ(f.data().FlushBuffers(next, nullptr, true), 0);
  EXPECT_EQ(f.ModelContents(next), "kept");
  EXPECT_EQ(f.data().CloseInode(next, true), 0);
}

TEST(WriteFaults, RefusedCompressedWriteChangesProcedure) {
  DataFixture f("fault.mc");
  FileLayout layout;
  layout.compressionType = 2;  // LZ4 travels only with the MC procedure
  Inode *inode = f.NewFile("mc", layout);
  f.store().SetMcServed(false);
  const std::string bytes = Pattern(3 * 65536, 11);
  Write(f.data(), inode, bytes);
  EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  // An upper bound on tries with the refused procedure: the client has to remember the refusal and
  // switch, not offer MC again for each piece of the 196608 bytes.
  EXPECT_LE(f.board().Count(28, fs::FileWriteMCProc), 4u);
  EXPECT_GE(f.board().Count(28, fs::FileWriteProc), 1u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(WriteFaults, NoWriteIsSentWhenSetIdBitsCannotBeCleared) {
  DataFixture f("fault.setuid");
  FileLayout layout;
  layout.mode = 04755;
  Inode *inode = f.NewFile("setuid", layout);
  // The first write to a file with set-id bits sends a setattr to clear them; this makes that one
  // request fail with 13.
  f.board().Script(28, fs::SetattrProc, {Outcome::Status(13)});
  const std::string bytes = Pattern(1000, 12);
  EXPECT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), 1000), -13);
  // The refused write left nothing in the buffer and no error on the inode, so the flush has
  // nothing to send or report.
  EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_EQ(f.board().Count(28, fs::FileWriteMCProc) + f.board().Count(28, fs::FileWriteProc),
            0u);
  // Once cleared, the write goes and the bits are gone.
  EXPECT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), 1000), 1000);
  // The mask 06000 covers set-user-id (04000) and set-group-id (02000). Mode 04755 gave 04000
  // under it before the write; the cached mode has to follow the change too.
  EXPECT_EQ(inode->CachedAttr().mode & 06000, 0u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(SyncAndPunch, PunchValidatesItsRangeAndFreesClusters) {
  DataFixture f("punch");
  Inode *inode = f.NewFile("punch");
  const std::string bytes = Pattern(4 * 65536, 13);
  Write(f.data(), inode, bytes);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  fs::FidMsg chunk;
  // PunchHole works on a chunk's fid and not on the inode, so the fid is looked up first.
  ASSERT_EQ(f.data().GetChunkFidForOffset(inode, 0, &chunk), 0);
  FileAttr attr;
  EXPECT_EQ(f.data().PunchHole(chunk, 3, 2, &attr), 22);
  EXPECT_EQ(f.data().PunchHole(chunk, 0, ~0ULL, &attr), 22);
  // Both bad ranges were turned down in the client, before a request went out.
  EXPECT_EQ(f.board().Count(28, fs::PunchHoleProc), 0u);
  ASSERT_EQ(f.data().PunchHole(chunk, 1, 2, &attr), 0);
  const auto punch = f.board().Requests(28, fs::PunchHoleProc);
  ASSERT_EQ(punch.size(), 1u);
  fs::PunchHoleRequest request;
  ASSERT_TRUE(request.ParseFromString(punch[0].message));
  // The caller counts in clusters of 64 KiB and the request in bytes: 1 and 2 become offset 65536
  // and length 2 * 65536 = 131072.
  EXPECT_EQ(request.offset(), 65536u);
  EXPECT_EQ(request.length(), 131072u);
  std::string expected = bytes;
  // The hole reads as zeros and the file keeps its length: clusters 1 and 2 are blank, clusters 0
  // and 3 unchanged.
  expected.replace(65536, 131072, std::string(131072, '\0'));
  EXPECT_TRUE(f.ReadAll(inode, bytes.size()) == expected);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(SyncAndPunch, SyncConfirmsEveryChunkAndReportsAFailedOne) {
  DataFixture f("sync");
  Inode *inode = f.NewFile("sync");
  const std::string bytes = Pattern(3 * kChunk, 14);
  Write(f.data(), inode, bytes);
  fs::AttrMsg attr;
  EXPECT_EQ(f.data().SyncFileAndConfirm(inode, true, 0, bytes.size(), &attr), 0);
  EXPECT_EQ(attr.filesize(), bytes.size());
  EXPECT_TRUE(f.ModelContents(inode) == bytes);  // the sync sent the buffers first
  EXPECT_EQ(f.board().Count(28, fs::SyncFileAndConfirmProc), 3u);
  f.board().Script(28, fs::SyncFileAndConfirmProc, {Outcome::Status(5)});
  EXPECT_EQ(f.data().SyncFileAndConfirm(inode, false, 0, 0, nullptr), 5);
  // The failed confirmation is not kept as a write error: the next sync succeeds, and so does the
  // close below.
  EXPECT_EQ(f.data().SyncFile(inode), 0);
  // Offset 0 with length 0 covers the whole file. For three chunks that gives the first 64 KiB,
  // the rest of chunk 0, chunk 1 and chunk 2, which makes 4 requests.
  EXPECT_EQ(f.data().AdviseFile(inode, fs::ADVISE_FILE_WILLNEED, 0, 0, false), 0);
  // The first 64 KiB go alone, then one piece per chunk.
  EXPECT_EQ(f.board().Count(28, fs::AdviseFileProc), 4u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(SyncAndPunch, AChunkFidLookupThatFailsIsTheSyncsError) {
  DataFixture f("sync.lookup");
  Inode *inode = f.NewFile("lookup");
  const std::string bytes = Pattern(3 * kChunk, 15);
  Write(f.data(), inode, bytes);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  // Another data path knows no chunk fid yet; the server fails every
  // lookup.
  DataPath fresh(f.client());
  fs::FidMsg fid;
  ToFidMsg(inode->primaryFid(), &fid);
  Inode *again = fresh.OpenInode(fid, inode->CachedAttr());
  f.board().Reset();
  // A standing outcome answers all later lookups, unlike Script, whose outcomes are used up one by
  // one.
  f.board().SetStanding(28, fs::GetFidMapProc, Outcome::Status(5));
  EXPECT_EQ(fresh.SyncFile(again), 5);
  EXPECT_EQ(fresh.SyncFileAndConfirm(again, false, 0, 0, nullptr), 5);
  // At least one lookup for each of the two syncs: a failed lookup is not remembered as an answer.
  EXPECT_GE(f.board().Count(28, fs::GetFidMapProc), 2u);
  EXPECT_EQ(f.board().Count(28, fs::SyncFileProc) +
                f.board().Count(28, fs::SyncFileAndConfirmProc),
            0u);
  fresh.CloseInode(again, false);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(IoBuffers, SmallBuffersNeverEnterThePageCache) {
  iovec small[3];
  // The counters are shared by the whole process and earlier tests may have left buffers cached,
  // so the checks compare with this starting value instead of zero.
  const int64_t cached = IoBuffersCached();
  AllocIoBuffersOfSize(small, 3, 100);
  FreeIoBuffers(small, 3);
  EXPECT_EQ(IoBuffersCached(), cached);
  iovec pages[2];
  AllocIoBuffers(pages, 2);
  EXPECT_EQ(pages[0].iov_len, 8192u);
  FreeIoBuffers(pages, 2);
  // Just a lower bound: pages taken from the cache return to it, while newly allocated ones can
  // add to it.
  EXPECT_GE(IoBuffersCached(), cached);
}

// Above the cache limit a whole vector goes back to the heap, the buffer
// that brings the count to the limit included; small entries are served
// from cached buffers first.
TEST(IoBuffers, OneLookAtTheCountDecidesForTheVector) {
  const int64_t cached = IoBuffersCached();
  // Taking all cached buffers leaves the allocated count as it is; the missing ones then raise it
  // to one above the limit. With a limit of 100, 40 allocated and 10 cached, 61 are missing, 71
  // are held and 101 end up allocated.
  const int64_t missing = std::max<int64_t>(0, kIoBufferCacheLimit + 1 - IoBuffersAllocated());
  std::vector<iovec> held(static_cast<size_t>(cached + missing));
  AllocIoBuffers(held.data(), static_cast<int>(held.size()));
  ASSERT_EQ(IoBuffersCached(), 0);
  ASSERT_GT(IoBuffersAllocated(), kIoBufferCacheLimit);
  const int64_t allocated = IoBuffersAllocated();
  // The count starts at least one above the limit. From exactly one above, a check per buffer
  // would free the first, find the count at the limit and cache the second; one check for the
  // vector frees both.
  FreeIoBuffers(held.data() + held.size() - 2, 2);
  EXPECT_EQ(IoBuffersCached(), 0);
  EXPECT_EQ(IoBuffersAllocated(), allocated - 2);
  EXPECT_EQ(held.back().iov_base, nullptr);
  held.resize(held.size() - 2);
  // These go back with the count no longer above the limit, so they fill the cache that the small
  // allocation below draws on.
  FreeIoBuffers(held.data(), static_cast<int>(held.size()));
  ASSERT_GT(IoBuffersCached(), 0);
  const int64_t before = IoBuffersCached();
  iovec small[1];
  AllocIoBuffersOfSize(small, 1, 100);
  EXPECT_EQ(small[0].iov_len, 100u);
  // The small entry took a whole cached buffer and merely shows a length of 100, which is why
  // freeing it puts that buffer back in the cache.
  EXPECT_EQ(IoBuffersCached(), before - 1);
  FreeIoBuffers(small, 1);
  EXPECT_EQ(IoBuffersCached(), before);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
