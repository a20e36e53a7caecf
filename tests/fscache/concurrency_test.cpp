// Many threads on one client's caches and inode table at once. Run under
// ThreadSanitizer to check the locking; the checks here catch lost entries,
// leaked references and broken lists.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fs/cache/client_name_caches.h"
#include "fs/cache/uid_cache.h"
#include "fs/inode/inode_table.h"

namespace tesk {
namespace {

constexpr int kThreads = 8;
const PlainFid kRoot{1, 16, 2};

// Each thread gets its own copy of fn and its number t. All are joined before the return, so fn
// may capture the caller's locals by reference, and checks after the call see a state that no
// longer changes.
template <typename Fn>
void RunThreads(Fn fn) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(fn, t);
  for (std::thread &th : threads) th.join();
}

TEST(CacheConcurrency, NameCachesUnderManyUsers) {
  InodeTable inodes;
  ClientNameCaches caches(kRoot, &inodes, ClientNameCaches::Options{});
  std::atomic<int> wrongUserHits{0};
  RunThreads([&](int t) {
    // A fixed seed per thread repeats its draws on each run; only the interleaving differs.
    std::mt19937 rng(t);
    const uint32_t uid = 1000 + t % 2;  // two users share names
    for (int i = 0; i < 4000; ++i) {
      uint32_t n = rng() % 64;
      std::string name = "f" + std::to_string(n);
      // A fid that encodes the user who resolved it.
      PlainFid fid{uid, n, 1};
      PlainFid out;
      std::string_view rest;
      int links;
      switch (rng() % 8) {
        case 0:
          caches.UpdateDirentCacheIfEnabled(kRoot, name, fid, DirentKind::kPlain, uid);
          break;
        case 1:
          // Threads 0 and 1 are users 1000 and 1001. If thread 1 gets a hit whose cid is 1000, it
          // was served what the other user resolved. The fid is looked at only after a hit.
          if (caches.LookupDirentCache(kRoot, name, &out, &rest, &links, uid) && out.cid != uid) {
            ++wrongUserHits;
          }
          break;
        case 2:
          caches.DeleteDirentCacheEntry(nullptr, name + "/");
          break;
        case 3:
          caches.InsertFidCache("/d/" + name, fid, uid);
          break;
        case 4:
          if (caches.LookupFidCache("/d/" + name, &out, uid) && out.cid != uid) ++wrongUserHits;
          break;
        case 5: {
          std::string_view prefix = "/d/f1";
          caches.fidCache().InvalidatePaths(&prefix, 1);
          break;
        }
        case 6:
          caches.NewFidPath(fid, "/d/" + name, rng() % 2 == 0);
          break;
        case 7:
          caches.direntCache().ScanStaleEntries(256, 0);
          break;
      }
    }
  });
  EXPECT_EQ(wrongUserHits.load(), 0);
  // There are 64 names under one directory, and the bound is 64 although two users store them: a
  // name must not take an entry per user.
  EXPECT_LE(caches.direntCache().liveEntries(), 64 * 1);
  EXPECT_LE(caches.fidCache().items(), 64);
}

TEST(CacheConcurrency, InodeTableReferencesBalance) {
  InodeTable inodes;
  FileAttr file;
  file.type = fs::FTRegular;
  FileAttr table;
  table.type = fs::FTKvstore;
  table.subtype = fs::FSTKvTable;
  RunThreads([&](int t) {
    std::mt19937 rng(100 + t);
    // One element per reference taken. The same inode can appear several times and is released
    // once for each.
    std::vector<Inode *> held;
    for (int i = 0; i < 5000; ++i) {
      PlainFid fid{1, static_cast<uint32_t>(rng() % 200), 1};
      // The type follows from cinum, so all threads agree on it: fid 8 is a table and fid 9 a
      // regular file, whichever thread creates it first. The reference binds to one of the two
      // objects, which is why comparing addresses below tells them apart.
      const FileAttr &attr = fid.cinum % 4 == 0 ? table : file;
      switch (rng() % 6) {
        case 0:
        case 1: {
          Inode *inode = inodes.CreateOrUpdate(fid, &attr, nullptr, true, true, true, nullptr,
                                               &attr == &table);
          ASSERT_NE(inode, nullptr);
          held.push_back(inode);
          break;
        }
        case 2:
          if (!held.empty()) {
            inodes.Release(held.back());
            held.pop_back();
          }
          break;
        // This case and the two after it name a fid without holding a reference, so the inode may
        // be absent or in use by another thread.
        case 3:
          inodes.Invalidate(fid, rng() % 2 == 0);
          break;
        case 4: {
          FileAttr out;
          bool hit;
          inodes.Fill(fid, &out, rng() % 2 == 0, &hit);
          break;
        }
        case 5:
          inodes.NoteSizeChange(fid, rng() % 10000);
          break;
      }
    }
    // Gives back what the random releases left over; without this the counts below could not
    // balance.
    for (Inode *inode : held) inodes.Release(inode);
  });
  InodeTable::Counts c = inodes.counts();
  EXPECT_EQ(c.inLru, c.inodes) << "every inode is back on the LRU list";
}

// The groups are computed from the uid, so a reader can check an answer without shared state: uid
// 7 must give exactly 7 and 8.
class CountingGrix : public UidResolver {
 public:
  int ResolveUser(uint32_t uid, std::vector<uint32_t> *gids, std::string *name,
                  std::string *) override {
    ++calls;
    *gids = {uid, uid + 1};
    *name = "u";
    return 0;
  }
  // Atomic because several threads can miss in the cache and resolve at the same time.
  std::atomic<int> calls{0};
};

TEST(CacheConcurrency, UidCacheServesConsistentGroups) {
  CountingGrix grix;
  UidCache cache(&grix);
  std::atomic<int> wrong{0};
  RunThreads([&](int t) {
    std::vector<uint32_t> gids;
    for (int i = 0; i < 3000; ++i) {
      // 7 and 50 share no factor, so each thread visits all 50 uids every 50 rounds, shifted by
      // its number: round 10 of thread 3 asks for 73 % 50 = 23.
      uint32_t uid = (i * 7 + t) % 50;
      cache.GetUserInfo(uid, &gids, nullptr, nullptr);
      // gids is reused between calls, so an answer must replace the old groups and not add to
      // them.
      if (gids != std::vector<uint32_t>{uid, uid + 1}) ++wrong;
      // Each thread clears three times, at rounds 999, 1999 and 2999, while others may be in the
      // middle of a lookup.
      if (i % 1000 == 999) cache.Clear();
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tesk
