// The work area of one call of the secure server program (4001), taken
// from the "SecureServerWA" slab of the server's (RPC slot, instance) when
// the call arrives and given back once it was answered.
#pragma once

#include "security.pb.h"

namespace tesk {

struct SecureServerWA {
  fs::AuthenticationReq authentication;
  fs::AuthenticationResp answer;
  fs::RefreshTicketReq refresh;
  fs::RefreshTicketResp refreshed;
  SecureServerWA *slab_link = nullptr;
};

// The slab of the calling thread's instance for `rpc_slot`, its family
// made when absent (the RPC thread makes it when its loop starts).
template <typename T>
class Slab;
Slab<SecureServerWA> *SecureServerSlab(int rpc_slot);

}  // namespace tesk
