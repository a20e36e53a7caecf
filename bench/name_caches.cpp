// Warm lookups in a client's name caches from 1 and 8 threads: a 5-component
// path through the dirent cache, a full path in the path cache and an inode
// table hit, each beside a baseline of std::unordered_map behind one mutex
// doing the same number of look-ups.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "fs/cache/dirent_cache.h"
#include "fs/cache/path_caches.h"
#include "fs/inode/inode_table.h"

namespace {

using tesk::PlainFid;

// Measures look-ups in caches that function-local statics build once, so that threads and later
// runs in the process share them and they are never freed. The walk cases go from a parent fid and
// a component name to a child fid, five times over, while the path cases resolve the same file
// with one key. Entries put in the dirent and path caches are renewed by thread 0 alone, inside
// the timed loop. The inode case opens and releases one fid per thread.
const PlainFid kRoot{1, 16, 2};
const char *const kPath = "data/projects/alpha/reports/summary.txt";
// These are the parts of kPath in order; the two must change together, as must the loops that
// count to 5.
const char *const kComponents[] = {"data", "projects", "alpha", "reports", "summary.txt"};
const uint32_t kUid = 1000;

tesk::LookupCache &Dirents() {
  static tesk::LookupCache *cache = [] {
    auto *c = new tesk::LookupCache;
    c->Init(4096);
    PlainFid parent = kRoot;
    for (uint32_t i = 0; i < 5; ++i) {
      // Each child becomes the next parent, so the cinums run from 100 for "data" to 104 for
      // "summary.txt".
      PlainFid child{1, 100 + i, 1};
      c->Insert(parent, kComponents[i], child, tesk::DirentKind::kPlain, false, &kUid);
      parent = child;
    }
    return c;
  }();
  return *cache;
}

// The entries live 5 seconds on the system clock; the benchmark refreshes
// them now and then so that every look-up is a hit.
void Refresh(int64_t i) {
  // Counts calls, not seconds: entries are renewed at i = 0, 100000, 200000 and so on, which is
  // enough while that many walks take thread 0 less than their lifetime.
  if (i % 100000 != 0) return;
  PlainFid parent = kRoot;
  for (uint32_t c = 0; c < 5; ++c) {
    PlainFid child{1, 100 + c, 1};
    Dirents().Insert(parent, kComponents[c], child, tesk::DirentKind::kPlain, false, &kUid);
    parent = child;
  }
}

// Leaves cid and uniq out of the hash; keys that differ only there collide, and FidEq tells them
// apart.
struct FidHash {
  size_t operator()(const std::pair<PlainFid, std::string> &k) const {
    return std::hash<std::string>()(k.second) ^ (k.first.cinum * 31u);
  }
};
struct FidEq {
  bool operator()(const std::pair<PlainFid, std::string> &a,
                  const std::pair<PlainFid, std::string> &b) const {
    return a.first == b.first && a.second == b.second;
  }
};

void BM_DirentWalk5(benchmark::State &state) {
  tesk::LookupCache &cache = Dirents();
  int64_t i = 0;
  for (auto _ : state) {
    if (state.thread_index() == 0) Refresh(i++);
    PlainFid out;
    std::string_view rest;
    int links;
    benchmark::DoNotOptimize(cache.Lookup(kRoot, kPath, &out, &rest, &links, &kUid));
  }
}
BENCHMARK(BM_DirentWalk5)->Threads(1)->Threads(8)->UseRealTime();

void BM_BaselineMapWalk5(benchmark::State &state) {
  static std::mutex mutex;
  static auto *map = [] {
    auto *m = new std::unordered_map<std::pair<PlainFid, std::string>, PlainFid, FidHash, FidEq>;
    PlainFid parent = kRoot;
    for (uint32_t i = 0; i < 5; ++i) {
      PlainFid child{1, 100 + i, 1};
      (*m)[{parent, kComponents[i]}] = child;
      parent = child;
    }
    return m;
  }();
  for (auto _ : state) {
    // One lock covers all five finds, so whole walks from different threads run one after another.
    std::lock_guard<std::mutex> lock(mutex);
    PlainFid current = kRoot;
    // The result of find is used unchecked because the initializer stored all five links.
    for (const char *c : kComponents) current = map->find({current, c})->second;
    benchmark::DoNotOptimize(current);
  }
}
BENCHMARK(BM_BaselineMapWalk5)->Threads(1)->Threads(8)->UseRealTime();

void BM_PathCacheHit(benchmark::State &state) {
  static tesk::FidCache *cache = [] {
    auto *c = new tesk::FidCache;
    c->Init(nullptr, false);
    return c;
  }();
  const std::string path = std::string("/") + kPath;
  int64_t i = 0;
  for (auto _ : state) {
    // The test on the thread index comes first, so i advances in thread 0 only, and its first
    // iteration inserts.
    if (state.thread_index() == 0 && i++ % 100000 == 0)
      cache->Insert(path, PlainFid{1, 104, 1}, &kUid);
    PlainFid fid;
    benchmark::DoNotOptimize(cache->Lookup(path, &fid, &kUid));
  }
}
BENCHMARK(BM_PathCacheHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_BaselineMapPathHit(benchmark::State &state) {
  static std::mutex mutex;
  static auto *map = new std::unordered_map<std::string, PlainFid>{
      {std::string("/") + kPath, PlainFid{1, 104, 1}}};
  const std::string path = std::string("/") + kPath;
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    benchmark::DoNotOptimize(map->find(path)->second);
  }
}
BENCHMARK(BM_BaselineMapPathHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_InodeTableOpenRelease(benchmark::State &state) {
  static tesk::InodeTable *table = new tesk::InodeTable;
  tesk::FileAttr attr;
  attr.type = 1;
  // With 8 threads the cinums are 1000 to 1007: threads contend for the table but not for one
  // inode.
  const PlainFid fid{1, 1000 + static_cast<uint32_t>(state.thread_index()), 1};
  for (auto _ : state) {
    tesk::Inode *inode =
        table->CreateOrUpdate(fid, &attr, nullptr, true, false, false, nullptr, false);
    table->Release(inode);
  }
}
BENCHMARK(BM_InodeTableOpenRelease)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
