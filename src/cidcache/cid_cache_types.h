// The cache's own records: entries, server rows, waiters, volume names and
// snapshot-map nodes. Included only by the cache's sources.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>

#include "cidcache/cid_cache.h"

namespace tesk {

// A thread waiting for an entry (or a volume name) being filled: linked
// once, unlinked by the waker, so a spurious wake-up never links it again.
struct CidCache::Waiter {
  std::condition_variable cv;
  bool linked = false;
  Waiter *next = nullptr;
};

// Detaches a waiter stack and wakes each waiter.
inline void WakeWaiterStack(CidCache::Waiter **head);

struct CidCache::Entry {
  static constexpr uint8_t kValid = 0x01;
  static constexpr uint8_t kInLru = 0x02;
  static constexpr uint8_t kEnodev = 0x04;  // kept whatever happens (SetNoDelete)
  static constexpr uint8_t kIsSnapshot = 0x08;
  static constexpr uint8_t kIsMirror = 0x10;
  static constexpr uint8_t kHasFailTimes = 0x20;
  static constexpr uint8_t kOnMasterFailover = 0x40;

  uint32_t cid_ = 0;
  uint16_t serverIdx_[10] = {};
  int64_t failTime_[8] = {};
  uint16_t masterIdx_ = 0;
  uint8_t numServers_ = 0;
  uint8_t flags_ = 0;
  uint32_t fillTime_ = 0;
  int64_t volId_ = 0;
  Entry *lruPrev_ = nullptr;
  Entry *lruNext_ = nullptr;
  Entry *hashNext_ = nullptr;
  Waiter *waiters_ = nullptr;
  std::string srcCluster_;

  bool has(uint8_t flag) const { return (flags_ & flag) != 0; }
};

struct CidCache::ServerRow {
  std::string hostName_;
  uint64_t serverId_ = 0;
  RpcBinding *rpcBinding_[kMaxServerBindings] = {};
  uint64_t deadTime_ = 0;
  int32_t numBindings_ = 0;
  uint32_t rrCounter_ = 0;
  uint32_t valid_ = 1;
  // The tiering gateway this server's record names: set once, by the first
  // container information that carries it.
  fs::GatewayInfo gwInfo_;
  RpcBinding *gwBinding_[kMaxGatewayBindings] = {};
  int32_t numGwBindings_ = 0;
};

struct CidCache::VolumeNameEntry {
  std::string name;
  bool hasSrc = false;
  std::string src;
  uint32_t cid = 0;  // 0: its lookup is in flight
  int64_t time = 0;
  VolumeNameEntry *next = nullptr;
  Waiter *waiters = nullptr;
  // Dropped from the table while its lookup was in flight: the lookup's
  // thread frees it and keeps no answer.
  bool detached = false;
};

struct CidCache::SnapNode {
  uint32_t snapCid = 0;
  uint32_t rwCid = 0;
  SnapNode *next = nullptr;
};

inline void WakeWaiterStack(CidCache::Waiter **head) {
  CidCache::Waiter *waiter = *head;
  *head = nullptr;
  while (waiter) {
    CidCache::Waiter *next = waiter->next;
    waiter->linked = false;
    waiter->next = nullptr;
    waiter->cv.notify_one();
    waiter = next;
  }
}

// Waits (lock held) on a stack until a waker unlinks this thread's node.
inline void WaitOnWaiterStack(CidCache::Waiter **head, std::unique_lock<std::mutex> *lock) {
  CidCache::Waiter waiter;
  waiter.linked = true;
  waiter.next = *head;
  *head = &waiter;
  while (waiter.linked) waiter.cv.wait(*lock);
}

}  // namespace tesk
