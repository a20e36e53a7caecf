// The pools of the binding layer: one family of slabs per element type and
// RPC slot, each family holding one slab per RPC instance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/runtime/dispatch.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_work_area.h"
#include "rpc/binding/table_ticket_refresh.h"
#include "rpc/runtime/slab.h"
#include "security.pb.h"

namespace tesk {

class RpcBinding;
class RpcPeer;

constexpr int kRpcSlots = 4;
constexpr size_t kScratchBytes = 2048;

// A connection that became ready, on its way to the RPC CPU; the
// connection is only compared once there (it may have closed meanwhile).
struct ConnectionWA {
  WorkItemHeader work_item{};
  uint32_t epoch = 0;
  RpcBinding *binding = nullptr;
  RpcPeer *peer = nullptr;
  ConnectionWA *slab_link = nullptr;
};

// The exchange of an authentication with a server, on the connection that
// completed first.
struct AuthenticationWA {
  fs::AuthenticationReq request;
  fs::AuthenticationResp response;
  RpcCall call;
  IpAddr peer;  // of the connection the exchange runs on
  AuthenticationWA *slab_link = nullptr;
};

// The exchange of a ticket refresh with a server, one per binding of a
// table refresh.
struct RefreshTicketWA {
  fs::RefreshTicketReq request;
  fs::RefreshTicketResp response;
  RpcCall call;
  uint32_t retries = 0;
  RpcBinding *binding = nullptr;
  TicketRefreshRequest *owner = nullptr;
  RefreshTicketWA *slab_link = nullptr;
};

// Session keys retired when a binding closed, kept for a while.
struct SessionKeyHolder {
  fs::Key *keys[3] = {};
  uint32_t retired_tick = 0;
  SessionKeyHolder *slab_link = nullptr;
  ~SessionKeyHolder() {
    for (fs::Key *key : keys) delete key;
  }
};

// A serialisation or encryption buffer.
struct ScratchSpace {
  ScratchSpace *slab_link = nullptr;
  uint8_t *buffer = nullptr;
  size_t size = 0;
  ScratchSpace() : buffer(new uint8_t[kScratchBytes]), size(kScratchBytes) {}
  explicit ScratchSpace(size_t bytes) : buffer(new uint8_t[bytes]), size(bytes) {}
  ~ScratchSpace() { delete[] buffer; }
  ScratchSpace(const ScratchSpace &) = delete;
  ScratchSpace &operator=(const ScratchSpace &) = delete;
};

// The family of an element type for one RPC slot (0..3); other programs
// (the secure server's "SecureServerWA") keep their families here too.
template <typename T>
SlabArray<T> &BindingSlabFamily(int rpc_slot) {
  static SlabArray<T> families[kRpcSlots];
  TESK_RPC_ASSERT(rpc_slot >= 0 && rpc_slot < kRpcSlots,
                  "rsIdx <= MAX_RPC_THREADS_PER_INSTANCE");
  return families[rpc_slot];
}

// Creates the family named `name` of the slot when absent, its slabs sized
// by `element_size`, and in it the slab of `instance` (by default the
// calling thread's).
template <typename T>
Slab<T> *EnsureBindingSlab(int rpc_slot, const char *name, int32_t element_size,
                           int instance = CurrentCallerSlot().instance) {
  SlabArray<T> &family = BindingSlabFamily<T>(rpc_slot);
  if (!family.initialised()) family.Init(name, 1, element_size);
  return family.EnsureSlab(instance);
}

// Run by each RPC thread when its loop starts: creates the five families of
// the slot when absent ("RpcConnectionWA", "AuthenticationWA",
// "ScratchSpace", "SessionKeyHolder", "RefreshTicketWA", whose slabs keep
// at most 5957, 229, 43690, 26214 and 236 free elements) and the calling
// instance's slab in each, after the secure server's ("SecureServerWA",
// 224).
void CreateRpcSlabs(int rpc_slot);

// The "SessionKeyHolder" slab of `instance` (by default the calling
// thread's) for `rpc_slot`, its family made when absent.
Slab<SessionKeyHolder> *SessionKeyHolderSlab(int rpc_slot,
                                             int instance = CurrentCallerSlot().instance);

// A scratch holder of at least `size` bytes: above 2048 a private one, else
// one of the "ScratchSpace" slab of (rpc_slot, calling instance).
ScratchSpace *GetScratch(int rpc_slot, size_t size);
void PutScratch(int rpc_slot, ScratchSpace *scratch);

}  // namespace tesk
