/*
 * Manages the buffers of a call's work area and recycles the areas through free lists. The header
 * and the vector arrays use inline storage until a larger size is asked for; one flag for each
 * records that its pointers must be freed. Give releases and resets an area before linking it, so
 * Take only has to stamp the owner fields.
 */
#include "rpc/runtime/rpc_work_area.h"

#include <cstdlib>

#include "rpc/runtime/caller_slot.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/runtime/slab.h"

namespace tesk {

void RpcWorkArea::Reset() {
  // Bits 0x4, 0x8, 0x10, 0x100 and 0x400 to 0x4000 cleared, 0x200 set; the
  // other bits belong to the call path and start cleared.
  flags_ = kConstructed;
  // The pointers are overwritten without a free, so a heap buffer still held at this point would
  // leak.
  header_ = inline_header_;
  for (int i = 0; i < kIovArrays; ++i) iov_[i] = inline_iov_[i];
  iov_capacity_ = kInlineIovEntries;
  session_key_.Clear();
  binding = nullptr;
  instance = 0;
  rpc_slot = 0;
  cpu = 0;
  encrypt_message = 1;
  pool_link = nullptr;
}

void RpcWorkArea::ReleaseBuffers() {
  if (flags_ & kHeaderOnHeap) free(header_);
  header_ = inline_header_;
  // The flag is cleared together with the pointer, so a repeated release does not free the buffer
  // twice.
  flags_ &= ~kHeaderOnHeap;
  if (flags_ & kIovOnHeap) {
    for (int i = 0; i < kIovArrays; ++i) free(iov_[i]);
  }
  for (int i = 0; i < kIovArrays; ++i) iov_[i] = inline_iov_[i];
  iov_capacity_ = kInlineIovEntries;
  flags_ &= ~kIovOnHeap;
  session_key_.Clear();
}

// Contents are not carried over: the old arrays are freed before the new ones are chosen.
void RpcWorkArea::SetIovecCapacity(int n) {
  if (flags_ & kIovOnHeap) {
    for (int i = 0; i < kIovArrays; ++i) free(iov_[i]);
    flags_ &= ~kIovOnHeap;
  }
  const int entries = 3 * n;
  // For example, n = 11 needs 33 entries and stays inline, while n = 12 needs 36 and goes to the
  // heap.
  if (entries < kInlineIovEntries + 1) {
    for (int i = 0; i < kIovArrays; ++i) iov_[i] = inline_iov_[i];
    iov_capacity_ = kInlineIovEntries;
    return;
  }
  for (int i = 0; i < kIovArrays; ++i) {
    // Heap arrays start zeroed; the inline ones keep what an earlier use left in them.
    iov_[i] = static_cast<iovec *>(calloc(entries, sizeof(iovec)));
    TESK_RPC_ASSERT(iov_[i] != nullptr, "iov");
  }
  iov_capacity_ = entries;
  // One flag covers all four arrays. A failed allocation ends the process above, so they are never
  // partly on the heap.
  flags_ |= kIovOnHeap;
}

// The size is not stored, so the caller has to remember how many bytes it asked for.
void RpcWorkArea::SetHeaderBufferSize(size_t size) {
  if (flags_ & kHeaderOnHeap) {
    free(header_);
    flags_ &= ~kHeaderOnHeap;
  }
  if (size <= kInlineHeaderBytes) {
    header_ = inline_header_;
    return;
  }
  header_ = static_cast<uint8_t *>(malloc(size));
  TESK_RPC_ASSERT(header_ != nullptr, "header");
  flags_ |= kHeaderOnHeap;
}

namespace {

RpcWorkArea *g_free_work_areas[kSlabInstances][kSlabCpuSlots];

}  // namespace

RpcWorkArea *RpcWorkAreaPool::Take(int rpc_slot) {
  const CallerSlot caller = CurrentCallerSlot();
  RpcWorkArea *&head = g_free_work_areas[caller.instance][caller.cpu];
  RpcWorkArea *work_area = head;
  if (work_area != nullptr) {
    head = work_area->pool_link;
    work_area->pool_link = nullptr;
  } else {
    work_area = new RpcWorkArea();
  }
  work_area->cpu = static_cast<uint16_t>(caller.cpu);
  work_area->instance = static_cast<uint8_t>(caller.instance);
  work_area->rpc_slot = rpc_slot;
  return work_area;
}

void RpcWorkAreaPool::Give(RpcWorkArea *work_area) {
  const CallerSlot caller = CurrentCallerSlot();
  work_area->ReleaseBuffers();
  // Has to come before the linking below, because it sets pool_link to null.
  work_area->Reset();
  RpcWorkArea *&head = g_free_work_areas[caller.instance][caller.cpu];
  work_area->pool_link = head;
  head = work_area;
}

}  // namespace tesk
