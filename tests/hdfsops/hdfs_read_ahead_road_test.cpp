// Read-ahead and page fills of an open file with the data path switched to
// the asynchronous layer and without: the reader gets the same bytes, the
// pages read ahead are served without the file server, a failed fill
// hands its error to every reader and waiter of its pages, suspended
// asynchronous waiters are resumed once each, and every work area of the
// asynchronous fills goes back to its slab.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "async/async_waiter.h"
#include "async/data/read_pages_wa.h"
#include "async/steps/step_support.h"
#include "async/data/tiered_read_ahead.h"
#include "tier/readahead/tiered_read_ahead.h"
#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs_fixture.h"

namespace tesk {
namespace testing_hdfs {
namespace {

constexpr uint64_t kPage = 8192;
constexpr tSize kBigChunk = 16 << 20;
constexpr size_t kFileBytes = 9 << 20;  // read-ahead is on above 8 MiB

// What the read-ahead worker's hooks saw of one file.
struct HookCounts {
  std::mutex mutex;
  std::set<uint64_t> pages;  // indices filled by read-ahead
  int syncFills = 0;
  int asyncFills = 0;
};

void BeforeFill(void *data, CachePage **pages, int32_t count) {
  auto *seen = static_cast<HookCounts *>(data);
  std::lock_guard<std::mutex> lock(seen->mutex);
  ++seen->syncFills;
  for (int32_t k = 0; k < count; ++k) seen->pages.insert(pages[k]->pageIndex);
}

void AfterAsyncFill(void *data, CachePage **pages, int32_t count) {
  auto *seen = static_cast<HookCounts *>(data);
  std::lock_guard<std::mutex> lock(seen->mutex);
  ++seen->asyncFills;
  for (int32_t k = 0; k < count; ++k) seen->pages.insert(pages[k]->pageIndex);
}

class HdfsReadAheadRoadTest : public HdfsTest {
 protected:
  void TearDown() override {
    Settings().asyncDataPath = false;
    board().Reset();
    HdfsTest::TearDown();
  }

  // A file of kFileBytes in one chunk of 16 MiB (the store's chunking is
  // what the file's attributes tell).
  std::string NewFile(const std::string &name, uint32_t seed) {
    const std::string path = dir_ + "/" + name;
    const std::string bytes = RandomBytes(kFileBytes, seed);
    hdfsFile out = hdfsOpenFile(fs_, path.c_str(), O_WRONLY, 0, 0, 0);
    EXPECT_NE(out, nullptr) << errno;
    EXPECT_EQ(hdfsCloseFile(fs_, out), 0);
    testcluster::SimInode inode;
    testcluster::SimFid fid;
    EXPECT_TRUE(Model(path, &inode, &fid));
    SimCluster().file_store().SetChunkSize(fid, kBigChunk);
    out = hdfsOpenFile(fs_, path.c_str(), O_WRONLY | O_APPEND, 0, 0, 0);
    EXPECT_NE(out, nullptr) << errno;
    for (size_t done = 0; done < bytes.size(); done += 1 << 20) {
      EXPECT_EQ(hdfsWrite(fs_, out, bytes.data() + done, 1 << 20), 1 << 20);
    }
    EXPECT_EQ(hdfsCloseFile(fs_, out), 0);
    return bytes;
  }

  // Both read procedures of the file server answer `status` from now on.
  void RefuseReads(int32_t status) {
    for (uint16_t procedure : {fs::FileReadProc, fs::FileReadMCProc}) {
      board().SetStanding(28, procedure, testcluster::Outcome::Status(status));
    }
  }

  // A file of 300000 bytes at `path`, opened for reading (null: failed);
  // `fid` names it.
  hdfsFile OpenWritten(const std::string &path, fs::FidMsg *fid) {
    WriteFile(path, 300000);
    hdfsFile in = hdfsOpenFile(fs_, path.c_str(), O_RDONLY, 0, 0, 0);
    if (in == nullptr) return nullptr;
    const PlainFid &plain = in->impl->inode()->primaryFid();
    fid->set_cid(plain.cid);
    fid->set_cinum(plain.cinum);
    fid->set_uniq(plain.uniq);
    return in;
  }

  size_t ReadCalls() { return Calls(fs::FileReadProc) + Calls(fs::FileReadMCProc); }

