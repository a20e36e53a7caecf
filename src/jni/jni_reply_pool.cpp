#include "jni/jni_reply_pool.h"

namespace tesk {
namespace jni {

JniReplyWA *JniReplyPool::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  JniReplyWA *entry = free_;
  if (entry) {
    free_ = entry->freeNext;
    --free_count_;
  } else {
    lock.unlock();
    entry = new JniReplyWA;
    lock.lock();
    ++allocated_;
  }
  *entry = JniReplyWA{};
  entry->prev = tail_;
  if (tail_) tail_->next = entry; else head_ = entry;
  tail_ = entry;
  return entry;
}

void JniReplyPool::Give(JniReplyWA *entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (entry->prev) entry->prev->next = entry->next; else head_ = entry->next;
  if (entry->next) entry->next->prev = entry->prev; else tail_ = entry->prev;
  entry->next = entry->prev = nullptr;
  entry->freeNext = free_;
  free_ = entry;
  ++free_count_;
}

uint64_t JniReplyPool::Shrink() {
  JniReplyWA *taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken = free_;
    allocated_ -= free_count_;
    free_ = nullptr;
    free_count_ = 0;
  }
  uint64_t freed = 0;
  while (taken) {
    JniReplyWA *next = taken->freeNext;
    delete taken;
    taken = next;
    ++freed;
  }
  return freed;
}

void JniReplyPool::Figures(uint64_t *in_use, uint64_t *free) {
  std::lock_guard<std::mutex> lock(mutex_);
  *in_use = static_cast<uint64_t>(allocated_ - free_count_);
  *free = static_cast<uint64_t>(free_count_);
}

JniReplyPool &ReplyPool() {
  static JniReplyPool *pool = new JniReplyPool;  // kept for the life of the process
  return *pool;
}

}  // namespace jni
}  // namespace tesk
