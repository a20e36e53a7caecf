/*
 * Links each slab into a list for the instance and CPU slot of the thread that constructs it,
 * newest first, and unlinks it on destruction. Allocation itself is left to the derived class.
 */
#include "rpc/runtime/slab.h"

namespace tesk {

namespace {

std::atomic<BaseSlab *> g_registry[kSlabInstances][kSlabCpuSlots];

}  // namespace

BaseSlab::BaseSlab() {
  const CallerSlot caller = CurrentCallerSlot();
  TESK_RPC_ASSERT(caller.instance >= 0 && caller.instance < kSlabInstances &&
                      caller.cpu >= 0 && caller.cpu < kSlabCpuSlots,
                  "slot");
  instance_ = static_cast<uint16_t>(caller.instance);
  cpu_ = static_cast<uint16_t>(caller.cpu);
  // Only the slot's own thread pushes; readers may walk at any time.
  std::atomic<BaseSlab *> &head = g_registry[caller.instance][caller.cpu];
  next_ = head.load(std::memory_order_relaxed);
  // The release store pairs with the acquire load in SlabRegistryHead, so a reader that finds this
  // slab also sees its next_.
  head.store(this, std::memory_order_release);
}

BaseSlab::~BaseSlab() {
  // The stored slot finds the list the slab was linked into, whichever thread destroys it.
  std::atomic<BaseSlab *> &head = g_registry[instance_][cpu_];
  BaseSlab *first = head.load(std::memory_order_acquire);
  if (first == this) {
    head.store(next_, std::memory_order_release);
    return;
  }
  for (BaseSlab *slab = first; slab != nullptr; slab = slab->next_) {
    if (slab->next_ == this) {
      slab->next_ = next_;
      return;
    }
  }
}

void BaseSlab::SetElementSize(int32_t size) {
  TESK_RPC_ASSERT(size != 0, "size");
  size_ = size;
  // Elements of 256 bytes give 4096. A size above 1 MiB gives 0, and Slab::Free then deletes each
  // element at once.
  max_free_ = kSlabFreeBytes / size;
}

BaseSlab *SlabRegistryHead(int instance, int cpu) {
  if (instance < 0 || instance >= kSlabInstances || cpu < 0 || cpu >= kSlabCpuSlots) {
    return nullptr;
  }
  return g_registry[instance][cpu].load(std::memory_order_acquire);
}

}  // namespace tesk
