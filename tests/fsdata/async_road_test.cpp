// The data path with its reads, chunk id lookups and flushes handed to the
// asynchronous layer, side by side with its own road: the same bytes come
// back either way, failures of write-behind flushes are kept for the next
// flush or close, and the server's faults are met the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "async/data/async_data_path.h"
#include "data_fixture.h"
#include "roads.h"
#include "fileserver.pb.h"
#include "fs/client/client_settings.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {
namespace testing_data {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

class EitherRoad : public RoadTest {};

void Write(DataPath &data, Inode *inode, const std::string &bytes, uint64_t at = 0,
           size_t step = 70000) {
  for (size_t done = 0; done < bytes.size(); done += step) {
    const uint32_t n = static_cast<uint32_t>(std::min(step, bytes.size() - done));
    ASSERT_EQ(data.WriteBuffered(inode, at + done, bytes.data() + done, n), n);
  }
}

// Reads [at, at + length) through the read entry in pieces of `step`.
std::string Read(DataPath &data, Inode *inode, uint64_t at, uint64_t length, uint32_t step) {
  std::string out(length, '\xEE');
  uint64_t done = 0;
  while (done < length) {
    bool eof = false;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(step, length - done));
    const int64_t got = data.ReadRPCWithRetry(inode, at + done, n, &out[done], &eof);
    EXPECT_GE(got, 0);
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
    if (eof) break;
  }
  out.resize(done);
  return out;
}

TEST_P(EitherRoad, TheRoadIsTakenOnlyWhileSwitchedOn) {
  DataFixture f(Name("road"));
  EXPECT_EQ(f.data().AsyncTwin() != nullptr, GetParam().async);
}

struct FileMode {
  const char *what;
  bool secure;
  uint32_t compressionType;
  bool inlineFlush;
};

TEST_P(EitherRoad, EverySizeComesBackAsWritten) {
  const FileMode modes[] = {
      {"plain", false, 0, false},
      {"lz4", false, 2, false},
      {"zlibinline", false, 3, true},
      {"sealed", true, 0, false},
  };
  const uint64_t sizes[] = {0, 1, 8191, 8192, kChunk - 1, kChunk + 1, 3 * kChunk + 5};
  for (const FileMode &mode : modes) {
    SCOPED_TRACE(mode.what);
    Settings().flushInline = mode.inlineFlush;
    DataFixture f(Name((std::string("sizes.") + mode.what).c_str()), mode.secure);
    int index = 0;
    for (uint64_t size : sizes) {
      SCOPED_TRACE(size);
      FileLayout layout;
      layout.compressionType = mode.compressionType;
      layout.wireSecure = mode.secure;
      Inode *inode = f.NewFile("f" + std::to_string(index), layout);
      ASSERT_NE(inode, nullptr);
      const std::string bytes = Pattern(size, static_cast<uint32_t>(100 + index++));
      Write(f.data(), inode, bytes);
      ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
      EXPECT_TRUE(f.ModelContents(inode) == bytes);
      EXPECT_TRUE(Read(f.data(), inode, 0, size, 131072) == bytes);
      // A read across chunk ends in one call, and a short one at the end.
      EXPECT_TRUE(Read(f.data(), inode, 0, size, 600000) == bytes);
      if (size > 10) {
        EXPECT_TRUE(Read(f.data(), inode, size - 10, 100, 100) == bytes.substr(size - 10));
      }
      EXPECT_EQ(f.data().CloseInode(inode, true), 0);
    }
    Settings().flushInline = false;
  }
}

