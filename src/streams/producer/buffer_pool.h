// streams/producer: the stream producer: its buffer pool (buffer_pool.h),
// and, as they come, its records, batches, send and flush buffers, topic
// entries and threads. Uses streams, table and platform; nothing below it
// includes its headers.
//
// The byte budget of one producer: every record claims its bytes before it
// enters a send buffer and the claim travels with it into its batch, which
// gives it back once written. A full pool makes senders wait in arrival
// order, or refuses them at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include "platform/error_numbers.h"

namespace tesk {

class BufferPool;

// Bytes claimed from a pool; empty: no pool and 0 bytes.
struct PoolClaim {
  BufferPool *pool = nullptr;
  uint64_t bytes = 0;
};

// Told when the pool's used bytes leave zero and return to it (this arms
// and disarms the producer's time-based flusher). Called with the pool's
// mutex held.
class PoolUsageListener {
 public:
  virtual ~PoolUsageListener() = default;
  virtual void MemInUse() = 0;
  virtual void MemFree() = 0;
};

class BufferPool {
 public:
  static constexpr uint64_t kMinPoolSize = 10240;
  static constexpr int kNoRoom = kNoMemory;

  BufferPool();
  BufferPool(const BufferPool &) = delete;
  BufferPool &operator=(const BufferPool &) = delete;

  // Once, before the first claim: the pool size (at least kMinPoolSize),
  // the force-flush threshold (70%) and the largest single claim.
  void SetMaxPoolSz(uint64_t bytes);
  void SetProducer(PoolUsageListener *producer);

  // 0 with `*claim` holding the granted bytes (a request above the largest
  // single claim is cut down to it), or kNoRoom when the pool is full (or
  // others wait) and `block` is false. Blocked claims are granted in
  // arrival order.
  int Claim(uint64_t bytes, PoolClaim *claim, bool block);
  // Without waiting, cutting or regard to queued waiters: false when the
  // bytes do not fit. `lockHeld`: the caller holds the pool's mutex (taken
  // otherwise around the producer's notice of the first bytes in use).
  bool TryClaim(uint64_t bytes, PoolClaim *claim, bool lockHeld);
  // Gives the claim's bytes back (an empty claim does nothing) and grants
  // queued waiters from the head while they fit; the claim ends empty.
  static void ReleaseBatchClaim(PoolClaim *claim);
  // Moves a record's bytes into its batch's claim; the bytes moved.
  static uint64_t TransferRecordClaimToBatch(PoolClaim *from, PoolClaim *to);

  uint64_t maxSz() const { return maxSz_; }
  uint64_t maxGrantSz() const { return maxGrantSz_; }
  uint64_t forceFlushThreshSz() const { return forceFlushThreshSz_; }
  uint64_t used() const { return used_.load(); }
  size_t QueuedWaiters();

 private:
  struct Waiter {
    uint64_t bytes;
    PoolClaim *claim;
    std::condition_variable wake;
    Waiter *next = nullptr;
  };
  // Adds the bytes and fills the claim; the mutex is held when `locked`.
  void Grant(uint64_t bytes, PoolClaim *claim, bool locked);
  void Release(PoolClaim *claim);
  void GrantWaiters();  // with the mutex held

  uint64_t maxSz_ = 0;
  uint64_t maxGrantSz_ = 0;
  uint64_t forceFlushThreshSz_ = 0;
  std::atomic<uint64_t> used_{0};
  std::atomic<Waiter *> head_{nullptr};
  Waiter *tail_ = nullptr;
  PoolUsageListener *producer_ = nullptr;
  std::mutex mutex_;
};

}  // namespace tesk
