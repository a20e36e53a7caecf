// The order in which containers were answered without the cache lock. Each
// lock-free hit appends its entry; the cache lock's holder moves the logged
// entries to the most recently used end, in order, before it moves or takes
// any entry itself, so that the pool is reused in least-recently-used order
// whichever path answered.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace tesk {

class CidHitLog {
 public:
  explicit CidHitLog(uint32_t slots);

  // Any thread. False when the log is full: the hit then takes the locked
  // path, which empties the log first.
  bool Append(int32_t entry, uint32_t cid);

  // One drainer at a time (the cache lock's holder): apply(entry, cid) for
  // every hit appended so far, oldest first.
  template <class Apply>
  void Drain(Apply apply) {
    uint64_t head = head_.load(std::memory_order_relaxed);
    const uint64_t end = tail_.load(std::memory_order_acquire);
    for (; head != end; ++head) {
      std::atomic<uint64_t> &slot = slots_[head % count_];
      uint64_t word;
      // A hit that took its place may not have written it yet.
      while ((word = slot.load(std::memory_order_acquire)) == 0) std::this_thread::yield();
      slot.store(0, std::memory_order_relaxed);
      head_.store(head + 1, std::memory_order_release);
      apply(static_cast<int32_t>(word >> 32) - 1, static_cast<uint32_t>(word));
    }
  }

 private:
  const uint32_t count_;
  std::unique_ptr<std::atomic<uint64_t>[]> slots_;  // (entry + 1) << 32 | cid; 0 = empty
  alignas(64) std::atomic<uint64_t> tail_{0};
  alignas(64) std::atomic<uint64_t> head_{0};
};

}  // namespace tesk
