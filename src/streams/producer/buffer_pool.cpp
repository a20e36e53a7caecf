/*
 * Keeps the bytes in use in one atomic total, so a claim that fits while nobody queues is granted
 * without queueing. Other claimants line up under the mutex in a linked list of waiters, and each
 * release lowers the total and hands the room to the head of that list. The listener hears of each
 * step from zero and back to it.
 */
#include "streams/producer/buffer_pool.h"

#include "platform/trace.h"

namespace tesk {

namespace {

constexpr double kForceFlushShare = 0.7;
constexpr uint64_t kGrantMargin = 1000;

}  // namespace

BufferPool::BufferPool() { TESK_TRACE(StreamsProducer, Debug, "BufferPool: initialized"); }

void BufferPool::SetMaxPoolSz(uint64_t bytes) {
  // For 100000 bytes the flush threshold is 70000 and the largest grant 100000 - 70000 - 1000 =
  // 29000. The minimum size keeps this unsigned subtraction from wrapping.
  maxSz_ = bytes < kMinPoolSize ? kMinPoolSize : bytes;
  forceFlushThreshSz_ = static_cast<uint64_t>(static_cast<double>(maxSz_) * kForceFlushShare);
  maxGrantSz_ = maxSz_ - forceFlushThreshSz_ - kGrantMargin;
  TESK_TRACE(StreamsProducer, Debug,
             "SetMaxPoolSz: bufferpool maxSz %lu forceFlushThreshSz %lu maxGrantSz %lu",
             static_cast<unsigned long>(maxSz_), static_cast<unsigned long>(forceFlushThreshSz_),
             static_cast<unsigned long>(maxGrantSz_));
}

void BufferPool::SetProducer(PoolUsageListener *producer) {
  producer_ = producer;
  TESK_TRACE(StreamsProducer, Debug, "SetProducer: %lu",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(producer)));
}

void BufferPool::Grant(uint64_t bytes, PoolClaim *claim, bool locked) {
  if (used_.fetch_add(bytes) == 0 && producer_ != nullptr) {
    if (locked) {
      producer_->MemInUse();
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      producer_->MemInUse();
    }
  }
  claim->pool = this;
  claim->bytes = bytes;
}

int BufferPool::Claim(uint64_t bytes, PoolClaim *claim, bool block) {
  if (bytes > maxGrantSz_) bytes = maxGrantSz_;
  if (head_.load() == nullptr && used_.load() + bytes <= maxSz_) {
    Grant(bytes, claim, false);
    return 0;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Looked at again because a release may have made room, or emptied the queue, before the mutex
  // was taken.
  if (head_.load() == nullptr && used_.load() + bytes <= maxSz_) {
    Grant(bytes, claim, true);
    return 0;
  }
  if (!block) return kNoRoom;
  // The waiter lives on this stack frame, which stays until the grant. A pool set in the claim is
  // the sign of that grant, so it is cleared before waiting.
  Waiter waiter{bytes, claim, {}, nullptr};
  claim->pool = nullptr;
  claim->bytes = 0;
  if (tail_ == nullptr) {
    head_.store(&waiter);
  } else {
    tail_->next = &waiter;
  }
  tail_ = &waiter;
  waiter.wake.wait(lock, [&] { return claim->pool != nullptr; });
  return 0;
}

bool BufferPool::TryClaim(uint64_t bytes, PoolClaim *claim, bool lockHeld) {
  if (used_.load() + bytes > maxSz_) return false;
  Grant(bytes, claim, lockHeld);
  return true;
}

void BufferPool::GrantWaiters() {
  // Stops at the first waiter that does not fit, even if a smaller one behind it would.
  for (Waiter *w = head_.load(); w != nullptr && used_.load() + w->bytes <= maxSz_;
       w = head_.load()) {
    Grant(w->bytes, w->claim, true);
    head_.store(w->next);
    if (w->next == nullptr) tail_ = nullptr;
    w->wake.notify_one();
  }
}

void BufferPool::Release(PoolClaim *claim) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The old total equal to this claim means zero is reached. MemFree comes before the grants,
  // which may call MemInUse again.
  if (used_.fetch_sub(claim->bytes) == claim->bytes && producer_ != nullptr) producer_->MemFree();
  GrantWaiters();
}

void BufferPool::ReleaseBatchClaim(PoolClaim *claim) {
  TESK_TRACE(StreamsProducer, Debug, "ReleaseBatchClaim: size %lu",
             static_cast<unsigned long>(claim->bytes));
  if (claim->pool != nullptr && claim->bytes > 0) claim->pool->Release(claim);
  claim->pool = nullptr;
  claim->bytes = 0;
}

uint64_t BufferPool::TransferRecordClaimToBatch(PoolClaim *from, PoolClaim *to) {
  if (to->pool == nullptr) to->pool = from->pool;
  TESK_TRACE(StreamsProducer, Debug, "TransferRecordClaimToBatch: transfering %lu to batch %lu",
             static_cast<unsigned long>(from->bytes), static_cast<unsigned long>(to->bytes));
  const uint64_t moved = from->bytes;
  // The pool's total stays as it is; only the holder changes.
  to->bytes += moved;
  from->pool = nullptr;
  from->bytes = 0;
  return moved;
}

size_t BufferPool::QueuedWaiters() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (Waiter *w = head_.load(); w != nullptr; w = w->next) ++n;
  return n;
}

}  // namespace tesk