  static void WaitReadAheadsDone(HdfsFileImpl *impl) {
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard<std::mutex> lock(impl->stateLock_);
        if (impl->pendingRa_ == 0) return;
      }
      usleep(1000);
    }
    ADD_FAILURE() << "read-aheads still pending";
  }
};

TEST_F(HdfsReadAheadRoadTest, PagesReadAheadAreServedWithoutTheServerAndAFailedFillFailsItsReader) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "own");
    Settings().asyncDataPath = async;
    const std::string bytes = NewFile(async ? "async" : "own", async ? 2 : 1);
    const uint64_t allocs = ReadPagesSlab().total_allocs();
    hdfsFile in = hdfsOpenFile(fs_, (dir_ + (async ? "/async" : "/own")).c_str(), O_RDONLY, 0, 0,
                               0);
    ASSERT_NE(in, nullptr) << errno;
    HdfsFileImpl *impl = in->impl;
    ASSERT_TRUE(impl->readAheadEnabled());
    HookCounts seen;
    impl->raHookData_ = &seen;
    impl->raHooks_.beforeFill = BeforeFill;
    impl->raHooks_.afterAsyncFill = AfterAsyncFill;

    // Sequential reads up to 768 KiB: at 512 KiB the windows after it are
    // queued ([768 KiB, 1 MiB) and [1 MiB, 1.25 MiB)).
    constexpr size_t kStep = 65536;
    constexpr size_t kServedFrom = 768 << 10;
    constexpr size_t kReadAheadEnd = 1280 << 10;
    std::string back(kFileBytes, '\0');
    size_t done = 0;
    while (done < kServedFrom) {
      ASSERT_EQ(hdfsRead(fs_, in, &back[done], kStep), static_cast<tSize>(kStep)) << errno;
      done += kStep;
    }
    WaitReadAheadsDone(impl);
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      EXPECT_EQ(seen.syncFills > 0, !async);
      EXPECT_EQ(seen.asyncFills > 0, async);
      for (uint64_t index = kServedFrom / kPage; index < kReadAheadEnd / kPage; ++index) {
        ASSERT_EQ(seen.pages.count(index), 1u) << "page " << index << " was read ahead";
      }
    }

    // The pages read ahead are hits: they come without the server, which
    // now refuses every read.
    RefuseReads(5);
    const size_t calls = ReadCalls();
    while (done < kReadAheadEnd) {
      ASSERT_EQ(hdfsRead(fs_, in, &back[done], kStep), static_cast<tSize>(kStep)) << errno;
      done += kStep;
    }
    EXPECT_TRUE(back.compare(0, done, bytes, 0, done) == 0);
    // Only the read-aheads queued meanwhile asked it (and failed).
    WaitReadAheadsDone(impl);
    EXPECT_GT(ReadCalls(), calls);

    // Those failed fills left their error in their pages: the reader gets it.
    errno = 0;
    EXPECT_EQ(hdfsRead(fs_, in, &back[done], kStep), -1);
    EXPECT_EQ(errno, 5);

    // The server answers again; pages go stale after their trust time, so
    // a fresh reader on the same file reads the rest the same either way.
    board().Reset();
    hdfsFile again = hdfsOpenFile(fs_, (dir_ + (async ? "/async" : "/own")).c_str(), O_RDONLY, 0,
                                  0, 0);
    ASSERT_NE(again, nullptr);
    std::string whole(kFileBytes, '\0');
    size_t got = 0;
    while (got < kFileBytes) {
      const tSize n = hdfsRead(fs_, again, &whole[got], 300000);
      ASSERT_GT(n, 0) << errno;
      got += static_cast<size_t>(n);
    }
    EXPECT_TRUE(whole == bytes);
    EXPECT_EQ(hdfsCloseFile(fs_, again), 0);
    EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
    // Every asynchronous fill's work area went back.
    EXPECT_EQ(ReadPagesSlab().in_use_count(), 0);
    EXPECT_EQ(ReadPagesSlab().total_allocs() > allocs, async);
  }
}

// A waiter resumed on its dispatcher slot: how often and with what.
struct CountingWaiter {
  AsyncWaiter waiter;
  std::atomic<int> resumed{0};
  std::atomic<int32_t> result{1};

  explicit CountingWaiter(int slot) {
    waiter.slot = slot;
    waiter.context = this;
    waiter.resume = [](void *data, int32_t value) {
      auto *self = static_cast<CountingWaiter *>(data);
      self->result = value;
      self->resumed.fetch_add(1);
    };
  }
  bool WaitResumed() {
    for (int i = 0; i < 5000 && resumed.load() == 0; ++i) usleep(1000);
    usleep(20000);  // a second resumption would come now
    return resumed.load() != 0;
  }
};

