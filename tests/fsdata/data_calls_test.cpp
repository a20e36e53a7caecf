// Calls of the data path beside reads and writes: where an offset's data
// lives, sync with everything the caller may pass, advice with ranges or a
// token, attributes that write replies bring, and the outstanding-request
// list with its throttle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/data/outstanding_requests.h"

namespace tesk {
namespace testing_data {
namespace {

using testcluster::Outcome;

// Buffers the bytes in the client, so a test that inspects the server's stored copy has to flush
// after calling this. ASSERT_EQ returns from the function it stands in: a short write ends this
// helper and fails the test, yet the calling test carries on with its next statement.
void Write(DataPath &data, Inode *inode, const std::string &bytes, uint64_t at = 0) {
  ASSERT_EQ(data.WriteBuffered(inode, at, bytes.data(), static_cast<uint32_t>(bytes.size())),
            static_cast<int64_t>(bytes.size()));
}

// Chunks are numbered by offset / kChunk, and kChunk is 262144. The second write covers 524293 to
// 525292, wholly inside chunk 2, so chunks 0 and 2 get fids and chunk 1 gets none. The query at 2
// * kChunk + 100 is offset 524388 and falls in chunk 2 as well, while 64 * kChunk has index 64,
// far beyond the last one.
TEST(FidMapQuery, OffsetsMapToTheirChunkFidsHolesAndTheEnd) {
  DataFixture f("calls.fidmap");
  Inode *inode = f.NewFile("map");
  const std::string bytes = Pattern(1000, 1);
  Write(f.data(), inode, bytes, 0);
  Write(f.data(), inode, bytes, 2 * kChunk + 5);  // chunk 1 stays a hole
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  testcluster::SimFileData stored;
  ASSERT_TRUE(f.store().Get(f.SimFidOf(inode), &stored));
  // Stops the test when chunk 2 was not stored; at(2) would otherwise throw.
  ASSERT_EQ(stored.chunks.count(2), 1u);
  const testcluster::SimFid chunk2 = stored.chunks.at(2);

  struct Case {
    const char *name;
    uint64_t offset;
    bool primaryAtZero;
    uint32_t cid, cinum;  // expected fid (cid 0: none)
  };
  const PlainFid own = inode->primaryFid();
  const testcluster::SimFid chunk0 = stored.chunks.at(0);
  // The file uses the default layout, so its primary fid and the fid of chunk 0 differ. The first
  // two rows ask for the same offset and vary only primaryAtZero, which decides which of the two
  // fids comes back.
  const Case cases[] = {
      {"the file's own fid at 0", 0, true, own.cid, own.cinum},
      {"chunk 0 looked up", 0, false, chunk0.cid, chunk0.cinum},
      {"a hole", kChunk + 7, false, 0, 0},
      {"the third chunk", 2 * kChunk + 100, false, chunk2.cid, chunk2.cinum},
      {"past the last chunk", 64 * kChunk, false, 0, 0},
  };
  for (const Case &test : cases) {
    SCOPED_TRACE(test.name);
    f.board().Reset();
    fs::FidMsg fid;
    // The outputs start with leftovers on purpose: a cid of 99, one host and one port. For the
    // hole and the offset past the end the expected cid is 0, so a call that returned 0 without
    // touching its outputs would be caught here.
    fid.set_cid(99);
    std::vector<std::string> hosts{"stale"};
    std::vector<uint16_t> ports{1};
    EXPECT_EQ(f.data().GetFidMap(inode, test.offset, &hosts, &ports, nullptr, nullptr,
                                 test.primaryAtZero, &fid),
              0);
    EXPECT_EQ(fid.cid(), test.cid);
    EXPECT_EQ(fid.cinum(), test.cinum);
    // A client in direct mode knows no container hosts.
    EXPECT_TRUE(hosts.empty());
    EXPECT_TRUE(ports.empty());
    // The inode already holds its primary fid, so this answer needs no request. The count speaks
    // for this row alone because the board is reset at the top of each round.
    if (test.primaryAtZero) {
      EXPECT_EQ(f.board().Count(28, fs::GetFidMapProc), 0u);
    }
  }
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// Sends two syncs, one through the inode with the optional arguments filled in and one through a
// bare fid with them empty, and compares the requests the server received. The test never flushes
// its 3000 bytes, so the file size of 3000 in the returned attributes depends on the sync dealing
// with buffered data itself.
TEST(SyncCalls, TheFullFormPassesWhatTheCallerGaveAndRefreshesTheInode) {
  DataFixture f("calls.sync");
  Inode *inode = f.NewFile("sync", FileLayout{kChunk, true});
  Write(f.data(), inode, Pattern(3000, 2));
  fs::FidMsg second;
  second.set_cid(kCid);
  second.set_cinum(77);
  second.set_uniq(5);
  fs::SetattrMsg changes;
  changes.set_mode(0600);
  fs::AttrMsg attr;
  // The 1 after the changes arrives as flag5. The false after it leaves the range out, so the two
  // zeros are not sent; the second call passes true with 5 and 9, and they arrive as minoff and
  // maxoff.
  ASSERT_EQ(f.data().SyncFileAndConfirm(inode, nullptr, 42, &second, &changes, 1, false, 0, 0,
                                        &attr),
            0);
  const auto sent = f.board().Requests(28, fs::SyncFileAndConfirmProc);
  ASSERT_EQ(sent.size(), 1u);  // one chunk: only the final request
  fs::SyncFileAndConfirmRequest request;
  ASSERT_TRUE(request.ParseFromString(sent[0].message));
  EXPECT_EQ(request.fid().cinum(), inode->primaryFid().cinum);  // data in the primary fid
  EXPECT_EQ(request.verifyblocks(), 42u);
  EXPECT_EQ(request.verifyparent().cinum(), 77u);
  EXPECT_EQ(request.sattr().mode(), 0600u);
  EXPECT_TRUE(request.flag5());
  EXPECT_TRUE(request.datainprimaryfid());  // attributes wanted back
  EXPECT_FALSE(request.has_minoff());
  EXPECT_EQ(attr.filesize(), 3000u);

  // Without an inode the caller's fid is synced as it is, and nothing
  // optional is sent.
  f.board().Reset();
  fs::FidMsg byFid;
  ToFidMsg(inode->primaryFid(), &byFid);
  ASSERT_EQ(f.data().SyncFileAndConfirm(nullptr, &byFid, 0, nullptr, nullptr, 0, true, 5, 9,
                                        nullptr),
            0);
  const auto plain = f.board().Requests(28, fs::SyncFileAndConfirmProc);
  ASSERT_EQ(plain.size(), 1u);
  // ParseFromString clears the message before filling it, so the has_ checks that follow see
  // nothing left from the first request.
  ASSERT_TRUE(request.ParseFromString(plain[0].message));
  EXPECT_FALSE(request.has_verifyblocks());
  EXPECT_FALSE(request.has_verifyparent());
  EXPECT_FALSE(request.has_sattr());
  EXPECT_FALSE(request.flag5());
  EXPECT_EQ(request.minoff(), 5u);
  EXPECT_EQ(request.maxoff(), 9u);
  // With neither an inode nor a fid there is nothing to sync, and the result is a positive 22
  // (EINVAL), not a negative code as the read calls give.
  EXPECT_EQ(f.data().SyncFileAndConfirm(nullptr, nullptr, 0, nullptr, nullptr, 0, false, 0, 0,
                                        nullptr),
            22);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// A file without chunking keeps its data in its primary fid, or in the
// fid map's chunk of offset 0: that chunk confirms the sync, and the walk
// of every chunk looks offset 0 up once more for chunk 1. Reads and advice
// of such a file are never cut at 64 KiB.
TEST(SyncCalls, WithoutChunkingTheChunkOfOffsetZeroHoldsTheData) {
  DataFixture f("calls.nochunks");
  for (const bool inPrimary : {false, true}) {
    SCOPED_TRACE(inPrimary ? "data in the primary fid" : "data in chunk 0");
    Inode *inode = f.NewFile(inPrimary ? "own" : "chunk0", FileLayout{0, inPrimary});
    const std::string bytes = Pattern(70000, 4);
    Write(f.data(), inode, bytes);
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
    testcluster::SimFileData stored;
    ASSERT_TRUE(f.store().Get(f.SimFidOf(inode), &stored));
    // Data kept in the primary fid creates no chunk entry at all. Otherwise all 70000 bytes sit in
    // the single entry 0, whose fid becomes the holder the requests are compared with.
    ASSERT_EQ(stored.chunks.size(), inPrimary ? 0u : 1u);
    const testcluster::SimFid holder = inPrimary ? f.SimFidOf(inode) : stored.chunks.at(0);
    f.board().Reset();
    ASSERT_EQ(f.data().SyncFileAndConfirm(inode, false, 0, 0, nullptr), 0);
    std::vector<uint32_t> confirmed, synced;
    for (const testcluster::RequestRecord &sent :
         f.board().Requests(28, fs::SyncFileAndConfirmProc)) {
      fs::SyncFileAndConfirmRequest request;
      EXPECT_TRUE(request.ParseFromString(sent.message));
      confirmed.push_back(request.fid().cinum());
    }
    // The braces make a list with one element, so this demands exactly one confirming request,
    // addressed to the fid that holds the data.
    EXPECT_EQ(confirmed, std::vector<uint32_t>{holder.cinum});
    f.board().Reset();
    ASSERT_EQ(f.data().SyncFile(inode), 0);
    for (const testcluster::RequestRecord &sent : f.board().Requests(28, fs::SyncFileProc)) {
      fs::SyncFileRequest request;
      EXPECT_TRUE(request.ParseFromString(sent.message));
      synced.push_back(request.node().cinum());
    }
    // The parentheses select the count-and-value constructor: one copy of the holder's cinum when
    // the primary fid has the data, two copies otherwise. Braces here would make a list of two
    // different numbers instead.
    EXPECT_EQ(synced, std::vector<uint32_t>(inPrimary ? 1 : 2, holder.cinum));

    f.board().Reset();
    char back[100];
    bool eof = false;
    // The range 65500 to 65599 crosses 65536, so a read cut at 64 KiB would need two requests.
    // Either read procedure may carry it, hence the sum of both counts. The advice that follows
    // covers 65000 to 66999 and crosses the same line.
    ASSERT_EQ(f.data().ReadRPC(inode, 65500, sizeof back, back, &eof), 100);
    EXPECT_EQ(std::string(back, sizeof back), bytes.substr(65500, 100));
    EXPECT_EQ(f.board().Count(28, fs::FileReadProc) + f.board().Count(28, fs::FileReadMCProc),
              1u);
    ASSERT_EQ(f.data().AdviseFile(inode, fs::ADVISE_FILE_WILLNEED, 65000, 2000, false), 0);
    EXPECT_EQ(f.board().Count(28, fs::AdviseFileProc), 1u);
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  }
}

TEST(AdviceCalls, RangesGoInOneTryAndATokenRidesAlong) {
  DataFixture f("calls.advise");
  Inode *inode = f.NewFile("advise");
  Write(f.data(), inode, Pattern(100000, 3));
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  f.board().Reset();
  ASSERT_EQ(f.data().AdviseFile(inode, fs::ADVISE_FILE_DONTNEED, 65000, 2000, false, "tok", 9),
            0);
  const auto pieces = f.board().Requests(28, fs::AdviseFileProc);
  ASSERT_EQ(pieces.size(), 2u);  // split at 64 KiB
  fs::AdviseFileRequest advice;
  ASSERT_TRUE(advice.ParseFromString(pieces[1].message));
  EXPECT_EQ(advice.fragname(), "tok");
  EXPECT_EQ(advice.fragnum(), 9u);
  // The range starts 536 bytes before 65536, so the first piece has length 536 and the second the
  // remaining 2000 - 536 = 1464. The token is checked on this second piece because it has to
  // travel with more than the first.
  EXPECT_EQ(advice.length(), 1464u);

  fs::AdviseFileRequest ranges;
  ToFidMsg(inode->primaryFid(), ranges.mutable_fid());
  ranges.set_advice(fs::ADVISE_FILE_WILLNEED);
  // The two ranges stay empty, since only their number is compared. The request is also built
  // without credentials, so finding them in what was sent shows that the call adds them.
  ranges.add_ranges();
  ranges.add_ranges();
  f.board().Reset();
  EXPECT_EQ(f.data().AdviseFidForRanges(kCid, &ranges), 0);
  const auto sent = f.board().Requests(28, fs::AdviseFileProc);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(advice.ParseFromString(sent[0].message));
  EXPECT_EQ(advice.ranges_size(), 2);
  EXPECT_TRUE(advice.has_creds());
  // No retry: the server's refusal is the result.
  f.board().Script(28, fs::AdviseFileProc, {Outcome::Status(5)});
  EXPECT_EQ(f.data().AdviseFidForRanges(kCid, &ranges), 5);
  // The board was not reset after the successful call, so 2 means one request from each call; a
  // retry of the refused one would make it 3.
  EXPECT_EQ(f.board().Count(28, fs::AdviseFileProc), 2u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(WriteReplyAttributes, TakenButNeverShrinkingTheFileOrTurningTimeBack) {
  DataFixture f("calls.attrs");
  Inode *inode = f.NewFile("attrs");
  const std::string first = Pattern(8192, 4), far = Pattern(8192, 5);
  Write(f.data(), inode, first, 0);
  Write(f.data(), inode, far, 3 * kChunk);
  // Only the first buffer goes: its reply knows the file as 8 KiB long.
  const uint64_t firstEnd = 8192;
  // The limit of 8192 is the end of the first buffer, so the one at 3 * kChunk stays in the
  // client. The cached size must remain 786432 + 8192 = 794624 even though the reply reports less.
  ASSERT_EQ(f.data().FlushBuffers(inode, &firstEnd, true), 0);
  EXPECT_EQ(inode->CachedAttr().fileSize, 3 * kChunk + 8192);
  EXPECT_GT(inode->CachedAttr().mtime, 0);  // the reply's time was taken
  FileAttr future = inode->CachedAttr();
  // Puts the cached time far ahead of what the next write reply can carry. If the reply's time
  // were taken unconditionally, the comparison after the second flush would fail.
  future.mtime += 3600 * 1000;
  inode->SetCachedAttr(future, false);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_EQ(inode->CachedAttr().mtime, future.mtime);
  // Starts as zeros because the gap between the two writes was never written and has to read back
  // as zeros.
  std::string expected(3 * kChunk + 8192, '\0');
  expected.replace(0, first.size(), first);
  expected.replace(3 * kChunk, far.size(), far);
  EXPECT_TRUE(f.ReadAll(inode, expected.size()) == expected);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(MovedReplies, AReadToldMovedAsksAgainAndATieredFileWithoutGatewayFails) {
  DataFixture f("calls.moved");
  Inode *inode = f.NewFile("moved");
  const std::string bytes = Pattern(20000, 6);
  Write(f.data(), inode, bytes);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  f.board().Reset();
  // Only one answer is scripted, so the repeated request gets the normal reply and the data
  // arrives on the second try.
  f.board().Script(28, fs::FileReadMCProc, {Outcome::Status(20022)});
  EXPECT_TRUE(f.ReadAll(inode, bytes.size()) == bytes);
  EXPECT_EQ(f.board().Count(28, fs::FileReadMCProc), 2u);
  // Offloaded, the data needs the tiering gateway, which a client without
  // a container location cache cannot reach: an error, never zeros.
  f.Offload(inode, 7);
  std::string out(100, '\xEE');
  bool eof = false;
  // ReadRPC has to return exactly this code, while the retrying form is only required to be
  // negative. The buffer is filled with 0xEE so that a failed read that wrote zeros or partial
  // data would show.
  EXPECT_EQ(f.data().ReadRPC(inode, 0, 100, &out[0], &eof), -20023);
  EXPECT_LT(f.data().ReadRPCWithRetry(inode, 0, 100, &out[0], &eof), 0);
  EXPECT_EQ(out, std::string(100, '\xEE'));
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(OutstandingRequestList, ThrottledAddsWaitWhileTooManyAreLinked) {
  EXPECT_TRUE(IsTicketFailure(127));
  EXPECT_TRUE(IsTicketFailure(20020));
  EXPECT_FALSE(IsTicketFailure(20021));
  EXPECT_FALSE(IsTicketFailure(0));

  OutstandingRequests list;
  const size_t before = OutstandingRequests::Linked();
  // The list links these objects by address, so the vector gets its full size up front and must
  // not grow while entries are linked. Its last element is kept free for the throttled add.
  std::vector<OutstandingRequest> requests(OutstandingRequests::kMaxOutstanding + 2);
  // Unthrottled adds never wait, however many are linked.
  for (size_t i = 0; before + i <= OutstandingRequests::kMaxOutstanding; ++i) {
    list.Add(&requests[i], false);
  }
  const size_t added = OutstandingRequests::kMaxOutstanding + 1 - before;
  EXPECT_EQ(OutstandingRequests::Linked(), OutstandingRequests::kMaxOutstanding + 1);
  EXPECT_EQ(list.head(), &requests[added - 1]);  // newest first

  std::atomic<bool> done{false};
  OutstandingRequest &late = requests.back();
  std::thread adder([&] {
    list.Add(&late, true);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  // Takes the count from kMaxOutstanding + 1 down to the limit itself, which is enough to let the
  // waiting add through. The join would hang if the removal did not release it.
  list.Remove(&requests[0]);  // from the tail of the list
  adder.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(list.head(), &late);
  list.Remove(&late);
  // Starts at 1 because entry 0 is already gone. Everything has to be unlinked before the vector
  // is destroyed, and the shared count must return to its earlier value.
  for (size_t i = 1; i < added; ++i) list.Remove(&requests[i]);
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(OutstandingRequests::Linked(), before);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
