/*
 * Keeps a slab array per object type and RPC slot, and hands out scratch buffers from them.
 * CreateRpcSlabs prepares a slot's families and may run again for the same slot, since a family
 * already initialised only has its slab ensured. GetScratch and PutScratch split on the same size
 * limit, so a buffer has to go back under the slot it was taken from.
 */
#include "rpc/binding_slabs.h"

namespace tesk {

namespace {

template <typename T>
void EnsureFamily(int rpc_slot, const char *name) {
  SlabArray<T> &family = BindingSlabFamily<T>(rpc_slot);
  if (!family.initialised()) {
    family.Init(name, 1);
  } else {
    family.EnsureSlab();
  }
}

}  // namespace

template <typename T>
SlabArray<T> &BindingSlabFamily(int rpc_slot) {
  static SlabArray<T> families[kRpcSlots];
  TESK_RPC_ASSERT(rpc_slot >= 0 && rpc_slot < kRpcSlots,
                  "rsIdx <= MAX_RPC_THREADS_PER_INSTANCE");
  return families[rpc_slot];
}

template SlabArray<ConnectionWA> &BindingSlabFamily<ConnectionWA>(int);
template SlabArray<AuthenticationWA> &BindingSlabFamily<AuthenticationWA>(int);
template SlabArray<RefreshTicketWA> &BindingSlabFamily<RefreshTicketWA>(int);
template SlabArray<SessionKeyHolder> &BindingSlabFamily<SessionKeyHolder>(int);
template SlabArray<ScratchSpace> &BindingSlabFamily<ScratchSpace>(int);

void CreateRpcSlabs(int rpc_slot) {
  EnsureFamily<ConnectionWA>(rpc_slot, "RpcConnectionWA");
  EnsureFamily<AuthenticationWA>(rpc_slot, "AuthenticationWA");
  EnsureFamily<ScratchSpace>(rpc_slot, "ScratchSpace");
  EnsureFamily<SessionKeyHolder>(rpc_slot, "SessionKeyHolder");
  EnsureFamily<RefreshTicketWA>(rpc_slot, "RefreshTicketWA");
}

ScratchSpace *GetScratch(int rpc_slot, size_t size) {
  if (size > kScratchBytes) return new ScratchSpace(size);
  return BindingSlabFamily<ScratchSpace>(rpc_slot).EnsureSlab()->Alloc();
}

void PutScratch(int rpc_slot, ScratchSpace *scratch) {
  // The object's own size picks the way back: above kScratchBytes it came from new, while exactly
  // kScratchBytes still belongs to the pool.
  if (scratch->size > kScratchBytes) {
    delete scratch;
    return;
  }
  BindingSlabFamily<ScratchSpace>(rpc_slot).EnsureSlab()->Free(scratch);
}

}  // namespace tesk
