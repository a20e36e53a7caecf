/*
 * Gives each thread its own block per store, reached through a thread key, and also links the
 * blocks into a list per store so they can be counted. The stores themselves form a chain that
 * DestroyThreadLocalStores walks for the calling thread. One recursive mutex guards the chain and
 * the lists; looking up a thread's own block goes through the key alone.
 */
#include "platform/thread_local_store.h"

#include <cassert>
#include <cstdlib>

namespace tesk {
namespace {

// Guards the list of stores and every store's block list. The exit walk
// holds it while each block is unlinked under it again.
pthread_mutex_t thread_local_lock = TESK_RECURSIVE_MUTEX_INITIALIZER;
ThreadLocalStore *first_store = nullptr;
ThreadLocalStore *last_store = nullptr;

// Called by the operating system at thread exit (Linux) with the block.
void DestroyBlockAtThreadExit(void *block) {
  destroyLocalStore(static_cast<ThreadLocalBlock *>(block));
}

// The payload begins directly after the header, so block + 1 skips exactly 32 bytes.
void *PayloadOf(ThreadLocalBlock *block) { return block + 1; }

}  // namespace

ThreadLocalStore::ThreadLocalStore(ThreadLocalDestroyFn destroy)
    : destroy_(destroy) {
  // An empty list is the head linked to itself, which lets linking and unlinking work without null
  // tests.
  blocks_.next = blocks_.prev = &blocks_;
  blocks_.owner = this;
  blocks_.thread_id = 0;
  int rc = pthread_key_create(&key_, DestroyBlockAtThreadExit);
  assert(rc == 0);
  (void)rc;
  pthread_mutex_lock(&thread_local_lock);
  if (last_store != nullptr) {
    last_store->next_store_ = this;
  } else {
    first_store = this;
  }
  last_store = this;
  pthread_mutex_unlock(&thread_local_lock);
}

void *ThreadLocalStore::GetLocal() const {
  auto *block = static_cast<ThreadLocalBlock *>(pthread_getspecific(key_));
  return block != nullptr ? PayloadOf(block) : nullptr;
}

void ThreadLocalStore::DestroyLocal() {
  destroyLocalStore(static_cast<ThreadLocalBlock *>(pthread_getspecific(key_)));
}

size_t ThreadLocalStore::BlockCount() const {
  size_t count = 0;
  pthread_mutex_lock(&thread_local_lock);
  for (const ThreadLocalBlock *b = blocks_.next; b != &blocks_; b = b->next) {
    ++count;
  }
  pthread_mutex_unlock(&thread_local_lock);
  return count;
}

void *createLocalStore(ThreadLocalStore *store, size_t payload_size) {
  // Keeps the sum of header and payload from wrapping to a small allocation.
  if (payload_size > SIZE_MAX - sizeof(ThreadLocalBlock)) return nullptr;
  auto *block = static_cast<ThreadLocalBlock *>(
      std::malloc(sizeof(ThreadLocalBlock) + payload_size));
  if (block == nullptr) return nullptr;
  *block = ThreadLocalBlock{nullptr, nullptr, store,
                            static_cast<uint64_t>(pthread_self())};
  if (pthread_setspecific(store->key_, block) != 0) {
    std::free(block);
    return nullptr;
  }
  if (pthread_mutex_lock(&thread_local_lock) != 0) {
    // The slot was already set, so it must be cleared before the block is freed, or GetLocal would
    // return freed memory.
    pthread_setspecific(store->key_, nullptr);
    std::free(block);
    return nullptr;
  }
  ThreadLocalBlock &head = store->blocks_;
  // Inserted just before the head, which is the tail of the circular list.
  block->next = &head;
  block->prev = head.prev;
  head.prev->next = block;
  head.prev = block;
  pthread_mutex_unlock(&thread_local_lock);
  return PayloadOf(block);
}

void destroyLocalStore(ThreadLocalBlock *block) {
  if (block == nullptr) return;
  ThreadLocalStore *store = block->owner;
  pthread_mutex_lock(&thread_local_lock);
  block->prev->next = block->next;
  block->next->prev = block->prev;
  pthread_mutex_unlock(&thread_local_lock);
  // Clears the slot of the calling thread, so the block must be that thread's own. This happens
  // before the destroy function runs, which therefore sees no local block through GetLocal.
  pthread_setspecific(store->key_, nullptr);
  if (store->destroy_ != nullptr) store->destroy_(PayloadOf(block));
  std::free(block);
}

int DestroyThreadLocalStores() {
  int rc = pthread_mutex_lock(&thread_local_lock);
  if (rc != 0) return rc;
  for (ThreadLocalStore *s = first_store; s != nullptr; s = s->next_store_) {
    // Locks the mutex a second time on this thread, which is why it has to be recursive. A store
    // without a block here passes null and is skipped.
    destroyLocalStore(static_cast<ThreadLocalBlock *>(pthread_getspecific(s->key_)));
  }
  pthread_mutex_unlock(&thread_local_lock);
  return 0;
}

}  // namespace tesk
