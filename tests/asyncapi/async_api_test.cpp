// The asynchronous API as an embedding host drives it: operations started
// only through the published operation table against the simulated
// cluster, whose file servers are the stand-in that answers reads and
// writes. Every completion arrives exactly once, with what the server
// holds; arguments a 32-bit cell cannot carry are refused, not cut;
// write-behind errors are reported at the next sync or close; a refused
// open gives its inode back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "async/api/api_work_areas.h"
#include "async/api/async_api.h"
#include "async/async_layer.h"
#include "async/host/async_ops_table.h"
#include "async/async_slab_registry.h"
#include "async/api/request_work_areas.h"
#include "async/large_page_pool.h"
#include "fileserver.pb.h"
#include "fs/client/client_debug.h"
#include "support/async_host.h"
#include "testcluster/programs/async_data_stand_in.h"
#include "testcluster/programs/status_reply.h"

namespace tesk {
namespace testing_asyncapi {
namespace {

using testcluster::AsyncDataStandIn;
using testcluster::AsyncHost;
using testcluster::Fault;
using testcluster::Outcome;
using testcluster::SimFid;
using testcluster::StandInByte;

// The write procedure of program 28, under which the tests script outcomes on the switchboard and
// wait for write requests to arrive.
constexpr uint16_t kWriteProc = testcluster::kStandInWriteProc;
// 1048576 bytes, the size a new file gets unless a test names another; the reads across the end of
// a file are worked out from it.
constexpr uint64_t kFileBytes = 1 << 20;

// One simulated cluster of two nodes serving the stand-in, one client, the
// host with its worker pool, and the layer started by the first client
// start (so every work area comes from its slab).
class AsyncApiTest : public ::testing::Test {
 protected:
  // Builds everything the tests share, once and in a fixed order: the programs are added to the
  // nodes before the cluster starts, and the client directory is set before the host asks for
  // "DEFAULT". Since the state is shared, a test that changes scripts, grants or layouts has to
  // put them back or reset them before use.
  static void SetUpTestSuite() {
    testcluster::StartAsyncClientRuntime();
    testcluster::ClusterOptions options;
    options.name = "async.api";
    options.node_count = 2;
    cluster_ = new testcluster::Cluster(options);
    for (size_t i = 0; i < cluster_->size(); ++i) {
      auto stand_in = std::make_unique<AsyncDataStandIn>(&cluster_->fs_namespace());
      // The plain pointer is taken before ownership moves to the node. It lets the tests read
      // counters and script replies, and is valid only as long as the node keeps the program.
      stand_ins_.push_back(stand_in.get());
      cluster_->node(i).AddProgram(std::move(stand_in));
      auto grix = std::make_unique<testcluster::StatusReplyProgram>(kGrixProgram);
      grix_.push_back(grix.get());
      cluster_->node(i).AddProgram(std::move(grix));
    }
    ASSERT_EQ(cluster_->Start(), 0);
    client_ = new testcluster::StandInAsyncClient(*cluster_);
    directory_ = new testcluster::StandInDirectory(client_);
    SetAsyncClientDirectory(directory_);
    host_ = new AsyncHost(AsyncOpsTable);
    ASSERT_EQ(host_->InitWorkerPool(4), 0);
    AsyncClient *started = nullptr;
    ASSERT_EQ(host_->InitClient("DEFAULT", true, &started), 0);
    // The host must have got its client through the directory set above, so the operations below
    // run on the same client whose grants and inode table the tests look at.
    ASSERT_EQ(started, client_);
  }

  static void TearDownTestSuite() { cluster_->Stop(); }

  // A file of `size` bytes in container 2049.
  static FidRecord NewFile(const std::string &name, uint64_t size = kFileBytes,
                           uint32_t type = 1) {
    // No content is written here, only a size. What a read should return is computed from the
    // file's cinum and the offset with StandInByte, so a test needs the returned record to check
    // its bytes.
    testcluster::FsNamespace &names = cluster_->fs_namespace();
    const SimFid root = names.AddContainer(2049, geteuid(), getegid());
    const SimFid fid = names.Add(root, name, type, geteuid(), getegid(), 0644);
    names.Update(fid, nullptr, nullptr, nullptr, &size);
    return {fid.cid, fid.cinum, fid.uniq};
  }

  // Opens without the permission check, so the grants set on the shared client do not matter here.
  // A failure is recorded and null returned, because a fatal assertion cannot be used in a
  // function that returns a value; the callers assert on the pointer themselves.
  static AsyncOpenFile *Open(const FidRecord &fid) {
    AsyncOpenFile *file = nullptr;
    EXPECT_EQ(host_->OpenFid(client_, fid, kAsyncOpenSkipPermission, &file), 0);
    return file;
  }

  // Compares only the bytes the operation says it read. A result of 0 or less therefore matches
  // trivially, and callers check the result on its own as well.
  static bool Matches(const AsyncHost::Op &op, uint32_t cinum, uint64_t offset) {
    for (int64_t i = 0; i < op.result; ++i) {
      if (op.buffer[i] != StandInByte(cinum, offset + i)) return false;
    }
    return true;
  }

