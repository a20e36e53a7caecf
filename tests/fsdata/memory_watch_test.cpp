// 1 GiB written through the client (one big file and several smaller ones,
// from several threads, sequential with some rewritten overlap) into files
// that the simulated server checks and counts instead of keeping, while a
// sampler watches every memory budget of the write path: each file's write
// buffers, the flush queue's backlog, the memory the buffer free list
// keeps, the 8 KiB I/O buffer cache and the process's resident memory.
// Then the big file is read back through a page cache far smaller than
// one read: each fetch is cut to the cache's size instead of waiting for
// pages the cache never had, and the cache keeps its size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data_fixture.h"
#include "fs/data/cached_reader.h"
#include "fs/data/flush_queue.h"
#include "fs/data/io_buffers.h"
#include "fs/data/read_ahead.h"
#include "testcluster/sim_sink.h"

namespace tesk {
namespace testing_data {
namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kBigFileBytes = 512 * kMiB;   // written by one thread
constexpr int kSmallFiles = 8;
constexpr uint64_t kSmallFileBytes = 64 * kMiB;  // two files each for four threads
constexpr int kSmallWriters = 4;
// Most a buffer holds: one 64 KiB cluster past the flush threshold.
constexpr int64_t kBufferBytes = DataPath::kFlushAboveBytes + 65536;
// A producer hands off at most the buffer that cannot take its piece and
// the one the piece filled before it looks at the backlog.
constexpr int64_t kHandOffsPerWrite = 2;
constexpr int32_t kSmallCachePages = 8;
// The plain and the MC form of the write request.
constexpr uint16_t kWriteProcs[] = {23, 123};
// The server holds back the first write request of each writer/flusher
// thread this long, so that the queue fills to its backlog and the files
// to their buffer limit.
constexpr uint32_t kStallMs = 1500;
// Read back through the small page cache (the sink checked every byte
// written already).
constexpr uint64_t kReadBackBytes = 128 * kMiB;
constexpr uint64_t kReadBackWithReadAheadBytes = 64 * kMiB;

int64_t ResidentBytes() {
  long pages = 0, resident = 0;
  FILE *statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(statm);
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

void Raise(std::atomic<int64_t> &peak, int64_t value) {
  int64_t seen = peak.load();
  while (value > seen && !peak.compare_exchange_weak(seen, value)) {
  }
}

// Samples the watched counters every 200 us until destroyed.
class Sampler {
 public:
  explicit Sampler(std::vector<std::function<void()>> probes) : probes_(std::move(probes)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        for (const auto &probe : probes_) probe();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      for (const auto &probe : probes_) probe();
    });
  }
  ~Sampler() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::vector<std::function<void()>> probes_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct WatchedFile {
  Inode *inode = nullptr;
  std::shared_ptr<testcluster::SimSink> sink;
  uint64_t written = 0;  // bytes handed to the client, overlaps counted twice
  uint64_t size = 0;
  std::atomic<int64_t> mostBuffers{0};
};

// Writes `total` bytes of the sink's pattern from offset 0 in writes of
// `length` bytes; every `overlapEvery`-th write starts `overlap` bytes
// before the end of the one before it, rewriting them. 0, or the error of
// a write that failed or fell short.
int64_t WriteSequentially(DataPath &data, WatchedFile &file, uint64_t total, uint32_t length,
                          int overlapEvery, uint32_t overlap) {
  std::string bytes(length, '\0');
  uint64_t at = 0;
  for (int n = 1; file.written < total; ++n) {
    const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(length, total - file.written));
    file.sink->Fill(at, &bytes[0], take);
    const int64_t done = data.WriteBuffered(file.inode, at, bytes.data(), take);
    if (done != take) return done < 0 ? done : -EIO;
    file.written += take;
    at += take;
    file.size = std::max(file.size, at);
    if (n % overlapEvery == 0) at -= std::min<uint64_t>(at, overlap);
  }
  return 0;
}

// The sink the budgets test relies on: it counts bytes that are not its
// pattern and notices a range never written, and reads give its pattern.
TEST(MemoryWatch, SinkCountsWrongBytesAndGapsAndReadsBackItsPattern) {
  DataFixture f("memsink");
  Inode *inode = f.NewFile("sink");
  auto sink = std::make_shared<testcluster::SimSink>(5);
  f.store().SetSink(f.SimFidOf(inode), sink);
  std::string bytes(100000, '\0');
  sink->Fill(0, &bytes[0], bytes.size());
  bytes[70000] ^= 1;
  bytes[70001] ^= 1;
  ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), 100000), 100000);
  sink->Fill(150000, &bytes[0], 50000);
  ASSERT_EQ(f.data().WriteBuffered(inode, 150000, bytes.data(), 50000), 50000);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_EQ(sink->received(), 150000u);
  EXPECT_EQ(sink->mismatched(), 2u);
  EXPECT_EQ(sink->covered(), 150000u);
  EXPECT_FALSE(sink->contiguousFromZero());
  EXPECT_EQ(f.store().Size(f.SimFidOf(inode)), 200000u);
  std::string expected(200000, '\0');
  sink->Fill(0, &expected[0], expected.size());
  EXPECT_EQ(f.ReadAll(inode, 200000), expected);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST(MemoryWatch, WritingOneGiBKeepsEveryBufferWithinItsBudget) {
  DataFixture f("memwatch");
  std::vector<std::unique_ptr<WatchedFile>> files;
  for (int i = 0; i <= kSmallFiles; ++i) {
    FileLayout layout;
    layout.chunkSize = i == 0 ? 64 * kMiB : 8 * kMiB;
    auto file = std::make_unique<WatchedFile>();
    file->inode = f.NewFile("file" + std::to_string(i), layout);
    file->sink = std::make_shared<testcluster::SimSink>(1000 + i);
    f.store().SetSink(f.SimFidOf(file->inode), file->sink);
    files.push_back(std::move(file));
  }
  const int32_t perFileLimit = PerFileBufferLimit();
  for (const uint16_t procedure : kWriteProcs) {
    f.board().Script(DataPath::kProgram, procedure,
                     std::vector<testcluster::Outcome>(FlushQueue::Instance().threads(),
                                                       testcluster::Outcome::Delay(kStallMs)));
  }
  const int64_t ioBuffersBefore = IoBuffersAllocated();
  const int64_t residentBefore = ResidentBytes();
  const auto started = std::chrono::steady_clock::now();
  std::atomic<int64_t> mostQueued{0}, mostFreeListBytes{0}, mostIoAllocated{0},
      mostIoCached{0}, mostResident{0};
  {
    std::vector<std::function<void()>> probes;
    for (auto &file : files) {
      WatchedFile *watched = file.get();
      probes.push_back(
          [&f, watched] { Raise(watched->mostBuffers, f.data().BufferCount(watched->inode)); });
    }
    probes.push_back([&] {
      Raise(mostQueued, FlushQueue::Instance().queuedEntries());
      Raise(mostFreeListBytes, static_cast<int64_t>(FennClntWriteBuffer::FreeListBytes()));
      Raise(mostIoAllocated, IoBuffersAllocated());
      Raise(mostIoCached, IoBuffersCached());
      Raise(mostResident, ResidentBytes());
    });
    Sampler sampler(std::move(probes));

    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    // The big file in 1 MiB + 3 KiB writes, every 128th rewriting 20 KiB
    // that do not end on a page. (A rewrite waits for the buffers it
    // overlaps to reach the server: more would keep the queue short.)
    writers.emplace_back([&] {
      if (WriteSequentially(f.data(), *files[0], kBigFileBytes, kMiB + 3072, 128, 20000) != 0) {
        ++failures;
      }
    });
    // The small files two at a time, each in 100000-byte writes, every
    // 256th rewriting 5000 bytes.
    for (int w = 0; w < kSmallWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 1 + w; i <= kSmallFiles; i += kSmallWriters) {
          if (WriteSequentially(f.data(), *files[i], kSmallFileBytes, 100000, 256, 5000) != 0) {
            ++failures;
          }
        }
      });
    }
    for (std::thread &writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    for (auto &file : files) EXPECT_EQ(f.data().FlushBuffers(file->inode, nullptr, true), 0);
  }

  const auto wrote = std::chrono::steady_clock::now();
  uint64_t total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const WatchedFile &file = *files[i];
    SCOPED_TRACE("file " + std::to_string(i));
    total += file.written;
    // Everything sent exactly once, as written, and nothing missing.
    EXPECT_EQ(file.sink->received(), file.written);
    EXPECT_EQ(file.sink->mismatched(), 0u);
    EXPECT_EQ(file.sink->covered(), file.size);
    EXPECT_TRUE(file.sink->contiguousFromZero());
    EXPECT_EQ(f.store().Size(f.SimFidOf(file.inode)), file.size);
    // Its one writer waits once the file has more buffers than the limit.
    EXPECT_LE(file.mostBuffers.load(), perFileLimit + 1);
    EXPECT_EQ(f.data().BufferCount(file.inode), 0);
  }
  EXPECT_EQ(total, kBigFileBytes + kSmallFiles * kSmallFileBytes);

  const int64_t producers = 1 + kSmallWriters;
  EXPECT_LE(mostQueued.load(), FlushQueue::kBacklog + producers * kHandOffsPerWrite);
  // Only kKeepMemory free buffers keep their prebuf page.
  const int64_t freeListBudget =
      static_cast<int64_t>(FennClntWriteBuffer::kKeepMemory) * FennClntWriteBuffer::kPrebufSize +
      static_cast<int64_t>(FennClntWriteBuffer::kMaxFree) * 64;
  EXPECT_LE(mostFreeListBytes.load(), freeListBudget);
  // What may be held at once: the queue's backlog and what the writers
  // hand off past it, and the buffers being filled.
  const int64_t inFlight = FlushQueue::kBacklog + producers * (kHandOffsPerWrite + 1);
  // I/O buffers: those in use by the buffers in flight, besides the ones
  // the cache may keep; once all are back, no more than the cache keeps.
  const int64_t ioCacheBudget = std::max(ioBuffersBefore, kIoBufferCacheLimit);
  EXPECT_LE(mostIoCached.load(), kIoBufferCacheLimit);
  EXPECT_LE(mostIoAllocated.load(),
            ioCacheBudget + inFlight * kBufferBytes / static_cast<int64_t>(kDataPageSize));
  EXPECT_LE(IoBuffersAllocated(), ioCacheBudget);
  // Resident memory: the buffers in flight, the free list's memory and
  // the I/O buffer cache, plus room for the requests on the wire, the
  // server's copies of them and the threads' allocator arenas.
  const int64_t residentBudget = inFlight * kBufferBytes + freeListBudget +
                                 kIoBufferCacheLimit * static_cast<int64_t>(kDataPageSize) +
                                 128 * static_cast<int64_t>(kMiB);
  const int64_t growth = mostResident.load() - residentBefore;
  EXPECT_LE(growth, residentBudget);
  int64_t mostFileBuffers = 0;
  for (const auto &file : files)
    mostFileBuffers = std::max(mostFileBuffers, file->mostBuffers.load());
  const auto ms = [](auto duration) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  };
  printf("written in %lld ms; peaks: buffers of one file %lld (limit %d), queued %lld (backlog "
         "%d), free list %lld bytes (budget %lld), I/O buffers allocated %lld cached %lld "
         "(limit %lld), resident growth %lld MiB (budget %lld MiB)\n",
         ms(wrote - started), static_cast<long long>(mostFileBuffers), perFileLimit,
         static_cast<long long>(mostQueued.load()), FlushQueue::kBacklog,
         static_cast<long long>(mostFreeListBytes.load()),
         static_cast<long long>(freeListBudget), static_cast<long long>(mostIoAllocated.load()),
         static_cast<long long>(mostIoCached.load()), static_cast<long long>(kIoBufferCacheLimit),
         static_cast<long long>(growth / static_cast<int64_t>(kMiB)),
         static_cast<long long>(residentBudget / static_cast<int64_t>(kMiB)));

  // Read back through a page cache of 8 pages in 1 MiB reads, with and
  // without read-ahead.
  WatchedFile &big = *files[0];
  for (const bool readAhead : {false, true}) {
    SCOPED_TRACE(readAhead ? "with read-ahead" : "without read-ahead");
    std::unique_ptr<ReadAheadQueue> queue;
    if (readAhead) queue = std::make_unique<ReadAheadQueue>(2);
    CachedFileReader reader(&f.data(), big.inode, queue.get(), kSmallCachePages);
    const int64_t ioBuffers = IoBuffersAllocated();
    const auto readStarted = std::chrono::steady_clock::now();
    std::atomic<int64_t> mostTotal{0}, mostHeld{0};
    uint64_t position = 0;
    bool same = true;
    {
      Sampler sampler({[&] {
        std::lock_guard<std::mutex> lock(reader.cache().mutex());
        Raise(mostTotal, reader.cache().totalPages());
        Raise(mostHeld, reader.cache().totalPages() - reader.cache().availPages());
      }});
      std::string piece(kMiB, '\0');
      std::string expected(kMiB, '\0');
      const uint64_t readBytes = readAhead ? kReadBackWithReadAheadBytes : kReadBackBytes;
      while (position < readBytes) {
        const int64_t n = reader.Read(&piece[0], kMiB);
        ASSERT_GT(n, 0) << "at " << position;
        big.sink->Fill(position, &expected[0], static_cast<size_t>(n));
        same = same && piece.compare(0, static_cast<size_t>(n), expected, 0,
                                     static_cast<size_t>(n)) == 0;
        position += static_cast<uint64_t>(n);
      }
      reader.Close();
    }
    EXPECT_TRUE(same);
    EXPECT_EQ(mostTotal.load(), kSmallCachePages);
    EXPECT_LE(mostHeld.load(), kSmallCachePages);
    EXPECT_EQ(IoBuffersAllocated(), ioBuffers);
    printf("read back %llu MiB %s in %lld ms: most pages held %lld of %d\n",
           static_cast<unsigned long long>(position / kMiB),
           readAhead ? "with read-ahead" : "without",
           ms(std::chrono::steady_clock::now() - readStarted),
           static_cast<long long>(mostHeld.load()), kSmallCachePages);
  }
  for (auto &file : files) EXPECT_EQ(f.data().CloseInode(file->inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