TEST_P(EitherRoad, HolesReadAsZeros) {
  DataFixture f(Name("holes"));
  Inode *inode = f.NewFile("sparse");
  const std::string head = Pattern(5000, 1);
  const std::string tail = Pattern(7000, 2);
  const uint64_t far = 5 * kChunk + 123;
  Write(f.data(), inode, head);
  Write(f.data(), inode, tail, far);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  std::string expected(far + tail.size(), '\0');
  expected.replace(0, head.size(), head);
  expected.replace(far, tail.size(), tail);
  EXPECT_TRUE(f.ModelContents(inode) == expected);
  EXPECT_TRUE(Read(f.data(), inode, 0, expected.size(), 524288) == expected);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST_P(EitherRoad, AFlippedByteIsReadAgainOnceThenFails) {
  DataFixture f(Name("flip"));
  Inode *inode = f.NewFile("flip");
  const std::string bytes = Pattern(200000, 4);
  Write(f.data(), inode, bytes);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  f.board().Reset();
  f.store().FlipNextReadBytes(1);
  EXPECT_TRUE(Read(f.data(), inode, 0, bytes.size(), 262144) == bytes);
  // Only the damaged first piece is asked for again, at once, as a repeat.
  std::vector<bool> repeats;
  for (const auto &record : f.board().Requests(28, fs::FileReadMCProc)) {
    fs::ReadFileRequest request;
    ASSERT_TRUE(request.ParseFromString(record.message));
    repeats.push_back(request.reread());
  }
  ASSERT_GE(repeats.size(), 2u);
  EXPECT_EQ(std::count(repeats.begin(), repeats.end(), true), 1);
  EXPECT_TRUE(repeats[1]);
  f.store().FlipNextReadBytes(2);
  std::string out(30000, '\0');
  bool eof = false;
  EXPECT_EQ(f.data().ReadRPCWithRetry(inode, 0, 30000, &out[0], &eof), -5);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// A chunk id the server calls stale (116) is dropped from the map and
// looked up again, for a read and for a write, on either road.
TEST_P(EitherRoad, StaleChunkIdsAreLookedUpAgain) {
  DataFixture f(Name("stale"));
  Inode *inode = f.NewFile("stale");
  const std::string bytes = Pattern(2 * kChunk, 5);
  Write(f.data(), inode, bytes);
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_TRUE(Read(f.data(), inode, 0, bytes.size(), 131072) == bytes);  // the map holds chunk 1
  f.store().MakeChunkStale(f.SimFidOf(inode), 1);
  f.board().Reset();
  EXPECT_TRUE(Read(f.data(), inode, 0, bytes.size(), 131072) == bytes);
  EXPECT_GE(f.board().Count(28, fs::GetFidMapProc), 1u);
  // A write to a stale chunk goes once more, to the fresh id.
  f.store().MakeChunkStale(f.SimFidOf(inode), 1);
  const std::string more = Pattern(1000, 6);
  Write(f.data(), inode, more, kChunk + 10);
  EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  std::string expected = bytes;
  expected.replace(kChunk + 10, more.size(), more);
  EXPECT_TRUE(f.ModelContents(inode) == expected);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// Read requests sent for [offset, offset + length) of a file.
std::vector<fs::ReadFileRequest> ReadsSent(DataFixture &f, Inode *inode, uint64_t offset,
                                           uint32_t length, const std::string &bytes) {
  f.board().Reset();
  std::string back(length, '\0');
  bool eof = false;
  EXPECT_EQ(f.data().ReadRPCWithRetry(inode, offset, length, &back[0], &eof),
            static_cast<int64_t>(length));
  EXPECT_TRUE(back == bytes.substr(offset, length));
  std::vector<fs::ReadFileRequest> sent;
  for (uint16_t procedure : {fs::FileReadProc, fs::FileReadMCProc}) {
    for (const auto &request : f.board().Requests(28, procedure)) {
      sent.emplace_back();
      EXPECT_TRUE(sent.back().ParseFromString(request.message));
    }
  }
  return sent;
}

// Field 17 of a read follows the inode's own wire-security flag, not the
// flags of its attributes or its volume, which only seal the data.
TEST_P(EitherRoad, FieldSeventeenFollowsTheInodesOwnFlag) {
  DataFixture f(Name("flag17"), true);
  FileLayout layout;
  layout.wireSecure = true;
  Inode *inode = f.NewFile("sealed", layout);
  const std::string bytes = Pattern(5000, 41);
  WriteAll(f.data(), inode, bytes);
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "own flag set" : "attributes only");
    inode->SetWireEncrypt(own);
    const auto sent = ReadsSent(f, inode, 0, static_cast<uint32_t>(bytes.size()), bytes);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flag17(), own);
  }
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// A read across 64 KiB is cut there only in a chunked file whose first
// 64 KiB live in its primary fid; a file without chunks is one piece.
TEST_P(EitherRoad, OnlyChunkedFilesCutAReadAtTheirFirst64KiB) {
  DataFixture f(Name("cut"));
  const struct Case {
    const char *what;
    uint64_t chunkSize;
    bool dataInPrimaryFid;
    size_t requests;
  } cases[] = {
      {"chunked, first 64 KiB in the primary fid", kChunk, true, 2},
      {"chunked, every byte in a chunk", kChunk, false, 1},
      {"no chunks", 0, true, 1},
  };
  const std::string bytes = Pattern(70000, 43);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FileLayout layout;
    layout.chunkSize = c.chunkSize;
    layout.dataInPrimaryFid = c.dataInPrimaryFid;
    Inode *inode = f.NewFile("cut" + std::to_string(++n), layout);
    WriteAll(f.data(), inode, bytes);
    EXPECT_EQ(ReadsSent(f, inode, 65500, 100, bytes).size(), c.requests);
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  }
}

TEST_P(EitherRoad, AWriteBehindFailureIsReportedAtFlushAndCloseNeverDropped) {
  for (bool inlineFlush : {false, true}) {
    SCOPED_TRACE(inlineFlush ? "inline" : "queued");
    Settings().flushInline = inlineFlush;
    DataFixture f(Name(inlineFlush ? "wb.inline" : "wb.queued"));
    Inode *inode = f.NewFile("nospace");
    f.board().Script(28, fs::FileWriteMCProc, {Outcome::Status(28)});
    const std::string bytes = Pattern(20000, 7);
    // Accepted, or (inline) failed by its own flush.
    const int64_t n = f.data().WriteBuffered(inode, 0, bytes.data(), 20000);
    EXPECT_TRUE(n == 20000 || n == -28) << n;
    EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), 28);
    EXPECT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), 10), -28);
    EXPECT_EQ(f.data().CloseInode(inode, true), 28);
    Settings().flushInline = false;
  }
}

