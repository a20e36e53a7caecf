// Access and modification times after reads and writes: queued on the idle
// flusher, sent by it a few seconds later, or at once by flush, close or a
// client without idle flusher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "clocked_fixture.h"
#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "fs/data/deferred_ops.h"
#include "platform/clock.h"

namespace tesk {
namespace testing_data {
namespace {

// The fixture's clock advances in nanoseconds. The tests step it by 4 seconds because an update
// queued in second 100 is still held at 103 and comes out at 104.
constexpr int64_t kSecond = 1'000'000'000;

// Sets the client's cached flag and the server's tracking separately. The cached flag is on in
// either case, so passing false for onServer builds a client whose cached attributes are out of
// date.
Inode *TrackedFile(DataFixture &f, const std::string &name, bool onServer) {
  Inode *inode = f.NewFile(name);
  FileAttr attr = inode->CachedAttr();
  attr.flag45 = true;
  inode->SetCachedAttr(attr, false);
  f.store().SetAtimeTracked(f.SimFidOf(inode), onServer);
  return inode;
}

// Reads from offset 0 and hands back the byte count. The bytes and the eof flag are dropped, since
// the callers care only about the requests a read causes.
int64_t Read(DataPath &data, Inode *inode, uint32_t length) {
  std::string out(length, '\0');
  bool eof = false;
  return data.ReadRPCWithRetry(inode, 0, length, &out[0], &eof);
}

// Counts updates applied to the server's model, whereas the board counts requests sent.
uint64_t AtimeUpdates(DataFixture &f, Inode *inode) {
  testcluster::SimFileData model;
  EXPECT_TRUE(f.store().Get(f.SimFidOf(inode), &model));
  return model.atimeUpdates;
}

TEST(AccessTime, OneUpdateAnHourQueuedOnTheIdleFlusher) {
  ClockedFixture c("atime.hour");
  DataFixture &f = *c.f;
  Inode *inode = TrackedFile(f, "tracked", true);
  const std::string bytes = Pattern(5000, 1);
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), 5000), 5000);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  // Clears the requests of the setup write and flush, so the counts below start with the first
  // read.
  f.board().Reset();
  EXPECT_EQ(Read(f.data(), inode, 5000), 5000);
  EXPECT_EQ(Read(f.data(), inode, 5000), 5000);
  // One attribute check, one update queued, none sent yet.
  EXPECT_EQ(f.board().Count(28, fs::GetattrProc), 1u);
  EXPECT_EQ(f.data().deferredOps().queued(), 1u);
  EXPECT_EQ(f.board().Count(28, fs::UpdateAtimeProc), 0u);
  f.data().IdleFlushPass();  // not due yet
  EXPECT_EQ(f.board().Count(28, fs::UpdateAtimeProc), 0u);
  c.clock.Advance(4 * kSecond);
  f.data().IdleFlushPass();
  EXPECT_EQ(f.board().Count(28, fs::UpdateAtimeProc), 1u);
  EXPECT_EQ(AtimeUpdates(f, inode), 1u);
  fs::SetattrRequest sent;
  ASSERT_TRUE(sent.ParseFromString(f.board().Requests(28, fs::UpdateAtimeProc)[0].message));
  EXPECT_TRUE(sent.sattr().atimenow());
  EXPECT_TRUE(sent.flag3());
  EXPECT_TRUE(sent.flag7());
  // Within the hour nothing more; after it, close sends the queued update.
  EXPECT_EQ(Read(f.data(), inode, 100), 100);
  EXPECT_EQ(f.data().deferredOps().queued(), 0u);
  // One second past the hour of 3600 seconds, so the next read may queue again.
  c.clock.Advance(3601 * kSecond);
  EXPECT_EQ(Read(f.data(), inode, 100), 100);
  EXPECT_EQ(f.data().deferredOps().queued(), 1u);
  // The clock has not moved since the read queued its update, so close does not wait for the due
  // time.
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  EXPECT_EQ(f.data().deferredOps().queued(), 0u);
  EXPECT_EQ(AtimeUpdates(f, inode), 2u);
}

