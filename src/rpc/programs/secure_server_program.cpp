// The secure server program (4001) of every RPC server: peers authenticate
// (procedure 1) and present renewed tickets (procedure 2). It runs on the
// RPC thread that owns the connection's binding.
#include <cerrno>

#include "rpc/binding/binding_table.h"
#include "rpc/frame/frame.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/programs/rpc_program.h"
#include "rpc/programs/secure_server_slab.h"
#include "rpc/runtime/slab.h"
#include "rpc/server/rpc_server.h"
#include "security/security.h"
#include "wire/authentication.h"

namespace tesk {

namespace {

constexpr uint16_t kRefreshTicketProc = 2;

uint32_t UidOf(const fs::Ticket &ticket) {
  return ticket.has_usercreds() ? ticket.usercreds().uid() : 0;
}

// The same user: same uid and same user name.
bool SameUser(const fs::Ticket &a, const fs::Ticket &b) {
  // Both parts must agree: uid 1000 named "a" and uid 1000 named "b" count as different users.
  return UidOf(a) == UidOf(b) && a.usercreds().username() == b.usercreds().username();
}

// A line of a server that traces (level not 0), without time stamp.
void Gated(RpcServer *server, const char *line) {
  // The text is passed as an argument of "%s", so a percent sign in it is printed as it stands.
  if (RpcTraceLevel(server->log_target()) != 0) RpcLogPlain(server->log_target(), "%s", line);
}

}  // namespace

// Holds no state of its own. What must outlast a call (ticket, rights, session keys) is stored on
// the binding, and the messages live in a work area lent for one call. Both procedures go through
// TicketAccepted, so a ticket gets the same check and the same rights whether it comes with an
// authentication or a refresh.
struct SecureServerProgram {
  // `context` is the call that presented the ticket; a call from another
  // cluster (a ticket of the cluster key) acts for that cluster's users.
  static bool TicketAccepted(RpcServer *server, RpcBinding *binding, const RpcCallContext &context,
                             const fs::Ticket &ticket) {
    // Tested before the binding is touched: a refused ticket leaves the ticket and the rights held
    // so far as they were.
    if (fs::Security::GetSecurityInstance()->IsTicketBlacklisted(&ticket)) {
      char text[kPeerTextSize];
      binding->FormatCurrentPeer(text, sizeof text);
      RpcLogStamped(server->log_target(),
                    "SecureServer: Ticket from %s for %u has been blacklisted\n", text,
                    UidOf(ticket));
      return false;
    }
    // The binding keeps a copy because the source does not last: the context's ticket is deleted
    // on release, and a refreshed one is a local variable of RefreshTicket.
    binding->peer_ticket_.reset(new fs::Ticket(ticket));
    // The process's own user, impersonating tickets and other clusters act
    // for others, limited to the ticket's id lists when it names any.
    const bool cross_cluster = context.origin == fs::ClusterKey;
    // Built up from zero for each accepted ticket, so a renewed ticket can also take rights away.
    // For example, a ticket with `canimpersonate` and one `auxidsa` entry gets both bits. For an
    // ordinary user of this cluster the result stays 0, whatever id lists the ticket names.
    uint8_t rights = 0;
    if (UidOf(ticket) == SecureServerEffectiveUid() || ticket.canimpersonate() || cross_cluster) {
      rights = RpcBinding::kPeerActsForOthers;
      if (ticket.auxidsa_size() > 0 || ticket.auxidsb_size() > 0) {
        rights |= RpcBinding::kPeerLimitedToIdLists;
      }
    }
    binding->peer_rights_ = rights;
    if (ticket.auxflaga()) binding->peer_binding_flag_ = true;
    return true;
  }

