// src/tier/tokens: the access tokens of tiered files: the per-cluster
// token record (tiered_token.h), a file's token cache (this header) and
// its offline backend containers (offline_cid_cache.h). Uses: cidcache,
// platform (clock, trace). Used by tier/road and tier/readahead.
//
// The tiered access tokens of one open file: cluster access descriptors
// of 64 clusters each, by (chunk index, first cluster, user), fetched by
// one thread while the others wanting the same group wait for it, kept
// for at most ten minutes and while their tokens are unexpired, in 521
// hash chains recycled lazily through a free list. The file's offline
// backend containers live beside them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "braskgateway.pb.h"
#include "tier/tokens/offline_cid_cache.h"
#include "tier/tokens/tiered_token.h"

namespace tesk {

// Builds the descriptor of clusters [first, first + count) of chunk `fid`:
// 0 or an error number (116: ask again).
using ClusterAccessFetcher = std::function<int(
    const fs::FidMsg &fid, uint32_t first, uint32_t count,
    fs::braskgateway::ClusterAccessInfo *out)>;

class StripeletTokenCache {
 public:
  static constexpr uint32_t kBuckets = 521;
  static constexpr uint32_t kGroupClusters = 64;
  static constexpr uint64_t kMaxAgeSeconds = 600;
  static constexpr int kStaleTries = 3;

  enum State : int32_t { kValid = 0, kFetching = 1, kInvalid = 2 };

  explicit StripeletTokenCache(ClusterAccessFetcher fetcher);
  ~StripeletTokenCache();
  StripeletTokenCache(const StripeletTokenCache &) = delete;
  StripeletTokenCache &operator=(const StripeletTokenCache &) = delete;

  // Fills `param` for cluster `clusterIdx` of chunk `chunkIdx` (`fid`) as
  // user `uid` sees it: 0, or the fetch's error (param untouched).
  int GetStripeletToken(const fs::FidMsg &fid, uint32_t chunkIdx, uint32_t clusterIdx,
                        TieredTokenParam *param, uint32_t uid);
  // Drops the usable descriptor that covers the cluster, unless it is
  // being fetched.
  void InvalidateStripeletToken(const fs::FidMsg &fid, uint32_t chunkIdx, uint32_t clusterIdx,
                                uint32_t uid);
  // Frees every descriptor and forgets the offline containers.
  void Clear();
  OfflineCidCache &offline() { return offline_; }

  // Descriptor to token record.
  static void FillEntryFromAccessInfo(uint32_t clusterIdx, TieredTokenParam *param,
                                      const fs::braskgateway::ClusterAccessInfo &info);
  static void FillTokenFromVcdInfo(const fs::braskgateway::ClusterAccessInfo &info,
                                   const fs::braskgateway::VcdLocationInfo &location,
                                   TieredTokenParam *param);
  static uint32_t BucketOf(uint32_t chunkIdx, uint32_t baseClusterIdx, uint32_t uid) {
    return (chunkIdx + baseClusterIdx + uid) % kBuckets;
  }

 private:
  struct Entry {
    Entry *next = nullptr;
    std::condition_variable wait;
    int32_t state = kInvalid;
    int32_t waiters = 0;
    uint32_t chunkIdx = ~0u;
    uint32_t baseClusterIdx = ~0u;
    uint32_t uid = 0;
    fs::braskgateway::ClusterAccessInfo info;
    uint64_t fillTime = 0;  // seconds; 0: never filled
  };
  static void InitEntry(Entry *entry);
  static void ResetEntry(Entry *entry);
  Entry *FindEntry(uint32_t chunkIdx, uint32_t baseClusterIdx, uint32_t uid);
  static bool IsEntryUsable(const Entry &entry, uint32_t now);

  ClusterAccessFetcher fetcher_;
  Entry *buckets_[kBuckets] = {};
  Entry *free_ = nullptr;
  std::mutex lock_;
  OfflineCidCache offline_;
};

}  // namespace tesk
