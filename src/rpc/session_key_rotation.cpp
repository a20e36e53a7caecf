// Rotation of a secure binding's session keys.
#include "rpc/binding_table.h"
#include "rpc/rpc_binding.h"
#include "security/security.h"

namespace tesk {

void RpcBinding::OfferNextSessionKey(fs::RpcHeader *header) {
  if (!secure_ || !renews_session_keys_ || !session_keys_.Current()) return;
  if (!session_keys_.Next()) {
    if (BindingNowTick() < session_keys_.NextRotationTick()) return;
    fs::Key key;
    fs::Security::GetSecurityInstance()->GenerateRandomKey(&key);
    if (!session_keys_.AdoptNext(key, session_keys_.RotationCounter())) return;
  }
  *header->mutable_nextsessionkey() = *session_keys_.Next();
  header->set_nextsessionkeygen(session_keys_.RotationCounter());
}

void RpcBinding::TakeOfferedSessionKey(const fs::RpcHeader &header, int64_t now_tick) {
  // The side that rotates takes no offers: it rotates when the peer first
  // uses its own.
  if (!secure_ || renews_session_keys_ || !header.has_nextsessionkey() ||
      !session_keys_.Current()) {
    return;
  }
  if (session_keys_.AdoptNext(header.nextsessionkey(), header.nextsessionkeygen())) {
    session_keys_.Rotate(now_tick);
  }
}

}  // namespace tesk