  // Checks the request, then the kind of binding, then the user, and only then accepts the ticket.
  // Each refusal before that point leaves the binding unchanged. All refusals send the same error
  // reply; the reason is written to the server's log only, and a call without any ticket is
  // refused without a line here.
  static int Authenticate(RpcServer *server, RpcBinding *binding, RpcCallContext *context,
                          int32_t length, const uint8_t *bytes, SecureServerWA *wa) {
    fs::AuthenticationReq &request = wa->authentication;
    request.Clear();
    if (!request.ParseFromArray(bytes, length)) {
      RpcLogStamped(server->log_target(), "SecureServer: Unable to parse authentication request\n");
      return RpcBinding::SendControlReply(context, kErrorReplyTicketRefused, false);
    }
    if (!request.has_challenge()) {
      RpcLogStamped(server->log_target(),
                    "SecureServer: Missing challenge in authentication request\n");
      return RpcBinding::SendControlReply(context, kErrorReplyTicketRefused, false);
    }
    if (!binding->anonymous()) {
      // A binding of this process's own calls: a connection joins it by
      // proving the session key, never by a ticket of its own.
      RpcLogStamped(server->log_target(),
                    "SecureServer: authentication refused on a binding of this process's calls\n");
      return RpcBinding::SendControlReply(context, kErrorReplyTicketRefused, false);
    }
    // Has to come before TicketAccepted, which overwrites `peer_ticket_`, the very ticket compared
    // here. The comparison applies only once the binding holds both a session key and a ticket; a
    // first authentication has nothing to be compared with and passes on.
    if (context->ticket && binding->session_keys_.Current() && binding->peer_ticket_ &&
        !SameUser(*binding->peer_ticket_, *context->ticket)) {
      // The held session key belongs to another user's connections.
      RpcLogStamped(server->log_target(),
                    "SecureServer: authentication of %s(%u) refused on a session of %s(%u)\n",
                    context->ticket->usercreds().username().c_str(), UidOf(*context->ticket),
                    binding->peer_ticket_->usercreds().username().c_str(),
                    UidOf(*binding->peer_ticket_));
      return RpcBinding::SendControlReply(context, kErrorReplyTicketRefused, false);
    }
    // The null test comes first because TicketAccepted is given a reference to the ticket.
    if (!context->ticket || !TicketAccepted(server, binding, *context, *context->ticket)) {
      return RpcBinding::SendControlReply(context, kErrorReplyTicketRefused, false);
    }
    // Recorded only after acceptance, so the key type describes the ticket the binding now holds.
    binding->peer_ticket_key_type_ = context->origin;
    // Exactly one side introduces new session keys: the client when this
    // server's authentication id is below the client's.
    binding->renews_session_keys_ = ServerRotatesSessionKey(server->auth_id(), request);
    // An existing session key is handed out again, so a further connection of the same user joins
    // the session instead of replacing its key. Only a binding without a key gets a random one,
    // and its rotation is scheduled from the table's current scan tick. `fresh` is declared
    // outside the block because `key` may point to it until the answer is filled.
    const fs::Key *key = binding->session_keys_.Current();
    fs::Key fresh;
    if (!key) {
      fs::Security::GetSecurityInstance()->GenerateRandomKey(&fresh);
      binding->session_keys_.SetCurrent(fresh);
      binding->session_keys_.ScheduleRotation(static_cast<int64_t>(binding->table()->scan_tick()));
      key = &fresh;
    }
    fs::AuthenticationResp &answer = wa->answer;
    answer.Clear();
    FillAuthenticationResp(request, binding->renews_session_keys_, *key, &answer);
    // The connection authenticated: it takes part in the binding now.
    if (context->connection) binding->FinishAuthentication(context->connection);
    return RpcBinding::ReplyWithMessage(context, answer);
  }

  // Replaces the ticket of a binding that has already authenticated. The steps form one chain in
  // which each failure ends the attempt, and the answer is sent at a single place below. Unlike
  // Authenticate, it reports failure through the status of a normal answer and leaves the session
  // keys alone.
  static int RefreshTicket(RpcServer *server, RpcBinding *binding, RpcCallContext *context,
                           int32_t length, const uint8_t *bytes, SecureServerWA *wa) {
    fs::RefreshTicketReq &request = wa->refresh;
    fs::RefreshTicketResp &answer = wa->refreshed;
    request.Clear();
    answer.Clear();
    // Failure is the starting value and only the last branch sets 0, so a malformed,
    // undecryptable, foreign or blacklisted ticket gives the caller the same EINVAL.
    answer.set_status(EINVAL);
    fs::Ticket ticket;
    if (!request.ParseFromArray(bytes, length)) {
      Gated(server, "SecureServer: Unable to parse refreshTicket request\n");
    } else if (!request.has_encryptedticket()) {
      Gated(server, "SecureServer: missing ticket in refreshTicket request\n");
    } else if (fs::Security::GetSecurityInstance()->DecryptTicket(
                   reinterpret_cast<const unsigned char *>(request.encryptedticket().data()),
                   static_cast<int>(request.encryptedticket().size()), &ticket,
                   &context->client_address) != 0) {
      Gated(server, "SecureServer: unable to decrypt ticket\n");
    } else if (!binding->peer_ticket_ || !SameUser(*binding->peer_ticket_, ticket)) {
      // A connection keeps the identity it authenticated with: a sealed
      // ticket alone proves no hold of its user's key. Refused as every
      // other failure is.
      const fs::Ticket *held = binding->peer_ticket_.get();
      // Without a held ticket the line shows an empty name and uid 0 for the connection.
      RpcLogStamped(server->log_target(),
                    "SecureServer: refused ticket of %s(%u) on a connection of %s(%u)\n",
                    ticket.usercreds().username().c_str(), UidOf(ticket),
                    held ? held->usercreds().username().c_str() : "", held ? UidOf(*held) : 0);
    } else if (TicketAccepted(server, binding, *context, ticket)) {
      char text[kPeerTextSize];
      binding->FormatCurrentPeer(text, sizeof text);
      RpcLogPlain(server->log_target(), "Secureserver: Updated ticket for %s\n", text);
      answer.set_status(0);
    }
    return RpcBinding::ReplyWithMessage(context, answer);
  }