// The client starts out believing the file is tracked while the server says otherwise, so the
// first read has to find out.
TEST(AccessTime, AFileThatStoppedTrackingGetsNoUpdate) {
  ClockedFixture c("atime.off");
  DataFixture &f = *c.f;
  Inode *inode = TrackedFile(f, "untracked", false);
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, "abc", 3), 3);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  f.board().Reset();
  EXPECT_EQ(Read(f.data(), inode, 3), 3);
  // The fresh attributes say no: nothing queued, and the cached flag
  // follows them, so later reads ask nothing even after the hour.
  EXPECT_EQ(f.board().Count(28, fs::GetattrProc), 1u);
  EXPECT_EQ(f.data().deferredOps().queued(), 0u);
  EXPECT_FALSE(inode->CachedAttr().flag45);
  c.clock.Advance(3601 * kSecond);
  EXPECT_EQ(Read(f.data(), inode, 3), 3);
  // Still the one request from the first read: the count runs on from the Reset, so the read after
  // the hour added none.
  EXPECT_EQ(f.board().Count(28, fs::GetattrProc), 1u);
  EXPECT_EQ(f.board().Count(28, fs::UpdateAtimeProc), 0u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(AccessTime, WithoutIdleFlusherTheUpdateIsSentAtOnce) {
  const bool was = Settings().idleFlusherEnabled;
  // Must be set before the fixture is built, as the next check expects a client with no flusher
  // running. The inner block destroys the fixture before the old value is put back for later
  // tests.
  Settings().idleFlusherEnabled = false;
  {
    DataFixture f("atime.now");
    EXPECT_FALSE(f.data().idleFlusherRunning());
    Inode *inode = TrackedFile(f, "now", true);
    ASSERT_EQ(f.data().WriteBuffered(inode, 0, "abc", 3), 3);
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
    f.board().Reset();
    EXPECT_EQ(Read(f.data(), inode, 3), 3);
    // One more attribute request than the queued case shows while its update is still waiting.
    EXPECT_EQ(f.board().Count(28, fs::GetattrProc), 2u);
    EXPECT_EQ(f.board().Count(28, fs::UpdateAtimeProc), 1u);
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  }
  Settings().idleFlusherEnabled = was;
}

// Counts only requests that set both times to the server's now; other Setattr requests are passed
// over. The tests here never reset the board, so the result is a running total.
size_t MtimeUpdates(DataFixture &f) {
  size_t n = 0;
  for (const auto &record : f.board().Requests(28, fs::SetattrProc)) {
    fs::SetattrRequest sent;
    EXPECT_TRUE(sent.ParseFromString(record.message));
    if (sent.sattr().mtimenow() && sent.sattr().ctimenow()) ++n;
  }
  return n;
}

TEST(ModificationTime, WritesShareOneDeferredUpdateThatFlushSends) {
  ClockedFixture c("mtime.flush");
  DataFixture &f = *c.f;
  // Makes the model server leave the modification time to the client. Without this a write queues
  // no update, as the end of the idle flusher test shows.
  f.store().SetWritesLeaveMtime(true);
  Inode *inode = f.NewFile("written");
  const std::string bytes = Pattern(200000, 2);
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), 100000), 100000);
  // With false as the last argument the data is flushed but the time update stays queued; the
  // later flush with true sends it.
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, false), 0);
  ASSERT_EQ(f.data().WriteBuffered(inode, 100000, bytes.data() + 100000, 100000), 100000);
  EXPECT_EQ(MtimeUpdates(f), 0u);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  // Several write requests, one update, sent by the flush.
  EXPECT_GE(f.board().Count(28, fs::FileWriteMCProc), 2u);
  EXPECT_EQ(MtimeUpdates(f), 1u);
  EXPECT_EQ(f.data().deferredOps().queued(), 0u);
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  // The flush already took the update, so close finds none and the total stays at 1.
  EXPECT_EQ(MtimeUpdates(f), 1u);
}