  // Sums over the nodes, since a request may be answered by either. The counters run on from test
  // to test, so only the difference between two calls means anything.
  static uint64_t Reads() {
    uint64_t n = 0;
    for (AsyncDataStandIn *s : stand_ins_) n += s->reads();
    return n;
  }

  static testcluster::Cluster *cluster_;
  static std::vector<AsyncDataStandIn *> stand_ins_;
  static std::vector<testcluster::StatusReplyProgram *> grix_;
  static testcluster::StandInAsyncClient *client_;
  static testcluster::StandInDirectory *directory_;
  static AsyncHost *host_;
};

testcluster::Cluster *AsyncApiTest::cluster_ = nullptr;
std::vector<AsyncDataStandIn *> AsyncApiTest::stand_ins_;
std::vector<testcluster::StatusReplyProgram *> AsyncApiTest::grix_;
testcluster::StandInAsyncClient *AsyncApiTest::client_ = nullptr;
testcluster::StandInDirectory *AsyncApiTest::directory_ = nullptr;
AsyncHost *AsyncApiTest::host_ = nullptr;

// The large-page pool carved from a region of this process (without one it
// hands out nothing), once.
void EnsureLargePages() {
  // Static because the pool keeps using this memory after the function returns. The second static
  // runs the carving on the first call only, so each test that needs pages can call this without
  // regard to the order of the tests.
  static std::vector<uint8_t> region(16 * kLargePageBytes + 4 * kSmallPageBytes);
  static const bool carved = [] {
    ProcessLargePagePool().Init(16 * 16, {region.data(), 4, static_cast<int32_t>(region.size())});
    return true;
  }();
  (void)carved;
}

// Work areas of a slab still in use once those being returned are back.
int32_t InUseSoon(WorkAreaSlab *slab) {
  // A work area goes back shortly after its completion was delivered, so a check right after the
  // callback could still count it. This waits up to 500 times 2 ms, about a second, and returns
  // what is left: 0 when all are back.
  for (int i = 0; i < 500 && slab->in_use_count() != 0; ++i) usleep(2000);
  return slab->in_use_count();
}

TEST_F(AsyncApiTest, ManyConcurrentOperationsCompleteExactlyOnceWithTheServersBytes) {
  EXPECT_TRUE(AsyncLayerStarted());
  EXPECT_EQ(AsyncLayerClient(), client_);
  constexpr int kFiles = 4;
  std::vector<FidRecord> fids;
  std::vector<AsyncOpenFile *> files;
  for (int f = 0; f < kFiles; ++f) {
    fids.push_back(NewFile("many" + std::to_string(f)));
    files.push_back(Open(fids.back()));
    ASSERT_NE(files.back(), nullptr);
  }
  constexpr int kThreads = 4;
  constexpr int kEach = 300;
  // Sized once before the threads start, because the running operations keep pointers to their
  // elements and a growing vector would move them.
  std::vector<AsyncHost::Op> ops(kThreads * kEach);
  std::vector<uint64_t> offsets(ops.size());
  std::vector<std::thread> starters;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, as the loop changes it while the threads run. It
    // also seeds the generator, so the choice of files and offsets is the same in each run while
    // the interleaving differs.
    starters.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32_t>(t));
      for (int i = 0; i < kEach; ++i) {
        // Gives each thread a range of its own, 300 to 599 for thread 1 for example, so the slots
        // are filled without a lock.
        const size_t n = static_cast<size_t>(t * kEach + i);
        const int f = static_cast<int>(random() % kFiles);
        // One operation in three is a stat. UINT64_MAX marks it for the checks below and cannot be
        // a read offset, as those stay under 1052672.
        if (i % 3 == 2) {
          host_->StartFileStat(client_, fids[f], &ops[n]);
          offsets[n] = UINT64_MAX;
          continue;
        }
        // Some reads cross the end of the file.
        offsets[n] = random() % (kFileBytes + 4096);
        host_->StartRead(files[f], 4096, static_cast<int32_t>(offsets[n]), &ops[n]);
        // For a read this field only carries the index of the file, which the check of the bytes
        // needs later to find the right cinum.
        ops[n].lblocks = static_cast<uint64_t>(f);
      }
    });
  }
  // Joining first makes sure that all 1200 operations have been started before the wait for their
  // completions begins.
  for (auto &starter : starters) starter.join();
  ASSERT_TRUE(host_->WaitAll());
  usleep(20000);  // a second delivery would come now
  for (size_t n = 0; n < ops.size(); ++n) {
    ASSERT_EQ(ops[n].deliveries.load(), 1) << n;
    ASSERT_EQ(ops[n].error, 0) << n;
    if (offsets[n] == UINT64_MAX) {
      EXPECT_EQ(ops[n].fileSize, kFileBytes) << n;
      continue;
    }
    // A read near the end is short and one past it gives 0 bytes, both without an error: offset
    // 1046576 leaves 2000 bytes, offset 1050000 leaves none.
    const uint64_t left = offsets[n] < kFileBytes ? kFileBytes - offsets[n] : 0;
    ASSERT_EQ(ops[n].result, static_cast<int64_t>(left < 4096 ? left : 4096)) << n;
    ASSERT_TRUE(Matches(ops[n], fids[ops[n].lblocks].cinum, offsets[n])) << n;
  }
  // The files are closed before the slabs are checked, since closing takes work areas of its own,
  // which must come back too.
  for (AsyncOpenFile *file : files) EXPECT_EQ(host_->Close(file), 0);
  // Every work area went back to its slab (each just after its completion).
  const AsyncSlabRegistry &registry = ProcessAsyncSlabRegistry();
  EXPECT_EQ(InUseSoon(SlabOf<AsyncReadWA>(registry)), 0);
  EXPECT_EQ(InUseSoon(SlabOf<FileStatWA>(registry)), 0);
  EXPECT_EQ(InUseSoon(SlabOf<AsyncOpenFidWA>(registry)), 0);
  EXPECT_EQ(InUseSoon(SlabOf<CloseWA>(registry)), 0);
  // Without this the zero counts above would also hold if no read had ever taken its work area
  // from the slab.
  EXPECT_GT(SlabOf<AsyncReadWA>(registry)->total_allocs(), 0u);
}

