// The shared body of the path, volume and fid-path caches: a fixed array of
// hash chains over an LRU list of entries, with a sliding expiry, an item
// limit and a free list of recycled records. Not locked: each cache holds
// its own mutex around every call.
//
// Entry must have the members lruNext, lruPrev, lastUse and bucket; a
// released entry keeps its heap strings so that reuse can recycle them.
#pragma once

#include <cstdint>
#include <vector>

namespace tesk {

template <typename Entry>
class LruTable {
 public:
  LruTable() = default;
  ~LruTable() { Destroy(); }
  LruTable(const LruTable &) = delete;
  LruTable &operator=(const LruTable &) = delete;

  void Init(uint32_t buckets, int32_t limit, int64_t expirySeconds) {
    buckets_.assign(buckets, nullptr);
    limit_ = limit;
    expirySeconds_ = expirySeconds;
  }

  void Destroy() {
    for (ChainNode *&head : buckets_) {
      while (head != nullptr) {
        ChainNode *next = head->next;
        delete head;
        head = next;
      }
    }
    for (Entry *e = lruHead_; e != nullptr;) {
      Entry *next = e->lruNext;
      delete e;
      e = next;
    }
    while (freeList_ != nullptr) {
      Entry *next = freeList_->lruNext;
      delete freeList_;
      freeList_ = next;
    }
    std::vector<ChainNode *>().swap(buckets_);
    lruHead_ = lruTail_ = nullptr;
    items_ = chainNodes_ = 0;
  }

  bool initialised() const { return !buckets_.empty(); }
  uint32_t bucketCount() const { return static_cast<uint32_t>(buckets_.size()); }
  int32_t items() const { return items_; }
  int32_t limit() const { return limit_; }
  Entry *head() const { return lruHead_; }
  Entry *tail() const { return lruTail_; }

  // The entry in `bucket` for which `match` holds, fresh or not.
  template <typename Match>
  Entry *FindRaw(uint32_t bucket, Match match) const {
    for (ChainNode *n = buckets_[bucket]; n != nullptr; n = n->next) {
      if (match(*n->entry)) return n->entry;
    }
    return nullptr;
  }

  bool IsFresh(const Entry &e, int64_t nowSeconds) const {
    return nowSeconds < e.lastUse + expirySeconds_;
  }

  // A record for a new entry: recycled from the free list or allocated.
  Entry *Acquire() {
    if (freeList_ == nullptr) return new Entry;
    Entry *e = freeList_;
    freeList_ = e->lruNext;
    e->lruNext = nullptr;
    return e;
  }

  // Hashes a filled record into `bucket` and puts it at the LRU head.
  void Link(Entry *e, uint32_t bucket, int64_t nowSeconds) {
    e->bucket = bucket;
    e->lastUse = nowSeconds;
    buckets_[bucket] = new ChainNode{buckets_[bucket], e};
    ++chainNodes_;
    e->lruPrev = nullptr;
    e->lruNext = lruHead_;
    if (lruHead_ != nullptr) lruHead_->lruPrev = e; else lruTail_ = e;
    lruHead_ = e;
    ++items_;
  }

  // Unhashes an entry and keeps its record on the free list.
  void Remove(Entry *e) {
    for (ChainNode **link = &buckets_[e->bucket]; *link != nullptr; link = &(*link)->next) {
      if ((*link)->entry == e) {
        ChainNode *dead = *link;
        *link = dead->next;
        delete dead;
        --chainNodes_;
        break;
      }
    }
    UnlinkLru(e);
    --items_;
    e->lruNext = freeList_;
    freeList_ = e;
  }

  void MoveToHead(Entry *e) {
    if (e == lruHead_) return;
    UnlinkLru(e);
    e->lruNext = lruHead_;
    if (lruHead_ != nullptr) lruHead_->lruPrev = e; else lruTail_ = e;
    lruHead_ = e;
  }

  // True when the cache reached its limit; the caller logs and removes the tail.
  bool Full() const { return items_ >= limit_; }

 private:
  struct ChainNode {
    ChainNode *next;
    Entry *entry;
  };

  void UnlinkLru(Entry *e) {
    if (e->lruPrev != nullptr) e->lruPrev->lruNext = e->lruNext; else lruHead_ = e->lruNext;
    if (e->lruNext != nullptr) e->lruNext->lruPrev = e->lruPrev; else lruTail_ = e->lruPrev;
    e->lruPrev = e->lruNext = nullptr;
  }

  std::vector<ChainNode *> buckets_;
  Entry *lruHead_ = nullptr;
  Entry *lruTail_ = nullptr;
  Entry *freeList_ = nullptr;
  int32_t items_ = 0;
  int32_t chainNodes_ = 0;
  int32_t limit_ = 0;
  int64_t expirySeconds_ = 0;
};

}  // namespace tesk
