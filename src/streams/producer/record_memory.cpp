#include "streams/producer/record_memory.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace tesk {
namespace record_memory {

namespace {

// Blocks another thread gives back travel in bags of this many, so that
// handing back costs one atomic push per bag and the owner counts what
// it takes back by bags. A thread fills bags for this many caches at once
// (records of several makers come back mixed).
constexpr long kBagBlocks = 64;
constexpr int kBags = 4;

struct Cache;

// A block's header: the cache it goes back to (null: the general
// allocator's) and its link while free. The first block of a bag knows
// the bag's last block and its count.
struct alignas(alignof(std::max_align_t)) Header {
  Cache *owner = nullptr;
  Header *next = nullptr;
  Header *bagTail = nullptr;
  long bagCount = 0;
};

Header *HeaderOf(void *block) { return static_cast<Header *>(block) - 1; }
void *BlockOf(Header *header) { return header + 1; }

Header *NewBlock(Cache *owner, size_t size) {
  void *memory = ::operator new(sizeof(Header) + size, std::nothrow);
  return memory == nullptr ? nullptr : new (memory) Header{owner, nullptr, nullptr, 0};
}
void DeleteBlock(Header *header) { ::operator delete(header); }
void DeleteChain(Header *header) {
  while (header != nullptr) {
    Header *next = header->next;
    DeleteBlock(header);
    header = next;
  }
}

// One thread's blocks: `own` is touched by the owning thread only,
// `returned` (a chain of bags) by every other thread giving some back.
struct Cache {
  Header *own = nullptr;
  long ownCount = 0;
  std::atomic<Header *> returned{nullptr};
  std::atomic<long> returnedCount{0};

  Header *Take() {
    if (own == nullptr) Reclaim();
    Header *header = own;
    if (header == nullptr) return NewBlock(this, kBlockBytes);
    own = header->next;
    --ownCount;
    // The next take reads that block's link: fetch it meanwhile.
    if (own != nullptr) __builtin_prefetch(own);
    return header;
  }
  void Keep(Header *header) {
    if (ownCount >= kKeptBlocks) return DeleteBlock(header);
    header->next = own;
    own = header;
    ++ownCount;
  }
  // From another thread: a bag of `count` blocks chained from `head`.
  void HandBack(Header *head, Header *tail, long count) {
    if (returnedCount.fetch_add(count, std::memory_order_relaxed) >= kKeptBlocks) {
      returnedCount.fetch_sub(count, std::memory_order_relaxed);
      tail->next = nullptr;
      return DeleteChain(head);
    }
    head->bagTail = tail;
    head->bagCount = count;
    Header *first = returned.load(std::memory_order_relaxed);
    do {
      tail->next = first;
    } while (!returned.compare_exchange_weak(first, head, std::memory_order_release,
                                             std::memory_order_relaxed));
  }
  // Makes the blocks handed back the owner's own (it has none left).
  void Reclaim() {
    Header *chain = returned.exchange(nullptr, std::memory_order_acquire);
    long taken = 0;
    for (Header *bag = chain; bag != nullptr; bag = bag->bagTail->next) taken += bag->bagCount;
    if (taken == 0) return;
    returnedCount.fetch_sub(taken, std::memory_order_relaxed);
    own = chain;
    ownCount = taken;
  }
};

// Caches whose threads ended, for the next threads to take over. They are
// never freed: blocks alive point at them.
std::mutex &LeftMutex() {
  static auto *mutex = new std::mutex;
  return *mutex;
}
std::vector<Cache *> &Left() {
  static auto *left = new std::vector<Cache *>;
  return *left;
}

// What a thread holds: its cache, made at its first block, and the bags
// of blocks it is giving back to other threads' caches. When the thread
// ends its bags are handed back and its cache, with the free blocks it
// keeps, is left for the next thread; a thread past its end (destructors
// of other thread-local objects) takes from the general allocator and
// hands blocks back one by one.
class ThreadSide {
 public:
  ~ThreadSide() {
    for (Bag &bag : bags_) bag.Send();
    if (cache_ == nullptr) return;
    std::lock_guard<std::mutex> lock(LeftMutex());
    Left().push_back(cache_);
    cache_ = nullptr;
  }
  Cache *cache() {
    if (cache_ == nullptr) {
      std::lock_guard<std::mutex> lock(LeftMutex());
      if (!Left().empty()) {
        cache_ = Left().back();
        Left().pop_back();
      } else {
        cache_ = new (std::nothrow) Cache;
      }
    }
    return cache_;
  }
  Cache *madeCache() const { return cache_; }

  // Puts a block of another cache in that cache's bag; a cache without
  // one takes the next bag in turn, whose blocks are handed back first.
  void PutInBag(Header *header) {
    Bag *bag = nullptr;
    for (Bag &candidate : bags_) {
      if (candidate.owner == header->owner) bag = &candidate;
    }
    if (bag == nullptr) {
      bag = &bags_[nextBag_];
      nextBag_ = (nextBag_ + 1) % kBags;
      bag->Send();
      bag->owner = header->owner;
    }
    bag->Put(header);
  }

 private:
  struct Bag {
    Cache *owner = nullptr;
    Header *head = nullptr;
    Header *tail = nullptr;
    long count = 0;

    void Put(Header *header) {
      header->next = head;
      if (head == nullptr) tail = header;
      head = header;
      if (++count == kBagBlocks) Send();
    }
    void Send() {
      if (head != nullptr) owner->HandBack(head, tail, count);
      head = tail = nullptr;
      count = 0;
    }
  };

  Cache *cache_ = nullptr;
  Bag bags_[kBags];
  int nextBag_ = 0;
};

enum class ThreadState : uint8_t { kNone, kLive, kGone };
thread_local ThreadState state = ThreadState::kNone;

// The calling thread's side; null once it has gone.
ThreadSide *Mine() {
  struct Guard {
    ThreadSide side;
    Guard() { state = ThreadState::kLive; }
    ~Guard() { state = ThreadState::kGone; }
  };
  if (state == ThreadState::kGone) return nullptr;
  thread_local Guard guard;
  return &guard.side;
}

}  // namespace

void *Take(size_t size) noexcept {
  ThreadSide *side = size <= kBlockBytes ? Mine() : nullptr;
  Cache *cache = side != nullptr ? side->cache() : nullptr;
  Header *header = cache != nullptr ? cache->Take() : NewBlock(nullptr, size);
  return header == nullptr ? nullptr : BlockOf(header);
}

void Give(void *block) noexcept {
  if (block == nullptr) return;
  Header *header = HeaderOf(block);
  Cache *owner = header->owner;
  if (owner == nullptr) return DeleteBlock(header);
  ThreadSide *side = Mine();
  if (side == nullptr) return owner->HandBack(header, header, 1);
  if (owner == side->madeCache()) return owner->Keep(header);
  side->PutInBag(header);
}

}  // namespace record_memory
}  // namespace tesk