TEST(ModificationTime, TheIdleFlusherSendsItAfterThreeSeconds) {
  ClockedFixture c("mtime.idle");
  DataFixture &f = *c.f;
  f.store().SetWritesLeaveMtime(true);
  Inode *inode = f.NewFile("idle");
  // The last argument makes the write go out at once, so its update is queued by the time the call
  // returns. Offset 70000 lies past the first 65536 bytes, where a primary fid file would need no
  // update.
  ASSERT_EQ(f.data().WriteBuffered(inode, 70000, "x", 1, true), 1);
  EXPECT_EQ(f.data().deferredOps().queued(), 1u);
  f.data().IdleFlushPass();
  EXPECT_EQ(MtimeUpdates(f), 0u);
  c.clock.Advance(4 * kSecond);
  f.data().IdleFlushPass();
  EXPECT_EQ(MtimeUpdates(f), 1u);
  // A server that updates the time itself needs no update from us.
  f.store().SetWritesLeaveMtime(false);
  ASSERT_EQ(f.data().WriteBuffered(inode, 80000, "y", 1, true), 1);
  EXPECT_EQ(f.data().deferredOps().queued(), 0u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  EXPECT_EQ(MtimeUpdates(f), 1u);
}

TEST(ModificationTime, TheFirst64KiBOfAPrimaryFidFileNeedNone) {
  ClockedFixture c("mtime.primary");
  DataFixture &f = *c.f;
  f.store().SetWritesLeaveMtime(true);
  FileLayout layout;
  layout.dataInPrimaryFid = true;
  Inode *inode = f.NewFile("primary", layout);
  ASSERT_EQ(f.data().WriteBuffered(inode, 100, "abc", 3, true), 3);
  EXPECT_EQ(f.data().deferredOps().queued(), 0u);
  // Offset 65536 is the first byte past the exempt range of 0 to 65535, so this write queues an
  // update where the one at 100 did not.
  ASSERT_EQ(f.data().WriteBuffered(inode, 65536, "abc", 3, true), 3);
  EXPECT_EQ(f.data().deferredOps().queued(), 1u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  EXPECT_EQ(MtimeUpdates(f), 1u);
}

TEST(ModificationTime, TheReplysAttributesAreTakenButNeverShrinkTheFile) {
  DataFixture f("mtime.attrs");
  f.store().SetWritesLeaveMtime(true);
  Inode *inode = f.NewFile("attrs");
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, "abc", 3, true), 3);
  // Changed at the server meanwhile; and bytes still in this client's buffer.
  const uint32_t mode = 0600;
  ASSERT_TRUE(f.cluster().fs_namespace().Update(f.SimFidOf(inode), &mode, nullptr, nullptr,
                                                nullptr));
  // Stays in the buffer: the client now knows a size of 100000 + 3 = 100003, while the server
  // still has 3 bytes.
  ASSERT_EQ(f.data().WriteBuffered(inode, 100000, "def", 3), 3);
  // Called directly, so neither the queue nor the clock plays a part. The reply brings the new
  // mode, which is taken, and the server's smaller size, which must not replace 100003.
  ASSERT_EQ(f.data().SendMtimeUpdate(inode->primaryFid()), 0);
  const FileAttr attr = inode->CachedAttr();
  EXPECT_EQ(attr.mode & 07777, mode);
  EXPECT_EQ(attr.fileSize, 100003u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  // Close wrote the buffered bytes, so the server's size has caught up with the client's.
  EXPECT_EQ(f.store().Size(f.SimFidOf(inode)), 100003u);
}

// Counts the updates it ran.
class CountedOp : public InodeDeferredOp {
 public:
  CountedOp(Kind kind, const PlainFid &fid, std::atomic<int> *runs)
      : InodeDeferredOp(kind, fid, 0, -1), runs_(runs) {}
  void Run(DataPath *) override { ++*runs_; }

 private:
  // Borrowed from the test, not owned by the op.
  std::atomic<int> *runs_;
};

TEST(DeferredOps, OnePerKindAndFileDueAfterThreeSeconds) {
  DeferredOps ops;
  std::atomic<int> runs{0};
  // The two differ in the last field alone, which is enough to make them separate files to the
  // queue.
  const PlainFid a{1, 2, 3}, b{1, 2, 4};
  auto *first = new CountedOp(InodeDeferredOp::kAtimeUpdate, a, &runs);
  ASSERT_EQ(ops.Enqueue(first, 100), 0);
  // Lives on the stack because the queue must refuse it; accepted ops are allocated with new and
  // handed over.
  CountedOp second(InodeDeferredOp::kAtimeUpdate, a, &runs);
  EXPECT_EQ(ops.Enqueue(&second, 100), -1);  // refused: the caller keeps it
  ASSERT_EQ(ops.Enqueue(new CountedOp(InodeDeferredOp::kMtimeUpdate, a, &runs), 101), 0);
  ASSERT_EQ(ops.Enqueue(new CountedOp(InodeDeferredOp::kAtimeUpdate, b, &runs), 101), 0);
  EXPECT_EQ(ops.TakeDue(103), nullptr);  // due at 103: not before
  InodeDeferredOp *due = ops.TakeDue(104);
  ASSERT_EQ(due, first);
  EXPECT_EQ(due->state, InodeDeferredOp::kTaken);
  // The other two were queued at 101, so at 104 exactly three seconds have passed and they are not
  // due yet.
  EXPECT_EQ(ops.TakeDue(104), nullptr);
  // While it runs, a flush of the file's update of that kind waits for it
  // and then finds none to send.
  std::atomic<bool> returned{false};
  std::thread flush([&] {
    EXPECT_EQ(ops.TakeNow(a, InodeDeferredOp::kAtimeUpdate), nullptr);
    returned = true;
  });
  // Gives the thread time to enter TakeNow and block there on the op in state kTaken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  // Has to come before the join: the thread waits for this completion, so joining first would
  // hang.
  ops.Complete(due);
  flush.join();
  // Takes the op whatever its due time, which is how a flush or close can send early.
  InodeDeferredOp *now = ops.TakeNow(a, InodeDeferredOp::kMtimeUpdate);
  ASSERT_NE(now, nullptr);
  ops.Complete(now);
  // Three ops were accepted; one came out as due and one through TakeNow, which leaves the access
  // time update of b.
  EXPECT_EQ(ops.queued(), 1u);
  for (InodeDeferredOp *op : ops.TakeAll()) ops.Complete(op);
  EXPECT_EQ(ops.queued(), 0u);
  // Slots are free again.
  auto *again = new CountedOp(InodeDeferredOp::kAtimeUpdate, a, &runs);
  EXPECT_EQ(ops.Enqueue(again, 200), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