TEST_P(EitherRoad, ALostWriteReplyLosesNothing) {
  DataFixture f(Name("lost"));
  Inode *inode = f.NewFile("lost");
  f.SetCallTimeoutMs(300);
  f.board().Script(28, fs::FileWriteMCProc, {Outcome::Of(Fault::kNoAnswer)});
  const std::string bytes = Pattern(100000, 8);
  Write(f.data(), inode, bytes);
  EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  testcluster::SimFileData model;
  ASSERT_TRUE(f.store().Get(f.SimFidOf(inode), &model));
  EXPECT_EQ(model.size, bytes.size());
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// What a transport behind the hook table is told of a binding's peers: the
// hooks that close and restart one, in the order they ran.
struct PeerRestarts {
  static std::mutex mutex;
  static std::condition_variable changed;
  static std::vector<char> events;  // 'c' closed, 'a' activated

  static int Record(char event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
    changed.notify_all();
    return 0;
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
  }
  static int Closed(RpcPeer *) { return Record('c'); }
  static int Activated(RpcPeer *) { return Record('a'); }
  // The events once a peer was activated (none if that never comes).
  static std::vector<char> AfterActivation() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [] {
      return std::find(events.begin(), events.end(), 'a') != events.end();
    });
    return events;
  }
};
std::mutex PeerRestarts::mutex;
std::condition_variable PeerRestarts::changed;
std::vector<char> PeerRestarts::events;

// A write try that timed out closes and then activates every connection of
// its binding through the transport hooks, on either road; the write is
// then tried again and nothing is lost.
TEST_P(EitherRoad, ATimedOutWriteRestartsTheTransportOfItsBinding) {
  DataFixture f(Name("restart"));
  Inode *inode = f.NewFile("restart");
  PeerRestarts::Clear();
  RdmaTransportHooks hooks{};
  hooks.peer_closed = PeerRestarts::Closed;
  hooks.peer_activate = PeerRestarts::Activated;
  SetRdmaTransportHooks(&hooks);
  f.SetCallTimeoutMs(300);
  f.board().Script(28, fs::FileWriteMCProc, {Outcome::Of(Fault::kNoAnswer)});
  const std::string bytes = Pattern(100000, 9);
  Write(f.data(), inode, bytes);
  const int flushed = f.data().FlushBuffers(inode, nullptr, true);
  const std::vector<char> events = PeerRestarts::AfterActivation();
  SetRdmaTransportHooks(nullptr);
  EXPECT_EQ(flushed, 0);
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  // One connection: closed, then activated.
  EXPECT_EQ(events, (std::vector<char>{'c', 'a'}));
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST_P(EitherRoad, AServerWithoutTheNewerProceduresGetsTheOlderOnes) {
  DataFixture f(Name("mc"));
  FileLayout layout;
  layout.compressionType = 2;  // LZ4 travels only with the newer write
  Inode *inode = f.NewFile("mc", layout);
  f.store().SetMcServed(false);
  const std::string bytes = Pattern(3 * 65536, 11);
  Write(f.data(), inode, bytes);
  EXPECT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  EXPECT_TRUE(f.ModelContents(inode) == bytes);
  EXPECT_TRUE(Read(f.data(), inode, 0, bytes.size(), 131072) == bytes);
  EXPECT_GE(f.board().Count(28, fs::FileWriteProc), 1u);
  EXPECT_GE(f.board().Count(28, fs::FileReadProc), 1u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

TEST_P(EitherRoad, ConcurrentWritersAndReadersSeeTheirOwnBytes) {
  DataFixture f(Name("threads"));
  Inode *inode = f.NewFile("shared");
  constexpr int kThreads = 4;
  constexpr uint64_t kRegion = kChunk + 4096;  // regions share chunks
  std::vector<std::string> parts;
  for (int t = 0; t < kThreads; ++t) parts.push_back(Pattern(kRegion, 20 + t));
  std::vector<std::thread> threads;
  std::vector<int> good(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint64_t at = static_cast<uint64_t>(t) * kRegion;
      for (size_t done = 0; done < parts[t].size(); done += 10000) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(10000, parts[t].size() - done));
        if (f.data().WriteBuffered(inode, at + done, parts[t].data() + done, n) != n) return;
      }
      // A read waits for the writes it overlaps.
      uint64_t stamp = 0;
      f.data().CheckIfReadOverlapsWrite(inode, at, at + kRegion, &stamp);
      good[t] = Read(f.data(), inode, at, kRegion, 131072) == parts[t];
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(good[t]) << t;
  ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
  std::string all;
  for (const std::string &part : parts) all += part;
  EXPECT_TRUE(f.ModelContents(inode) == all);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, EitherRoad, BothRoads(), RoadName);

}  // namespace
}  // namespace testing_data
}  // namespace tesk
