/*
 * Keeps receive contexts in pools, one for each pair of instance and RPC slot, so that a call can
 * reuse the memory of an earlier one. Acquire takes a context from the free list or makes one,
 * links it at the tail of the in-use list and resets it; Release frees its buffers and moves it
 * back. Each pool's mutex guards both lists and the two counters, while allocation and freeing are
 * done outside it. The visitor and the statistics read a pool under the same mutex, and shrinking
 * destroys what lies on the free lists.
 */
#include "rpc/programs/rpc_call_context.h"

#include <cstdlib>

#include "platform/posix.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/runtime/rpc_log.h"

namespace tesk {

namespace {

// `allocated` counts the contexts of both lists, so the number in use is `allocated - free_count`.
// The in-use list is doubly linked because contexts are released in any order; the free list is
// only touched at its head.
struct Pool {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  RpcCallContext *free_head = nullptr;
  RpcCallContext *in_use_head = nullptr;
  RpcCallContext *in_use_tail = nullptr;
  int32_t free_count = 0;
  int32_t allocated = 0;
};

Pool g_pools[kCallContextInstances][kCallContextSlots];

// Valid instances are 0 to 31 and valid slots 0 to 3: the checks use `<`, so 32 or 4 fails
// although the messages say `<=`.
Pool &PoolOf(int instance, int rpc_slot) {
  TESK_RPC_ASSERT(instance >= 0 && instance < kCallContextInstances, "iid <= MAX_INSTANCES");
  TESK_RPC_ASSERT(rpc_slot >= 0 && rpc_slot < kCallContextSlots,
                  "rsIdx <= MAX_RPC_THREADS_PER_INSTANCE");
  return g_pools[instance][rpc_slot];
}

// Holds the mutex to the end of the scope, early returns included. Acquire locks by hand instead
// because it lets go of the mutex halfway.
class PoolLock {
 public:
  explicit PoolLock(Pool &pool) : pool_(pool) { pthread_mutex_lock(&pool_.mutex); }
  ~PoolLock() { pthread_mutex_unlock(&pool_.mutex); }
  PoolLock(const PoolLock &) = delete;
  PoolLock &operator=(const PoolLock &) = delete;

