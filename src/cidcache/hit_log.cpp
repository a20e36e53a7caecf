#include "cidcache/hit_log.h"

namespace tesk {

CidHitLog::CidHitLog(uint32_t slots) : count_(slots), slots_(new std::atomic<uint64_t>[slots]()) {}

bool CidHitLog::Append(int32_t entry, uint32_t cid) {
  const uint64_t word = (static_cast<uint64_t>(entry) + 1) << 32 | cid;
  uint64_t tail = tail_.load(std::memory_order_acquire);
  // The same entry as the last hit logged, not yet applied: this hit changes
  // no order (nothing moved in between, a move applies the log first).
  if (slots_[(tail - 1) % count_].load(std::memory_order_acquire) == word &&
      tail_.load(std::memory_order_acquire) == tail) {
    return true;
  }
  do {
    if (tail - head_.load(std::memory_order_acquire) >= count_) return false;
  } while (!tail_.compare_exchange_weak(tail, tail + 1, std::memory_order_acq_rel,
                                        std::memory_order_relaxed));
  slots_[tail % count_].store(word, std::memory_order_release);
  return true;
}

}  // namespace tesk
