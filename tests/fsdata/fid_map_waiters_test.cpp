// Two lookups of one group of chunk ids, synchronous or asynchronous, at
// the same time: the second waits for the first's request instead of
// sending its own; when that request fails, the waiter asks on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "async/data/async_data_path.h"
#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/data/fid_map.h"

namespace tesk {
namespace testing_data {
namespace {

using testcluster::Outcome;

constexpr int32_t kDenied = 13;

struct Lookup {
  int result = -1;
  fs::FidMsg fid;
  bool hole = true;
};

struct PairCase {
  const char *name;
  bool firstAsync;
  bool secondAsync;
  bool firstFails;
};

// Waits (a bounded while) until the server has received `count` chunk-map
// requests.
bool ServerGot(DataFixture &f, size_t count) {
  for (int i = 0; i < 5000; ++i) {
    if (f.board().Count(28, fs::GetFidMapProc) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(FidMapWaiters, OneRequestPerGroupWhicheverLookupsMeet) {
  const PairCase cases[] = {
      {"sync then sync", false, false, false},
      {"sync then async", false, true, false},
      {"async then sync", true, false, false},
      {"async then async", true, true, false},
      {"failed: sync then async", false, true, true},
      {"failed: async then sync", true, false, true},
      {"failed: async then async", true, true, true},
  };
  DataFixture f("fidmap.waiters");
  ASSERT_EQ(f.data().AsyncTwin(), nullptr);  // the map's own lookups stay synchronous
  AsyncDataPath twin(&f.data());
  int index = 0;
  for (const PairCase &c : cases) {
    SCOPED_TRACE(c.name);
    Inode *inode = f.NewFile("w" + std::to_string(index++));
    const std::string bytes = Pattern(kChunk + 1000, 60);
    ASSERT_EQ(f.data().WriteBuffered(inode, 0, bytes.data(), static_cast<uint32_t>(bytes.size())),
              static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(f.data().FlushBuffers(inode, nullptr, true), 0);
    f.data().fidMap().InvalidateFile(inode->primaryFid());
    f.board().Reset();
    Outcome first = c.firstFails ? Outcome::Status(kDenied) : Outcome::Answer();
    first.delay_ms = 400;
    f.board().Script(28, fs::GetFidMapProc, {first});
    auto look = [&](bool async, Lookup *out) {
      if (async) {
        out->result = twin.GetFidForOffsetAndWait(inode, kChunk + 5, false, &out->fid, nullptr,
                                                  &out->hole, nullptr);
      } else {
        out->result = f.data().fidMap().GetFidForOffset(inode, kChunk + 5, false, &out->fid,
                                                        nullptr, &out->hole);
      }
    };
    Lookup a, b;
    std::thread one([&] { look(c.firstAsync, &a); });
    ASSERT_TRUE(ServerGot(f, 1));
    std::thread two([&] { look(c.secondAsync, &b); });
    one.join();
    two.join();
    EXPECT_EQ(a.result, c.firstFails ? kDenied : 0);
    EXPECT_EQ(b.result, 0);
    EXPECT_FALSE(b.hole);
    EXPECT_NE(b.fid.cid(), 0u);
    if (!c.firstFails) {
      EXPECT_EQ(a.fid.SerializeAsString(), b.fid.SerializeAsString());
    }
    EXPECT_EQ(f.board().Count(28, fs::GetFidMapProc), c.firstFails ? 2u : 1u);
    EXPECT_EQ(f.data().CloseInode(inode, true), 0);
  }
}

// A filelet keeps all its data in its own fid, whatever chunk size its
// attributes carry: neither road asks the server for a chunk map.
TEST(FidMapWaiters, AFileletAnswersWithItsOwnFidWithoutAsking) {
  DataFixture f("fidmap.filelet");
  AsyncDataPath twin(&f.data());
  Inode *inode = f.NewFile("filelet");
  FileAttr attr = inode->CachedAttr();
  attr.type = fs::FTFilelet;
  inode->SetCachedAttr(attr, true);
  f.board().Reset();
  fs::FidMsg primary;
  ToFidMsg(inode->primaryFid(), &primary);
  for (const uint64_t offset : {uint64_t{0}, uint64_t{70000}, 3 * kChunk + 5}) {
    SCOPED_TRACE(offset);
    Lookup sync, async;
    sync.result = f.data().fidMap().GetFidForOffset(inode, offset, false, &sync.fid, nullptr,
                                                    &sync.hole);
    async.result = twin.GetFidForOffsetAndWait(inode, offset, true, &async.fid, nullptr,
                                               &async.hole, nullptr);
    for (const Lookup *l : {&sync, &async}) {
      EXPECT_EQ(l->result, 0);
      EXPECT_FALSE(l->hole);
      EXPECT_EQ(l->fid.SerializeAsString(), primary.SerializeAsString());
    }
  }
  EXPECT_EQ(f.board().Count(28, fs::GetFidMapProc), 0u);
  EXPECT_EQ(f.board().Count(28, fs::AllocateFidProc), 0u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