 private:
  Pool &pool_;
};

}  // namespace

RpcCallContext *RpcCallContext::Acquire(int instance, int rpc_slot) {
  Pool &pool = PoolOf(instance, rpc_slot);
  RpcCallContext *context = nullptr;
  pthread_mutex_lock(&pool.mutex);
  if (pool.free_head != nullptr) {
    context = pool.free_head;
    TESK_RPC_ASSERT(context->is_free(), "a->isFree");
    pool.free_head = context->next_free;
    --pool.free_count;
  } else {
    // Counted before the mutex is dropped, so the statistics already show the context as in use
    // while it is being constructed. Construction runs unlocked to keep other threads from waiting
    // on the allocator.
    ++pool.allocated;
    pthread_mutex_unlock(&pool.mutex);
    context = new RpcCallContext();
    pthread_mutex_lock(&pool.mutex);
  }
  context->next_free = nullptr;
  context->next_in_use = nullptr;
  // Appending at the tail keeps the list ordered by age, which ForEachCallContextInUse relies on.
  context->prev_in_use = pool.in_use_tail;
  if (pool.in_use_tail != nullptr) pool.in_use_tail->next_in_use = context;
  else pool.in_use_head = context;
  pool.in_use_tail = context;
  pthread_mutex_unlock(&pool.mutex);

  context->Record(__LINE__, __FILE__);
  context->data = context->inline_data;
  context->data_on_heap = false;
  context->request = context->inline_request;
  context->request_on_heap = false;
  // Also clears kFree, which a context from the free list still carries; otherwise Release would
  // fail its assertion.
  context->flags = 0;
  context->state = Idle;
  context->socket = -1;
  context->received = 0;
  context->expected = 1;
  context->data_pending = 0;
  context->ticket = nullptr;
  context->origin = 0;
  context->connection = nullptr;
  context->binding = nullptr;
  context->binding_epoch = 0;
  context->local_binding = nullptr;
  context->client_address.Clear();
  context->local_address.Clear();
  context->program = nullptr;
  context->procedure = 0;
  context->onc = OncTransportCall();
  context->header.Clear();
  context->credentials.Clear();
  // Release finds the pool through these two fields, so they must stay unchanged while the context
  // is in use.
  context->instance = static_cast<uint8_t>(instance);
  context->rpc_slot = rpc_slot;
  return context;
}

// Leaves both pointers on the inline buffers and the heap flags false, so a second run frees
// nothing twice.
void RpcCallContext::FreeBuffers() {
  if (data_on_heap) free(data);
  data = inline_data;
  data_on_heap = false;
  if (request_on_heap) free(request);
  request = inline_request;
  request_on_heap = false;
  delete ticket;
  ticket = nullptr;
}

void RpcCallContext::Release(RpcCallContext *context) {
  TESK_RPC_ASSERT(!context->is_free(), "isFree == false");
  // Marked before anything is freed, so releasing the same context again stops at the assertion
  // above.
  context->flags |= kFree;
  context->Record(__LINE__, __FILE__);
  context->FreeBuffers();
  context->expected = 0;

  Pool &pool = PoolOf(context->instance, context->rpc_slot);
  PoolLock lock(pool);
  // With A, B, C in use, releasing B links A to C in both directions. Releasing the only context
  // sets head and tail to null.
  if (context->prev_in_use != nullptr) context->prev_in_use->next_in_use = context->next_in_use;
  else pool.in_use_head = context->next_in_use;
  if (context->next_in_use != nullptr) context->next_in_use->prev_in_use = context->prev_in_use;
  else pool.in_use_tail = context->prev_in_use;
  context->next_in_use = nullptr;
  context->prev_in_use = nullptr;
  context->next_free = pool.free_head;
  pool.free_head = context;
  ++pool.free_count;
}

// The old contents are not carried over. 1536 bytes still fit inline, 1537 go to the heap.
void RpcCallContext::SetDataBuffer(size_t size) {
  if (data_on_heap) free(data);
  if (size > kInlineDataBytes) {
    data = static_cast<uint8_t *>(malloc(size));
    TESK_RPC_ASSERT(data != nullptr, "data");
    data_on_heap = true;
  } else {
    data = inline_data;
    data_on_heap = false;
  }
}

void RpcCallContext::AdoptDataBuffer(uint8_t *buffer) {
  if (data_on_heap) free(data);
  data = buffer;
  data_on_heap = true;
}

void RpcCallContext::SetRequestBuffer(size_t size) {
  if (request_on_heap) free(request);
  if (size > kInlineRequestBytes) {
    request = static_cast<uint8_t *>(malloc(size));
    TESK_RPC_ASSERT(request != nullptr, "request");
    request_on_heap = true;
  } else {
    request = inline_request;
    request_on_heap = false;
  }
}

// The visitor must not acquire or release a context of the same pool, since the mutex is already
// held.
void ForEachCallContextInUse(int instance, int rpc_slot,
                             bool (*visit)(const RpcCallContext &context, void *user), void *user) {
  Pool &pool = PoolOf(instance, rpc_slot);
  PoolLock lock(pool);
  for (const RpcCallContext *context = pool.in_use_head; context; context = context->next_in_use) {
    if (!visit(*context, user)) return;
  }
}

CallContextPoolStats GetCallContextPoolStats(int instance, int rpc_slot) {
  Pool &pool = PoolOf(instance, rpc_slot);
  PoolLock lock(pool);
  CallContextPoolStats stats;
  stats.in_use = pool.allocated - pool.free_count;
  stats.free = pool.free_count;
  return stats;
}

unsigned long long ShrinkCallContexts() {
  unsigned long long total = 0;
  for (int instance = 0; instance < kCallContextInstances; ++instance) {
    for (int slot = 0; slot < kCallContextSlots; ++slot) {
      Pool &pool = g_pools[instance][slot];
      RpcCallContext *taken;
      {
        PoolLock lock(pool);
        taken = pool.free_head;
        // Keeps the in-use figure right: with 10 allocated and 4 free, 6 are in use before, and 6
        // - 0 after.
        pool.allocated -= pool.free_count;
        pool.free_head = nullptr;
        pool.free_count = 0;
      }
      // The detached list belongs to this thread alone, so the contexts can be destroyed without
      // the mutex.
      while (taken != nullptr) {
        RpcCallContext *next = taken->next_free;
        delete taken;
        taken = next;
        ++total;
      }
    }
    RPC_LOG(0, "RpcCallContext Shrink: Released memory %llu avail\n", total);
  }
  return total;
}

}  // namespace tesk