  // The entry point installed as the secure handler. The instance and thread index are not needed,
  // but the slot is: it selects the slab of work areas.
  static int Handle(RpcServer *server, int, int slot, RpcBinding *binding,
                    RpcCallContext *context, uint16_t procedure, int32_t length,
                    const uint8_t *request) {
    // Answered before a work area is taken, so this return has nothing to give back. It also means
    // that below, anything other than the challenge response is a ticket refresh.
    if (procedure != kChallengeResponseProc && procedure != kRefreshTicketProc) {
      return RpcBinding::ReplyUnknownProcedure(context);
    }
    // The reply is serialised as it is queued: the work area goes back then.
    Slab<SecureServerWA> *slab = SecureServerSlab(slot);
    SecureServerWA *wa = slab->Alloc();
    const int result = procedure == kChallengeResponseProc
                           ? Authenticate(server, binding, context, length, request, wa)
                           : RefreshTicket(server, binding, context, length, request, wa);
    // Both procedures return their result here on success and refusal alike, so this one call
    // gives the area back for every outcome. Neither may keep a pointer into it.
    slab->Free(wa);
    return result;
  }
};

namespace {

// A change to the blacklist on its way to an RPC slot. It contains its own work item and deletes
// itself after running, so the poster must not touch it once posted. The vectors are copies, since
// the caller's may be gone by the time it runs.
struct BlacklistRequest {
  WorkItemHeader item{};
  int instance;
  int slot;
  std::vector<uint32_t> uids;
  std::vector<uint64_t> times;
  bool reset = false;
  bool removal = false;

  static void Run(void *data, int32_t) {
    auto *request = static_cast<BlacklistRequest *>(data);
    // A removal uses the uids alone; `times` and `reset` count only for an addition.
    if (request->removal) {
      fs::Security::GetSecurityInstance()->RemoveBlacklistedAe(
          request->uids.data(), static_cast<int>(request->uids.size()));
    } else {
      RunBlacklistAndClose(request->instance, request->slot, request->uids.data(),
                           request->times.data(), static_cast<int>(request->uids.size()),
                           request->reset);
    }
    // Must stay last: the work item and the arrays passed above are part of the request.
    delete request;
  }
};

}  // namespace

// The list is updated first because the closing step asks it about each connection's ticket; the
// other way round, connections of newly listed users would stay open. It works on the given slot's
// table only, so connections of other slots are left to their own calls.
void RunBlacklistAndClose(int instance, int slot, const uint32_t *uids, const uint64_t *times_ms,
                          int count, bool reset) {
  fs::Security::GetSecurityInstance()->UpdateBlacklistedAe(uids, times_ms, count, reset);
  BindingTableOf(instance, slot)->CloseBlacklistedConnections();
}

void BlacklistAndCloseConnections(int instance, int slot, const std::vector<uint32_t> &uids,
                                  const std::vector<uint64_t> &times_ms, bool reset) {
  auto *request = new BlacklistRequest;
  request->instance = instance;
  request->slot = slot;
  request->uids = uids;
  request->times = times_ms;
  // Gives both arrays the one length that Run passes on. Three uids with a single time t become t,
  // 0, 0, and surplus times are cut off; without this a short vector would be read past its end.
  request->times.resize(uids.size());
  request->reset = reset;
  PostToSlot(instance, RpcCpuOfThreadIndex(slot), &request->item, BlacklistRequest::Run, request,
             0);
}

// Changes the list only: no connection is closed or reopened, and `times` stays empty because a
// removal never reads it.
void RemoveFromBlacklistAsync(int instance, int slot, const std::vector<uint32_t> &uids) {
  auto *request = new BlacklistRequest;
  request->instance = instance;
  request->slot = slot;
  request->uids = uids;
  request->removal = true;
  PostToSlot(instance, RpcCpuOfThreadIndex(slot), &request->item, BlacklistRequest::Run, request,
             0);
}

void BindingTable::CloseBlacklistedConnections() {
  // Collected first and closed afterwards, so that a Close that alters `sockets_` cannot disturb
  // the loop over it.
  std::vector<RpcPeer *> closing;
  fs::Security *security = fs::Security::GetSecurityInstance();
  for (auto &entry : sockets_) {
    const fs::Ticket *ticket = entry.second->binding()->peer_ticket();
    // A connection whose binding holds no ticket is passed over and stays open.
    if (ticket && security->IsTicketBlacklisted(ticket)) closing.push_back(entry.second);
  }
  for (RpcPeer *connection : closing) {
    char text[kIpTextSize];
    connection->peer().Format(text, sizeof text);
    const RpcLogTarget target{instance_, slot_};
    RPC_LOG_TO(target, 1,
               "Closing connection to [%s]:%u for uid %u because the ticket is blacklisted\n", text,
               connection->binding()->port(), UidOf(*connection->binding()->peer_ticket()));
    connection->Close(kRpcBlacklisted);
  }
}

void InstallSecureServerProgram() {
  // The admin member stays null and is stored as well, so administration calls go to
  // ServeRpcAdminCall from here on. An admin handler of one's own therefore has to be installed
  // after this call, together with the secure one.
  RpcBuiltinHandlers handlers;
  handlers.secure = SecureServerProgram::Handle;
  SetRpcBuiltinHandlers(handlers);
}

}  // namespace tesk