TEST_F(AsyncApiTest, ReadLengthsAndOffsetsThatDoNotFitAreRefusedNotCut) {
  const FidRecord fid = NewFile("limits");
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  // The second row shows what cutting would do: 2^32 + 4096 becomes 4096 in 32 bits, a perfectly
  // good read. The largest offset lies far past the 1 MiB file and is still valid, with 0 bytes
  // and no error. The read across the end starts at 1048476 and gets the 100 bytes that are left.
  const struct {
    const char *what;
    uint64_t length;
    int32_t offset;
    int32_t error;
    int64_t bytes;
  } cases[] = {
      {"a length of 2^31", 1ull << 31, 0, 22, 0},
      {"a length that would wrap to 4096", (1ull << 32) + 4096, 0, 22, 0},
      {"a negative offset", 4096, -1, 22, 0},
      {"the largest offset", 4096, INT32_MAX, 0, 0},
      {"a read across the end", 8192, static_cast<int32_t>(kFileBytes - 100), 0, 100},
      {"a read of several pieces", 300000, 5, 0, 300000},
      {"a read of nothing", 0, 7, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t reads = Reads();
    AsyncHost::Op op;
    // The buffer is sized for what may really be read.
    op.buffer.resize(c.error == 0 ? c.length : 0);
    op.host = host_;
    // A value no case expects, so a result of 0 shows that the operation wrote it, also when the
    // read was refused.
    op.result = -7;
    // The callback captures nothing, so that it converts to a plain function pointer, and finds
    // its operation through the last argument. A refusal comes through this same callback, which
    // is why the loop below waits alike for good and bad rows.
    AsyncRead(file, op.buffer.data(), c.length, c.offset, &op.result, nullptr,
              [](void *data, int32_t error) {
                auto *o = static_cast<AsyncHost::Op *>(data);
                o->error = error;
                o->deliveries.fetch_add(1);
              },
              &op);
    for (int i = 0; i < 500 && op.deliveries.load() == 0; ++i) usleep(2000);
    ASSERT_EQ(op.deliveries.load(), 1);
    EXPECT_EQ(op.error, c.error);
    EXPECT_EQ(op.result, c.bytes);
    if (c.error != 0) {
      EXPECT_EQ(Reads(), reads) << "nothing may reach the server";
    } else {
      EXPECT_TRUE(Matches(op, fid.cinum, static_cast<uint64_t>(c.offset)));
    }
  }
  EXPECT_EQ(host_->Close(file), 0);
}

// A byte flipped after the server took its checksums: the piece is asked
// for once more and its good bytes delivered; flipped again, the read
// fails with 5 and nothing of the piece counts as read.
TEST_F(AsyncApiTest, AReadChecksEveryBlockAndAsksOnceMoreForABadOne) {
  const FidRecord fid = NewFile("flipped");
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  // Starts one read and waits up to two seconds for it. The buffer is cleared first, so bytes left
  // over from another read cannot pass for delivered ones.
  auto read = [&](uint64_t length, int32_t offset, AsyncHost::Op *op) {
    op->buffer.assign(length, 0);
    op->host = host_;
    AsyncRead(file, op->buffer.data(), length, offset, &op->result, nullptr,
              [](void *data, int32_t error) {
                auto *o = static_cast<AsyncHost::Op *>(data);
                o->error = error;
                o->deliveries.fetch_add(1);
              },
              op);
    for (int i = 0; i < 1000 && op->deliveries.load() == 0; ++i) usleep(2000);
  };
  // The requests column is the number of pieces plus those asked for again. One piece with one bad
  // reply takes 2; with two bad replies it still takes 2, as there is no third try. Two pieces
  // with one bad reply take 3, so the good piece is not read again.
  const struct {
    const char *what;
    uint32_t flips;
    int32_t offset;
    uint64_t length;
    int32_t error;
    uint64_t requests;
  } cases[] = {
      {"one bad reply of one block", 1, 8000, 100, 0, 2},
      {"one bad reply of several blocks", 1, 4000, 70000, 0, 2},
      {"two bad replies", 2, 4000, 70000, 5, 2},
      {"two pieces, the first bad once", 1, 100000, 200000, 0, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Set for the class and not for one node, so the flips take effect whichever node serves the
    // read.
    AsyncDataStandIn::FlipNextReads(c.flips);
    const uint64_t reads = Reads();
    AsyncHost::Op op;
    read(c.length, c.offset, &op);
    ASSERT_EQ(op.deliveries.load(), 1);
    EXPECT_EQ(op.error, c.error);
    EXPECT_EQ(Reads() - reads, c.requests);
    if (c.error == 0) {
      EXPECT_EQ(op.result, static_cast<int64_t>(c.length));
      EXPECT_TRUE(Matches(op, fid.cinum, static_cast<uint64_t>(c.offset)));
    } else {
      // Although both replies brought bytes, none of them may be counted once the second check
      // failed.
      EXPECT_EQ(op.result, 0);
    }
  }
  EXPECT_EQ(host_->Close(file), 0);
}

// A file without chunks whose first 64 KiB live in its primary fid is
// read and written there in one piece across 64 KiB.
TEST_F(AsyncApiTest, AFileWithoutChunksIsOnePieceAcrossItsFirst64KiB) {
  const FidRecord fid = NewFile("unchunked");
  testcluster::FsNamespace &names = cluster_->fs_namespace();
  // Installed before the open, so that the file is opened with this layout. Any other fid is
  // answered with false, which leaves the layout of other files alone. The record is captured by
  // value because the function is kept by the shared namespace.
  names.SetLayoutSource([fid](const SimFid &asked, testcluster::FsNamespace::DataLayout *out) {
    if (asked.cid != fid.cid || asked.cinum != fid.cinum || asked.uniq != fid.uniq) return false;
    out->chunkSize = 0;
    out->dataInPrimaryFid = true;
    return true;
  });
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  const uint64_t reads = Reads();
  AsyncHost::Op read;
  read.buffer.assign(100, 0);
  read.host = host_;
  // 65500 to 65599 crosses 65536, with 36 bytes before it and 64 after. Split there, the read
  // would take two requests; the count below allows one.
  AsyncRead(file, read.buffer.data(), 100, 65500, &read.result, nullptr,
            [](void *data, int32_t error) {
              auto *o = static_cast<AsyncHost::Op *>(data);
              o->error = error;
              o->deliveries.fetch_add(1);
            },
            &read);
  for (int i = 0; i < 1000 && read.deliveries.load() == 0; ++i) usleep(2000);
  ASSERT_EQ(read.deliveries.load(), 1);
  EXPECT_EQ(read.error, 0);
  EXPECT_EQ(read.result, 100);
  EXPECT_TRUE(Matches(read, fid.cinum, 65500));
  EXPECT_EQ(Reads() - reads, 1u);
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = StandInByte(fid.cinum, 65500 + i);
  auto writes = [] {
    uint64_t n = 0;
    for (AsyncDataStandIn *s : stand_ins_) n += s->writes();
    return n;
  };
  const uint64_t writesBefore = writes();
  AsyncHost::Op write;
  // The same range is written back with the same bytes the file holds by its pattern. The result
  // is kept, so the error and length checked below are those of the write itself.
  host_->StartWrite(file, bytes.data(), bytes.size(), 65500, true, &write);
  ASSERT_TRUE(host_->WaitAll());
  EXPECT_EQ(write.error, 0);
  EXPECT_EQ(write.result, 100);
  EXPECT_EQ(writes() - writesBefore, 1u);
  EXPECT_EQ(host_->Close(file), 0);
  // The namespace is shared with the other tests, so the layout function is taken out again.
  names.SetLayoutSource(nullptr);
}

TEST_F(AsyncApiTest, AWriteBehindErrorIsReportedAtTheNextSyncOrCloseOnce) {
  EnsureLargePages();
  // The test needs pages at once: the empty callback passed to the allocation below does nothing,
  // so a page that came later would go unnoticed.
  ASSERT_GT(ProcessLargePagePool().free_buffer_count(), 2);
  const FidRecord fid = NewFile("behind", 0);
  // The steps run on one open file and build on each other: the third shows that the error of the
  // second is gone once reported. A step that closes has to be the last, because the file pointer
  // is cleared after it.
  struct Step {
    const char *what;
    std::vector<Outcome> outcomes;  // of the writes' file-server calls
    bool close;                     // report through the close, else a sync
    int32_t reported;
  } steps[] = {
      {"a write that succeeds", {Outcome::Answer()}, false, 0},
      {"a write the server refuses, reported at the sync", {Outcome::Status(28)}, false, 28},
      {"reported once: the next sync is clean", {Outcome::Answer()}, false, 0},
      {"a refused write reported at the close", {Outcome::Status(5)}, true, 5},
  };
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  int32_t offset = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    // Drops what an earlier step or test scripted, so the write of this step meets only its own
    // outcomes.
    cluster_->switchboard().Reset();
    // A status the reply policy ends on (no retry).
    cluster_->switchboard().Script(28, kWriteProc, s.outcomes);
    uint8_t *buffer = nullptr;
    int32_t obtained = 0;
    // The page is handed to the write below and not given back here. The pool count at the end of
    // the test shows that it was returned, also after a refused write.
    AsyncLargePageAlloc(1, &buffer, &obtained, [](void *, int32_t) {}, nullptr);
    ASSERT_EQ(obtained, 1);
    for (int64_t i = 0; i < 4096; ++i) buffer[i] = StandInByte(fid.cinum, offset + i);
    AsyncHost::Op op;
    // The false asks for a write-behind: its completion says success before the outcome is known,
    // so a refusal by the server can only show in the sync or close that follows.
    host_->StartWrite(file, buffer, 4096, offset, false, &op);
    ASSERT_TRUE(host_->WaitAll());
    // Success with the full length at once, whatever the server says later.
    EXPECT_EQ(op.error, 0);
    EXPECT_EQ(op.result, 4096);
    EXPECT_EQ(op.deliveries.load(), 1);
    if (s.close) {
      EXPECT_EQ(host_->Close(file), s.reported);
      file = nullptr;
    } else {
      EXPECT_EQ(host_->SyncConfirm(file), s.reported);
    }
    // Each step writes the next block, at 0, 4096, 8192 and 12288.
    offset += 4096;
  }
  // Every buffer went back to the pool; the inode has no write in flight.
  EXPECT_EQ(ProcessLargePagePool().free_buffer_count(), ProcessLargePagePool().buffer_count());
  uint64_t torn = 0;
  for (AsyncDataStandIn *s : stand_ins_) torn += s->torn_writes();
  EXPECT_EQ(torn, 0u);
}

// More than 128 writes of one inode in flight hold a write's completion
// (the write itself goes out) until the count is back at 128.
TEST_F(AsyncApiTest, TheCompletionOfAWriteWaitsWhileTooManyWritesOfItsInodeAreInFlight) {
  EnsureLargePages();
  const FidRecord fid = NewFile("gate", 0);
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  // Clears a refusal that an earlier test may have scripted; the write of this test has to
  // succeed.
  cluster_->switchboard().Reset();
  Inode *inode = file->inode_;
  // Raises the inode's counter by hand without any real write. Each call needs its AsyncWriteEnded
  // later, which the steps below make up as 71, 1 and 128.
  for (int i = 0; i < 200; ++i) inode->AsyncWriteStarted();  // others in flight
  uint8_t *buffer = nullptr;
  int32_t obtained = 0;
  AsyncLargePageAlloc(1, &buffer, &obtained, [](void *, int32_t) {}, nullptr);
  ASSERT_EQ(obtained, 1);
  for (int64_t i = 0; i < 4096; ++i) buffer[i] = StandInByte(fid.cinum, i);
  AsyncHost::Op op;
  host_->StartWrite(file, buffer, 4096, 0, false, &op);
  // The write itself went out and finished.
  ASSERT_TRUE(cluster_->switchboard().WaitForRequests(28, kWriteProc, 1,
                                                      std::chrono::milliseconds(5000)));
  // The real write makes the count 201, and it falls back to 200 when that write has ended.
  // Waiting for the request first matters, because the count is also 200 before the write starts.
  for (int i = 0; i < 2500 && inode->numAsyncWrites() != 200; ++i) usleep(2000);
  ASSERT_EQ(inode->numAsyncWrites(), 200);
  usleep(50000);
  EXPECT_EQ(op.deliveries.load(), 0) << "200 writes in flight";
  // 200 less 71 leaves 129, one above the limit, so the completion must still be held. The single
  // end after the pause brings 128 and lets it go.
  for (int i = 0; i < 71; ++i) inode->AsyncWriteEnded();
  usleep(50000);
  EXPECT_EQ(op.deliveries.load(), 0) << "129 writes in flight";
  inode->AsyncWriteEnded();
  ASSERT_TRUE(host_->WaitAll());
  EXPECT_EQ(op.deliveries.load(), 1);
  EXPECT_EQ(op.error, 0);
  EXPECT_EQ(op.result, 4096);
  // Takes off the remaining writes counted by hand, so that the inode ends with none in flight.
  for (int i = 0; i < 128; ++i) inode->AsyncWriteEnded();
  EXPECT_EQ(host_->Close(file), 0);
  EXPECT_EQ(inode->numAsyncWrites(), 0);
}

TEST_F(AsyncApiTest, KeptResultWritesReportTheirOwnOutcome) {
  const FidRecord fid = NewFile("kept", 0);
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> bytes(200000);
  // The pattern begins at 1000 because the bytes are written at that offset.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = StandInByte(fid.cinum, 1000 + i);
  cluster_->switchboard().Reset();
  AsyncHost::Op ok;
  host_->StartWrite(file, bytes.data(), bytes.size(), 1000, true, &ok);
  ASSERT_TRUE(host_->WaitAll());
  EXPECT_EQ(ok.error, 0);
  EXPECT_EQ(ok.result, 200000);
  cluster_->switchboard().Script(28, kWriteProc, {Outcome::Status(30)});
  // Unlike a write-behind, this one waits for the server and gives the refusal to its own
  // callback, with a result of -1 instead of a length.
  AsyncHost::Op refused;
  host_->StartWrite(file, bytes.data(), 4096, 1000, true, &refused);
  ASSERT_TRUE(host_->WaitAll());
  EXPECT_EQ(refused.error, 30);
  EXPECT_EQ(refused.result, -1);
  AsyncHost::Op wide;
  // Cut to 32 bits this length would be 0 and the write would seem to succeed. The buffer holds
  // only 200000 bytes, so the refusal has to come before the data is touched.
  host_->StartWrite(file, bytes.data(), 1ull << 32, 0, true, &wide);
  ASSERT_TRUE(host_->WaitAll());
  EXPECT_EQ(wide.error, 22);
  EXPECT_EQ(host_->Close(file), 0);
  testcluster::SimInode inode;
  ASSERT_TRUE(cluster_->fs_namespace().Get({fid.cid, fid.cinum, fid.uniq}, &inode));
  // 1000 plus 200000. The two refused writes must not have changed the size.
  EXPECT_EQ(inode.size, 201000u);
}

TEST_F(AsyncApiTest, OpensAskForTheAccessTheirFlagsNeedAndARefusalGivesTheInodeBack) {
  const FidRecord fid = NewFile("access");
  const PlainFid plain{fid.cid, fid.cinum, fid.uniq};
  // All the bits asked for must be granted, not just some: 5 is the bits 4 and 1, so a grant of 4
  // alone gives 13. The first row grants nothing and still opens, since no check is made. An error
  // of the check itself is passed on as it is.
  const struct {
    const char *what;
    uint32_t flags;
    int64_t granted;
    int32_t permission_error;
    int32_t permission_calls;
    int32_t result;
  } cases[] = {
      {"creation skips the check", 0x100, 0, 0, 0, 0},
      {"read and write ask for 5", 0x2, 5, 0, 1, 0},
      {"only 4 granted for 5", 0x2, 4, 0, 1, 13},
      {"a write flag asks for 4", 0x1, 4, 0, 1, 0},
      {"0x20 asks for 0x20", 0x20, 0x20, 0, 1, 0},
      {"nothing asks for 1", 0, 1, 0, 1, 0},
      {"the check fails", 0, 1, 116, 1, 116},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    client_->granted_mask = c.granted;
    client_->permission_error = c.permission_error;
    // The counter belongs to the shared client and would otherwise still hold the calls of the row
    // before.
    client_->permission_calls = 0;
    AsyncOpenFile *file = nullptr;
    EXPECT_EQ(host_->OpenFid(client_, fid, c.flags, &file), c.result);
    EXPECT_EQ(client_->permission_calls.load(), c.permission_calls);
    InodeTable &inodes = *client_->inode_table();
    // The counts below are of the open file only, so this lookup must not add a reference of its
    // own. All rows use the same inode, so a reference lost in one row would also upset the next.
    Inode *inode = inodes.GetInode(plain);
    ASSERT_NE(inode, nullptr);
    if (c.result != 0) {
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(inodes.StateOf(inode).ref, 0u) << "a refused open keeps no reference";
      continue;
    }
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(inodes.StateOf(inode).ref, 1u);
    EXPECT_EQ(host_->Close(file), 0);
    EXPECT_EQ(inodes.StateOf(inode).ref, 0u);
  }
  // -1 has all bits set, so later tests are granted whatever they ask for.
  client_->granted_mask = -1;
  client_->permission_error = 0;
}

TEST_F(AsyncApiTest, AFileletOpenedByIdKeepsItsTieredReadAheadInsideItsChunk) {
  // The rows differ in the type given to the file; size and way of opening are the same. A
  // difference in NoRaSpill can therefore only come from the type learned while opening by id.
  const struct {
    const char *name;
    uint32_t type;
    bool stops;
  } cases[] = {{"plain-file", 1, false}, {"filelet", 6, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const FidRecord fid = NewFile(c.name, kFileBytes, c.type);
    AsyncOpenFile *file = Open(fid);
    ASSERT_NE(file, nullptr);
    Inode *inode = client_->inode_table()->GetInode(PlainFid{fid.cid, fid.cinum, fid.uniq});
    ASSERT_NE(inode, nullptr);
    EXPECT_EQ(inode->NoRaSpill(), c.stops);
    EXPECT_EQ(host_->Close(file), 0);
  }
}

TEST_F(AsyncApiTest, AttributesOfAFileByIdOrOfAnOpenFileComeFromItsServer) {
  const FidRecord fid = NewFile("stat", 12345);
  AsyncHost::Op byId;
  host_->StartFileStat(client_, fid, &byId);
  ASSERT_TRUE(host_->WaitAll());
  EXPECT_EQ(byId.error, 0);
  EXPECT_EQ(byId.fileSize, 12345u);
  // With no id the first argument is the open file.
  AsyncOpenFile *file = Open(fid);
  ASSERT_NE(file, nullptr);
  AsyncHost::Op byFile;
  byFile.host = host_;
  uint64_t lblocks = 0, nblocks = 0, mtime = 0, size = 0;
  std::atomic<int> calls{0};
  // Holds what the callback has to bring back. The error is stored before the counter is raised,
  // so once the loop below sees 1 the error can be read; -1 shows that no callback has set it.
  struct Seen {
    std::atomic<int> *calls;
    int32_t error;
  } seen{&calls, -1};
  ASSERT_EQ(AsyncFileStat(file, nullptr, &lblocks, &nblocks, &mtime, &size,
                          [](void *data, int32_t error) {
                            auto *s = static_cast<Seen *>(data);
                            s->error = error;
                            s->calls->fetch_add(1);
                          },
                          &seen),
            0);
  for (int i = 0; i < 1000 && calls.load() == 0; ++i) usleep(2000);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(seen.error, 0);
  EXPECT_EQ(size, 12345u);
  // A file the server does not know.
  AsyncHost::Op missing;
  // No file with this number was created. The error 2 arrives through the completion, as with
  // other results of the server.
  host_->StartFileStat(client_, {2049, 999999, 1}, &missing);
  ASSERT_TRUE(host_->WaitAll());
  EXPECT_EQ(missing.error, 2);
  EXPECT_EQ(host_->Close(file), 0);
}

// Copies the reply into the caller's string, so it can be read after the completion. The length is
// passed along because the bytes may contain zeros, which would end a plain C string.
void CopyReply(int32_t length, const uint8_t *bytes, void *arg) {
  static_cast<std::string *>(arg)->assign(reinterpret_cast<const char *>(bytes), length);
}

TEST_F(AsyncApiTest, GenericRequestsCarryTheCallersBytesBothWays) {
  const FidRecord fid = NewFile("generic", 77);
  fs::GetattrRequest request;
  request.mutable_node()->set_cid(fid.cid);
  request.mutable_node()->set_cinum(fid.cinum);
  request.mutable_node()->set_uniq(fid.uniq);
  const std::string bytes = request.SerializeAsString();
  std::string reply;
  AsyncHost::Op op;
  op.host = host_;
  using SendFn = int (*)(AsyncClient *, const FidRecord *, uint16_t, uint16_t, const uint8_t *,
                         int32_t, ReplyCopy, void *, WorkItemCallback, void *);
  // The table holds its entries without their types, so the signature written here is what the
  // call uses. The compiler cannot check it against the function, and a change of that function
  // has to be repeated here.
  auto send = reinterpret_cast<SendFn>(AsyncOpsTable[kSlotSendRpcToKrell]);
  std::atomic<int> calls{0};
  ASSERT_EQ(send(client_, &fid, 28, 1, reinterpret_cast<const uint8_t *>(bytes.data()),
                 static_cast<int32_t>(bytes.size()), CopyReply, &reply,
                 [](void *data, int32_t error) {
                   // Puts count and error into one number: one success gives 1, two give 2, and
                   // one completion with error 5 gives 501.
                   static_cast<std::atomic<int> *>(data)->fetch_add(1 + error * 100);
                 },
                 &calls),
            0);
  for (int i = 0; i < 1000 && calls.load() == 0; ++i) usleep(2000);
  EXPECT_EQ(calls.load(), 1);
  fs::GetattrResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(reply));
  EXPECT_EQ(parsed.attr().filesize(), 77u);
  // Bytes that are no message are refused at once and the work area goes back.
  const uint8_t broken[] = {0x0a, 0x05, 0x61};
  // The refusal is the return value and the callback is not run, so there is no completion to wait
  // for and its data may be null.
  EXPECT_EQ(send(client_, &fid, 28, 1, broken, sizeof broken, CopyReply, &reply,
                 [](void *, int32_t) { ADD_FAILURE() << "no completion for a refused request"; },
                 nullptr),
            22);
  EXPECT_EQ(InUseSoon(SlabOf<SendRpcToKrellWA>(ProcessAsyncSlabRegistry())), 0);
}

// A location-server request through the table: the reply's bytes reach
// the caller, and one without bytes completes with 134, each once.
TEST_F(AsyncApiTest, LocationServerRequestsCarryTheCallersBytesAndFailOnEmptyReplies) {
  using SendFn = int (*)(AsyncClient *, uint16_t, uint16_t, const uint8_t *, int32_t, ReplyCopy,
                         void *, WorkItemCallback, void *);
  // As in the test before, the signature has to agree with the table entry. This one takes no fid,
  // because the request goes to a location server and not to the server of a file.
  auto send = reinterpret_cast<SendFn>(AsyncOpsTable[kSlotSendGrixRequest]);
  // Each case on a procedure of its own, whichever node the rotation asks.
  const struct {
    const char *what;
    uint16_t procedure;
    int64_t status;
    int32_t error;
    std::string reply;
  } cases[] = {
      {"a status the caller reads", 1, 17, 0, std::string("\x08\x11", 2)},
      {"a reply without bytes", 5, testcluster::StatusReplyProgram::kEmptyReply, 134, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Scripted on both nodes, since either may be asked.
    for (auto *grix : grix_) grix->Script(c.procedure, {c.status});
    const std::string request("\x08\x09", 2);  // cids: 9
    std::string reply;
    AsyncHost::Op op;
    op.host = host_;
    ASSERT_EQ(send(client_, kGrixProgram, c.procedure,
                   reinterpret_cast<const uint8_t *>(request.data()),
                   static_cast<int32_t>(request.size()), CopyReply, &reply,
                   [](void *data, int32_t error) {
                     auto *o = static_cast<AsyncHost::Op *>(data);
                     o->error = error;
                     o->deliveries.fetch_add(1);
                   },
                   &op),
              0);
    for (int i = 0; i < 2500 && op.deliveries.load() == 0; ++i) usleep(2000);
    // Leaves time for a second completion to show up before the count is checked.
    usleep(20000);
    EXPECT_EQ(op.deliveries.load(), 1);
    EXPECT_EQ(op.error, c.error);
    EXPECT_EQ(reply, c.reply);
  }
  EXPECT_EQ(InUseSoon(SlabOf<SendGrixRequestWA>(ProcessAsyncSlabRegistry())), 0);
}

// The directory hands out the same client for all rows, so the pointer says nothing about the name
// used. What counts is the name and variant it recorded.
TEST_F(AsyncApiTest, ClientStartNamesTheClusterOrTakesTheDefault) {
  const struct {
    const char *name;
    const char *asked;
  } cases[] = {{"DEFAULT", "sim.default"}, {nullptr, "sim.default"}, {"", "sim.default"},
               {"other.cluster", "other.cluster"}};
  for (const auto &c : cases) {
    // The directory is shared and also recorded the start made for the suite, so the lists are
    // emptied before the size is compared with 1.
    directory_->asked.clear();
    directory_->askedObjectStore.clear();
    AsyncClient *client = nullptr;
    EXPECT_EQ(host_->InitClient(c.name, false, &client), 0);
    EXPECT_EQ(client, client_);
    ASSERT_EQ(directory_->asked.size(), 1u);
    EXPECT_EQ(directory_->asked[0], c.asked);
    EXPECT_FALSE(directory_->askedObjectStore[0]) << "the variant the caller asked for";
  }
}

// An open without a client is served by the object-store variant of the
// client of the path's cluster, as every client of the layer's host is.
TEST_F(AsyncApiTest, AnOpenWithoutAClientTakesTheObjectStoreClientOfThePathsCluster) {
  // Emptied first, so the single entry expected below is the one made by this open.
  directory_->asked.clear();
  directory_->askedObjectStore.clear();
  AsyncOpenFile *file = nullptr;
  // The stand-in client has no namespace: the open itself fails after the
  // client was chosen.
  EXPECT_NE(host_->Open(nullptr, "/any/file", 0, &file), 0);
  EXPECT_EQ(file, nullptr);
  ASSERT_EQ(directory_->asked.size(), 1u);
  EXPECT_EQ(directory_->asked[0], "sim.default");
  EXPECT_TRUE(directory_->askedObjectStore[0]);
}

// The client-debug program's list of work areas in flight shows heap
// addresses, so only the process's own user gets it.
TEST_F(AsyncApiTest, TheWorkAreasInFlightAreListedToTheProcesssOwnUserOnly) {
  // Taken by hand without starting an operation, so it stays in flight until the test returns it.
  FileStatWA *area = TakeWorkArea<FileStatWA>();
  // The line number is given explicitly, so the entry can be recognised by it in the listing.
  StampStep(&area->header, kAsyncApiSource, 4242);
  area->userData = area;
  const std::string request = fs::PrintServerRequest().SerializeAsString();
  // A refusal counts before the request: a good request gets status 1 and no entries. The last row
  // is not refused but ends inside a number, and gives 22.
  const struct {
    const char *refusal;
    std::string request;
    int32_t status;
    bool listed;
  } cases[] = {
      {nullptr, request, 0, true},
      {"peer runs as another user", request, 1, false},
      {"peer is not on a loopback address", request, 1, false},
      {nullptr, std::string("\x08\xff", 2), 22, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.refusal != nullptr ? c.refusal : "own user");
    fs::PrintServerResponse reply;
    // A refused request is still answered with a message that parses, so the caller can read the
    // status.
    ASSERT_TRUE(reply.ParseFromString(ClientAsyncWorkAreasAnswer(c.refusal, c.request)));
    EXPECT_EQ(reply.status(), c.status);
    bool found = false;
    for (const fs::ThreadInfo &info : reply.threads()) {
      // Other work areas may be in the list as well, so the entry is searched for by the address
      // of the area and not by its position.
      if (info.num2() == reinterpret_cast<uintptr_t>(area)) {
        found = true;
        EXPECT_EQ(info.text1(), "FileStat");
        EXPECT_EQ(info.stack(0).num3(), 4242);
      }
    }
    EXPECT_EQ(found, c.listed);
    if (!c.listed) {
      EXPECT_EQ(reply.threads_size(), 0);
    }
  }
  // Kept until after the last row, as the first one needs it in flight. Left out, it would stay
  // counted as in use in the slab of the stat operations.
  ReturnWorkArea(area);
}

}  // namespace
}  // namespace testing_asyncapi
}  // namespace tesk
