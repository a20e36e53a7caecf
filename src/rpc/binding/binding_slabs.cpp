/*
 * Sizes and creates the pools of the binding layer and lends scratch buffers from them.
 * CreateRpcSlabs sets the pools up for one slot, and GetScratch and PutScratch then pass buffers
 * out and back, both telling pool from heap by the same size test.
 */
#include "rpc/binding/binding_slabs.h"

#include "rpc/programs/secure_server_slab.h"

namespace tesk {

namespace {

// The element sizes the families are sized by: each slab keeps at most
// 1 MiB / size free elements.
constexpr int32_t kConnectionWASize = 176;
constexpr int32_t kAuthenticationWASize = 4560;
constexpr int32_t kScratchSpaceSize = 24;
constexpr int32_t kSessionKeyHolderSize = 40;
constexpr int32_t kRefreshTicketWASize = 4432;
constexpr int32_t kSecureServerWASize = 4680;

}  // namespace

Slab<SecureServerWA> *SecureServerSlab(int rpc_slot) {
  return EnsureBindingSlab<SecureServerWA>(rpc_slot, "SecureServerWA", kSecureServerWASize);
}

Slab<SessionKeyHolder> *SessionKeyHolderSlab(int rpc_slot, int instance) {
  return EnsureBindingSlab<SessionKeyHolder>(rpc_slot, "SessionKeyHolder", kSessionKeyHolderSize,
                                             instance);
}

void CreateRpcSlabs(int rpc_slot) {
  SecureServerSlab(rpc_slot);
  EnsureBindingSlab<ConnectionWA>(rpc_slot, "RpcConnectionWA", kConnectionWASize);
  EnsureBindingSlab<AuthenticationWA>(rpc_slot, "AuthenticationWA", kAuthenticationWASize);
  EnsureBindingSlab<ScratchSpace>(rpc_slot, "ScratchSpace", kScratchSpaceSize);
  SessionKeyHolderSlab(rpc_slot);
  EnsureBindingSlab<RefreshTicketWA>(rpc_slot, "RefreshTicketWA", kRefreshTicketWASize);
}

// Unlike EnsureBindingSlab this does not initialise the family, so CreateRpcSlabs has to have run
// for the slot. A request of 2048 bytes still uses the slab; 2049 gets a heap buffer.
ScratchSpace *GetScratch(int rpc_slot, size_t size) {
  if (size > kScratchBytes) return new ScratchSpace(size);
  return BindingSlabFamily<ScratchSpace>(rpc_slot).EnsureSlab()->Alloc();
}

void PutScratch(int rpc_slot, ScratchSpace *scratch) {
  // The size is the one record of where the holder came from, so it must not change while lent
  // out.
  if (scratch->size > kScratchBytes) {
    delete scratch;
    return;
  }
  BindingSlabFamily<ScratchSpace>(rpc_slot).EnsureSlab()->Free(scratch);
}

}  // namespace tesk
