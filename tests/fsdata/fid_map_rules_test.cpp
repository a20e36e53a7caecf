// Which offsets the file-id map looks up and when it asks the file server
// again: a file without a chunk size keeps all its data in chunk 0, a chunk
// the map does not know is asked for on every lookup (another client may
// have written it), and a write to a stale group adds its chunk to what the
// group knew.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "data_fixture.h"
#include "fileserver.pb.h"
#include "fs/data/fid_map.h"
#include "platform/clock.h"

namespace tesk {
namespace testing_data {
namespace {

fs::FidMsg ChunkFid(uint32_t n) {
  fs::FidMsg fid;
  fid.set_cid(3000 + n);
  fid.set_cinum(16 + n);
  fid.set_uniq(7);
  return fid;
}

// An inode outside any inode table, with the layout given.
struct LooseFile {
  Inode *bucket = nullptr;
  std::unique_ptr<Inode> inode;
  LooseFile(int32_t type, uint64_t chunkSize, bool dataInPrimaryFid) {
    inode = std::make_unique<Inode>(nullptr, PlainFid{2049, 300, 9}, &bucket);
    FileAttr attr;
    attr.type = type;
    attr.chunkSize = chunkSize;
    attr.dataInPrimaryFid = dataInPrimaryFid;
    attr.fileSize = 1ULL << 41;
    inode->SetCachedAttr(attr, true);
  }
};

// A map whose server knows chunks [0, known) of the file and counts the
// requests it gets.
struct CountingMap {
  uint32_t known = 1;
  uint64_t failing = ~0ULL;  // a fetch from this chunk index fails
  std::vector<uint64_t> fetched;  // first chunk index of each fetch
  int allocations = 0;
  FidMap map{[this](Inode *, uint64_t first, int32_t, fs::FidMsg *fids, uint64_t *mask,
                    bool *eof) {
               fetched.push_back(first);
               if (first == failing) return 5;
               *mask = 0;
               for (uint64_t p = 0; p < kFidMapGroupChunks && first + p < known; ++p) {
                 fids[p] = ChunkFid(static_cast<uint32_t>(first + p));
                 *mask |= 1ULL << p;
               }
               *eof = true;
               return 0;
             },
             [this](Inode *, uint64_t index, fs::FidMsg *out) {
               ++allocations;
               *out = ChunkFid(static_cast<uint32_t>(index));
               return 0;
             }};
};

TEST(FidMapRules, WhichOffsetsAreLookedUp) {
  struct Case {
    const char *name;
    int32_t type;
    uint64_t chunkSize;
    bool dataInPrimaryFid;
    bool primary;  // answered with the file's own fid, the map untouched
  } cases[] = {
      {"no chunk size: all of it is chunk 0", fs::FTRegular, 0, false, false},
      {"no chunk size, data in the primary fid", fs::FTRegular, 0, true, true},
      {"a filelet", fs::FTFilelet, 1 << 20, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LooseFile file(c.type, c.chunkSize, c.dataInPrimaryFid);
    CountingMap counting;
    for (const uint64_t offset : {uint64_t{0}, uint64_t{70000}, uint64_t{1} << 40}) {
      SCOPED_TRACE(offset);
      fs::FidMsg out;
      bool hole = true;
      ASSERT_EQ(counting.map.GetFidForOffset(file.inode.get(), offset, false, &out, nullptr, &hole),
                0);
      EXPECT_FALSE(hole);
      if (c.primary) {
        EXPECT_EQ(out.cid(), 2049u);
        EXPECT_EQ(out.cinum(), 300u);
      } else {
        EXPECT_EQ(out.SerializeAsString(), ChunkFid(0).SerializeAsString());
      }
    }
    EXPECT_EQ(counting.fetched, c.primary ? std::vector<uint64_t>{} : std::vector<uint64_t>{0});
    // Without a chunk size nothing is forgotten by offset.
    counting.map.ClearEntryForOffset(file.inode.get(), 70000);
    fs::FidMsg again;
    bool hole = false;
    ASSERT_EQ(counting.map.GetFidForOffset(file.inode.get(), 70000, false, &again, nullptr, &hole),
              0);
    EXPECT_EQ(counting.fetched.size(), c.primary ? 0u : 1u);
  }
}

TEST(FidMapRules, AWriteToAStaleGroupKeepsWhatTheGroupKnew) {
  ManualClock clock;
  ScopedClockOverride override(clock);
  LooseFile file(fs::FTRegular, 1 << 20, false);
  CountingMap counting;
  counting.known = 3;
  fs::FidMsg out;
  bool hole = false;
  Inode *inode = file.inode.get();
  ASSERT_EQ(counting.map.GetFidForOffset(inode, 5, false, &out, nullptr, &hole), 0);
  ASSERT_EQ(counting.fetched.size(), 1u);
  clock.Advance(61'000'000'000);
  // The write allocates its chunk and the group is fresh again with the
  // chunks it knew.
  ASSERT_EQ(counting.map.GetFidForOffset(inode, (5 << 20) + 1, true, &out, nullptr, nullptr), 0);
  EXPECT_EQ(counting.allocations, 1);
  EXPECT_EQ(out.SerializeAsString(), ChunkFid(5).SerializeAsString());
  ASSERT_EQ(counting.map.GetFidForOffset(inode, (2 << 20) + 9, false, &out, nullptr, &hole), 0);
  EXPECT_FALSE(hole);
  EXPECT_EQ(out.SerializeAsString(), ChunkFid(2).SerializeAsString());
  EXPECT_EQ(counting.fetched.size(), 1u);
}

// Another writer adds a chunk past what this client's map knew: the next
// lookup asks the server instead of answering a hole from the map.
TEST(FidMapRules, AChunkAnotherWriterAddedIsFoundAtOnce) {
  DataFixture f("fidmap.grown");
  Inode *inode = f.NewFile("grown");
  WriteAll(f.data(), inode, Pattern(1000, 3));
  f.data().fidMap().InvalidateFile(inode->primaryFid());
  f.board().Reset();
  fs::FidMsg fid;
  bool hole = false, eof = false;
  ASSERT_EQ(f.data().fidMap().GetFidForOffset(inode, kChunk + 5, false, &fid, nullptr, &hole,
                                              &eof),
            0);
  EXPECT_TRUE(hole);
  EXPECT_TRUE(eof);
  EXPECT_EQ(f.board().Count(28, fs::GetFidMapProc), 1u);

  testcluster::SimFid added;
  ASSERT_EQ(f.store().Allocate(f.SimFidOf(inode), 1, &added), 0);
  f.store().Write(f.SimFidOf(inode), kChunk, Pattern(2000, 4));
  testcluster::SimFileData stored;
  ASSERT_TRUE(f.store().Get(f.SimFidOf(inode), &stored));
  ASSERT_EQ(stored.chunks.count(1), 1u);
  ASSERT_EQ(f.data().fidMap().GetFidForOffset(inode, kChunk + 5, false, &fid, nullptr, &hole,
                                              &eof),
            0);
  EXPECT_FALSE(hole);
  EXPECT_FALSE(eof);
  EXPECT_EQ(fid.cid(), stored.chunks.at(1).cid);
  EXPECT_EQ(fid.cinum(), stored.chunks.at(1).cinum);
  EXPECT_EQ(f.board().Count(28, fs::GetFidMapProc), 2u);
  EXPECT_EQ(f.data().CloseInode(inode, true), 0);
}

// Past 16385 groups the least recently used entry is taken for the next
// group; an entry whose fetch failed is found by nobody and is taken first.
TEST(FidMapRules, PastTheLimitTheLeastRecentlyUsedEntryIsTaken) {
  LooseFile file(fs::FTRegular, 1, false);  // chunk index = offset
  Inode *inode = file.inode.get();
  const uint64_t limit = static_cast<uint64_t>(FidMap::kMaxEntries);
  CountingMap counting;
  counting.known = 1u << 30;
  // 0 with a fetch sent, 1 answered from the map, or the error.
  auto lookup = [&](uint64_t group) {
    const size_t before = counting.fetched.size();
    fs::FidMsg out;
    bool hole = false;
    const int error = counting.map.GetFidForOffset(inode, group * kFidMapGroupChunks, false,
                                                   &out, nullptr, &hole);
    if (error != 0) return error;
    EXPECT_EQ(out.SerializeAsString(),
              ChunkFid(static_cast<uint32_t>(group * kFidMapGroupChunks)).SerializeAsString());
    return counting.fetched.size() == before ? 1 : 0;
  };
  for (uint64_t group = 0; group < limit; ++group) ASSERT_EQ(lookup(group), 0) << group;
  EXPECT_EQ(counting.map.count(), FidMap::kMaxEntries);

  struct Step {
    const char *what;
    uint64_t group;
    int result;
  } steps[] = {
      {"a hit makes group 0 the newest", 0, 1},
      {"a new group takes group 1's entry", limit, 0},
      {"group 0 stayed", 0, 1},
      {"group 1 is asked for again, taking group 2's entry", 1, 0},
      {"a failed fetch leaves no entry, taking group 3's", limit + 1, 5},
      {"the failed entry is taken first", limit + 2, 0},
      {"so group 4 stayed", 4, 1},
      {"group 3 is asked for again", 3, 0},
      {"the failed group is asked for again", limit + 1, 5},
  };
  counting.failing = (limit + 1) * kFidMapGroupChunks;
  for (const Step &step : steps) EXPECT_EQ(lookup(step.group), step.result) << step.what;
  EXPECT_EQ(counting.map.count(), FidMap::kMaxEntries) << "entries are never added past the limit";
}

}  // namespace
}  // namespace testing_data
}  // namespace tesk
