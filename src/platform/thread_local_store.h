// Per-thread blocks of memory for one purpose: a thread creates its block on
// first use; the block is destroyed (with the store's destroy function) when
// the thread asks for it or when the thread ends, also for threads that the
// library did not create.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/posix.h"

namespace tesk {

class ThreadLocalStore;

// Header in front of every payload; the thread's key slot points at it.
struct ThreadLocalBlock {
  ThreadLocalBlock *next;
  ThreadLocalBlock *prev;
  ThreadLocalStore *owner;
  uint64_t thread_id;  // pthread_self() of the creating thread
};
static_assert(sizeof(ThreadLocalBlock) == 32, "blocks have a 32-byte header");

using ThreadLocalDestroyFn = void (*)(void *payload);

// A store lives for the rest of the process once created.
class ThreadLocalStore {
 public:
  explicit ThreadLocalStore(ThreadLocalDestroyFn destroy);
  ThreadLocalStore(const ThreadLocalStore &) = delete;
  ThreadLocalStore &operator=(const ThreadLocalStore &) = delete;

  // The calling thread's payload, or null when it has none. Takes no lock.
  void *GetLocal() const;
  // Destroys the calling thread's block, if it has one.
  void DestroyLocal();
  // Number of blocks that live threads hold in this store.
  size_t BlockCount() const;

 private:
  friend void *createLocalStore(ThreadLocalStore *, size_t);
  friend void destroyLocalStore(ThreadLocalBlock *);
  friend int DestroyThreadLocalStores();

  pthread_key_t key_;
  ThreadLocalDestroyFn destroy_;
  ThreadLocalBlock blocks_;  // head of the circular list of blocks
  ThreadLocalStore *next_store_ = nullptr;
};

// Creates the calling thread's block of `payload_size` bytes (not cleared)
// and returns its payload, or null on any failure (nothing is left behind).
void *createLocalStore(ThreadLocalStore *store, size_t payload_size);

// Unlinks and frees `block`, clears its thread's key slot and calls the
// store's destroy function on the payload. Nothing for null.
void destroyLocalStore(ThreadLocalBlock *block);

// Destroys the calling thread's block of every store. The library's entry
// point calls it when a thread detaches (Windows); on Linux the key
// destructor does the same at thread exit. Returns 0 or the lock's error.
int DestroyThreadLocalStores();

}  // namespace tesk
