// Rotation of a secure binding's session keys.
#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_log.h"
#include "security/security.h"

namespace tesk {

bool RpcBinding::NeedNewSessionKey() const {
  if (!secure_ || !renews_session_keys_ || !session_keys_.Current()) return false;
  if (state_.load() != State::kConnected) return false;
  // An offered key is offered again until the peer uses it.
  return session_keys_.Next() ||
         static_cast<int64_t>(table_->scan_tick()) >= session_keys_.NextRotationTick();
}

int RpcBinding::OfferNextSessionKey(fs::RpcHeader *header) {
  if (!NeedNewSessionKey()) return 0;
  fs::Security *security = fs::Security::GetSecurityInstance();
  if (!session_keys_.Next()) {
    fs::Key key;
    security->GenerateRandomKey(&key);
    if (!session_keys_.AdoptNext(key, session_keys_.RotationCounter())) return 0;
  }
  // A peer whose ticket has run out gets no new key.
  if (peer_ticket_ && security->IsTicketExpired(peer_ticket_.get())) return kRpcTicketExpired;
  *header->mutable_nextsessionkey() = *session_keys_.Next();
  header->set_nextsessionkeygen(session_keys_.RotationCounter());
  return 0;
}

void RpcBinding::CloseOnTicketExpired() {
  events_.Note(BindingEvent::kTicketExpired);
  char text[kIpTextSize];
  address(0).Format(text, sizeof text);
  const RpcLogTarget target{instance_, slot_};
  RPC_LOG_TO(target, 1, "Closing the binding %s as ticket obtained for user %d got expired\n", text,
             peer_ticket_ && peer_ticket_->has_usercreds()
                 ? static_cast<int>(peer_ticket_->usercreds().uid())
                 : 0);
  CloseOnRpcCpu(kRpcTicketExpired);
}

bool RpcBinding::TakeOfferedSessionKey(const fs::RpcHeader &header, int64_t now_tick) {
  // The side that rotates takes no offers: it rotates when the peer first
  // uses its own.
  if (!secure_ || renews_session_keys_ || !header.has_nextsessionkey() ||
      !session_keys_.Current()) {
    return false;
  }
  return session_keys_.AdoptNext(header.nextsessionkey(), header.nextsessionkeygen()) &&
         session_keys_.Rotate(now_tick);
}

}  // namespace tesk
