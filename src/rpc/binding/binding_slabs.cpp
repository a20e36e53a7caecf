#include "rpc/binding/binding_slabs.h"

#include "rpc/programs/secure_server_slab.h"

namespace tesk {

Slab<SecureServerWA> *SecureServerSlab(int rpc_slot) {
  return EnsureBindingSlab<SecureServerWA>(rpc_slot, "SecureServerWA");
}

void CreateRpcSlabs(int rpc_slot) {
  SecureServerSlab(rpc_slot);
  EnsureBindingSlab<ConnectionWA>(rpc_slot, "RpcConnectionWA");
  EnsureBindingSlab<AuthenticationWA>(rpc_slot, "AuthenticationWA");
  EnsureBindingSlab<ScratchSpace>(rpc_slot, "ScratchSpace");
  EnsureBindingSlab<SessionKeyHolder>(rpc_slot, "SessionKeyHolder");
  EnsureBindingSlab<RefreshTicketWA>(rpc_slot, "RefreshTicketWA");
}

ScratchSpace *GetScratch(int rpc_slot, size_t size) {
  if (size > kScratchBytes) return new ScratchSpace(size);
  return BindingSlabFamily<ScratchSpace>(rpc_slot).EnsureSlab()->Alloc();
}

void PutScratch(int rpc_slot, ScratchSpace *scratch) {
  if (scratch->size > kScratchBytes) {
    delete scratch;
    return;
  }
  BindingSlabFamily<ScratchSpace>(rpc_slot).EnsureSlab()->Free(scratch);
}

}  // namespace tesk