TEST_F(HdfsReadAheadRoadTest, AnAsynchronousFillResumesEachSuspendedWaiterOnceWithItsOutcome) {
  Settings().asyncDataPath = true;
  const std::string bytes = NewFile("waited", 3);
  const struct {
    const char *what;
    int32_t status;  // of the server's reads
  } cases[] = {{"filled", 0}, {"failed", 5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    board().Reset();
    if (c.status != 0) RefuseReads(c.status);
    hdfsFile in = hdfsOpenFile(fs_, (dir_ + "/waited").c_str(), O_RDONLY, 0, 0, 0);
    ASSERT_NE(in, nullptr);
    HdfsFileImpl *impl = in->impl;
    PageCache *cache = impl->pageCache();
    fs::FidMsg fid;
    const PlainFid &plain = impl->inode()->primaryFid();
    fid.set_cid(plain.cid);
    fid.set_cinum(plain.cinum);
    const int slot = async_steps::SlotOf(fid);
    // Pages 3..5 filling; a reader of page 4 suspended on it, another
    // suspended for free pages; a thread waiting on page 3 the plain way.
    CountingWaiter onPage(slot), forPages(slot);
    std::vector<CachePage *> pages;
    {
      std::unique_lock<std::mutex> lock(cache->mutex());
      pages = cache->AllocPagesNoWait(plain, 3 * kPage, 3 * kPage);
      ASSERT_EQ(pages.size(), 3u);
      pages[1]->asyncWaiters.Append(&onPage.waiter);
      cache->asyncWaiters.Append(&forPages.waiter);
    }
    std::atomic<int64_t> seenByThread{1};
    std::thread reader([&] {
      std::unique_lock<std::mutex> lock(cache->mutex());
      CachePage *page = pages[0];
      cache->WaitWhileFilling(lock, page);
      seenByThread = page->error;
    });
    std::atomic<int> completions{0};
    std::atomic<int32_t> outcome{-1};
    struct Done {
      std::atomic<int> *completions;
      std::atomic<int32_t> *outcome;
    } done{&completions, &outcome};
    ReadPagesWA *wa = AllocReadPagesWA();
    impl->FillPagesAsync(pages.data(), 3, 0, nullptr, true, nullptr,
                         [](void *data, int32_t result) {
                           auto *d = static_cast<Done *>(data);
                           *d->outcome = result;
                           d->completions->fetch_add(1);
                         },
                         &done, wa);
    reader.join();
    ASSERT_TRUE(onPage.WaitResumed());
    ASSERT_TRUE(forPages.WaitResumed());
    for (int i = 0; i < 5000 && completions.load() == 0; ++i) usleep(1000);
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(outcome.load(), c.status);
    EXPECT_EQ(onPage.resumed.load(), 1);
    EXPECT_EQ(onPage.result.load(), -c.status);
    EXPECT_EQ(forPages.resumed.load(), 1);
    EXPECT_EQ(forPages.result.load(), 0);
    EXPECT_EQ(seenByThread.load(), -c.status);
    {
      std::lock_guard<std::mutex> lock(cache->mutex());
      for (size_t k = 0; k < pages.size(); ++k) {
        EXPECT_EQ(pages[k]->state, CachePage::kValid);
        EXPECT_EQ(pages[k]->ref, 0);
        EXPECT_TRUE(pages[k]->onLru);
        EXPECT_TRUE(pages[k]->asyncWaiters.empty());
        if (c.status == 0) {
          EXPECT_EQ(pages[k]->validBytes, static_cast<int32_t>(kPage));
          EXPECT_TRUE(std::string(pages[k]->data, kPage) == bytes.substr((3 + k) * kPage, kPage));
        }
      }
      EXPECT_TRUE(cache->asyncWaiters.empty());
    }
    FreeReadPagesWA(wa);
    EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
  }
  EXPECT_EQ(ReadPagesSlab().in_use_count(), 0);
}

// An inode's read-ahead request: a stripelet's range is advised to its
// file server (by the worker, or started on the asynchronous layer); the
// tokens of a file with nothing offloaded name no fragment to advise; a
// refused advice is dropped; and every request gives back its inode, its
// in-flight count and its work area.
TEST_F(HdfsReadAheadRoadTest, AnInodeRequestAdvisesItsRangeAndGivesEverythingBack) {
  const struct {
    const char *what;
    bool tokensOnly;
    bool stripelet;
    int32_t status;  // of the server's advice
    size_t advised;
  } cases[] = {
      {"tokens and advice, nothing offloaded", false, false, 0, 0},
      {"tokens only", true, false, 0, 0},
      {"stripelet", false, true, 0, 1},
      {"refused", false, true, 13, 1},
  };
  ReadAheadQueue queue(2);
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "asynchronous" : "own");
    Settings().asyncDataPath = async;
    const std::string path = dir_ + (async ? "/tiered.async" : "/tiered.own");
    fs::FidMsg fid;
    hdfsFile in = OpenWritten(path, &fid);
    ASSERT_NE(in, nullptr);
    Inode *inode = in->impl->inode();
    DataPath &data = fs_->parts->Data();
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      board().Reset();
      if (c.status != 0) {
        board().SetStanding(28, fs::AdviseFileProc, testcluster::Outcome::Status(c.status));
      }
      HoldForTieredReadAhead(&data, inode);
      auto *request = new ReadAheadRequest;
      request->inode = inode;
      request->path = &data;
      request->road = TieredReadAheadRoad();
      request->fid = fid;
      request->start = 65536;
      request->length = 131072;
      request->stripelet = c.stripelet;
      request->tokensOnly = c.tokensOnly;
      request->uid = geteuid();
      queue.Enqueue(request);
      if (c.advised != 0) {
        ASSERT_TRUE(board().WaitForRequests(28, fs::AdviseFileProc, c.advised,
                                            std::chrono::milliseconds(5000)));
      }
      for (int i = 0; i < 5000 && TieredRaSlab().in_use_count() != 0; ++i) usleep(1000);
      usleep(20000);
      EXPECT_EQ(TieredRaSlab().in_use_count(), 0);
      // Advice of this file only (its primary fid, or the chunk holding
      // the range): read-aheads of files other tests closed may still be
      // on their way.
      fs::FidMsg chunk;
      bool hole = false;
      ASSERT_EQ(data.fidMap().GetFidForOffset(inode, 65536, false, &chunk, nullptr, &hole), 0);
      std::vector<testcluster::RequestRecord> sent;
      for (const auto &record : board().Requests(28, fs::AdviseFileProc)) {
        fs::AdviseFileRequest advice;
        if (advice.ParseFromString(record.message) &&
            (advice.fid().cinum() == fid.cinum() || advice.fid().cinum() == chunk.cinum())) {
          sent.push_back(record);
        }
      }
      ASSERT_EQ(sent.size(), c.advised);
      if (c.advised != 0) {
        fs::AdviseFileRequest advice;
        ASSERT_TRUE(advice.ParseFromString(sent[0].message));
        EXPECT_EQ(advice.offset(), 65536u);
        EXPECT_EQ(advice.length(), 131072u);
        EXPECT_EQ(advice.advice(), fs::ADVISE_FILE_WILLNEED);
      }
    }
    // Every request gave its count back (this would wait otherwise), and
    // its reference: the file still closes cleanly.
    inode->WaitForTieredReadAheads();
    EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
  }
  EXPECT_GT(TieredRaSlab().total_allocs(), 0u);
}

// Pieces queued for a file that is then closed, token work and a
// stripelet's advice alike: however many there are, none fetches tokens or
// advises anything, and each gives its reference back (the data path
// waits for them before it goes).
TEST_F(HdfsReadAheadRoadTest, PiecesOfAClosedFileSendNothing) {
  ReadAheadQueue queue(2);
  const std::string path = dir_ + "/tiered.closed";
  fs::FidMsg fid;
  hdfsFile in = OpenWritten(path, &fid);
  ASSERT_NE(in, nullptr);
  Inode *inode = in->impl->inode();
  DataPath &data = fs_->parts->Data();
  // The stripelet's advice would go to the chunk holding its range.
  fs::FidMsg chunk;
  bool hole = false;
  ASSERT_EQ(data.fidMap().GetFidForOffset(inode, 2 * 65536, false, &chunk, nullptr, &hole), 0);
  board().Reset();
  std::vector<ReadAheadRequest *> pieces;
  for (uint64_t i = 0; i < 3; ++i) {
    HoldForTieredReadAhead(&data, inode);
    auto *request = new ReadAheadRequest;
    request->inode = inode;
    request->path = &data;
    request->road = TieredReadAheadRoad();
    request->fid = fid;
    request->start = i * 65536;
    request->length = 65536;
    request->stripelet = i == 2;
    request->uid = geteuid();
    pieces.push_back(request);
  }
  EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
  for (ReadAheadRequest *request : pieces) queue.Enqueue(request);
  WaitForTieredReadAheadsOf(&data);
  size_t sent = 0;
  for (const auto &record : board().Requests(28, fs::FileClusterScanProc)) {
    fs::ScanFileClustersRequest scan;
    if (scan.ParseFromString(record.message) && scan.fid().cinum() == fid.cinum()) ++sent;
  }
  for (const auto &record : board().Requests(28, fs::AdviseFileProc)) {
    fs::AdviseFileRequest advice;
    if (advice.ParseFromString(record.message) &&
        (advice.fid().cinum() == fid.cinum() || advice.fid().cinum() == chunk.cinum())) {
      ++sent;
    }
  }
  EXPECT_EQ(sent, 0u);
}

}  // namespace
}  // namespace testing_hdfs
}  // namespace tesk
