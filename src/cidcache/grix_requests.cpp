// The exchange with the location server and the generic request loops
// built on it: try counter, server switch, back-offs, ticket errors.
#include <unistd.h>

#include <cstdio>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "cidcache/grix_request_rules.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "security/security.h"
#include "wire/location_request_rules.h"

namespace tesk {

namespace {

constexpr const char *kSendReqName = "tesk::fs::CidCache::SendReqToGRIXWithErrorHandling";

// The procedures that change the cluster's state, sent to the master.
bool IsMasterProcedure(uint16_t procedure) {
  // A procedure number listed here makes MakeGrixRpcCall set rules.master; one left out is sent
  // with master false. SendReqToGrixWithErrorHandling does not consult this list, because its
  // caller passes master itself.
  switch (procedure) {
    case 2: case 8: case 16: case 22: case 31: case 33: case 61: case 72: case 327:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The text is a fragment that MakeGrixRpcCall sets into "failed since there is %s to reach GRIX",
// so a new name has to read well there. The three cases are the codes IsTicketError accepts, and
// the two lists have to stay in step.
const char *TicketErrorName(int error) {
  switch (error) {
    case kTicketExpired: return "expired ticket";
    case kTicketMissing: return "no ticket";
    case kTicketInvalid: return "invalid ticket";
    default: return "unknown reason";
  }
}

bool IsTicketError(int error) {
  return error == kTicketExpired || error == kTicketMissing || error == kTicketInvalid;
}

fs::IPType CidCache::GetIpType() const {
  // The values 1 and 2 are the internal and external bits that GetClientClass also builds, so a
  // stored 3 passes true for both. One load keeps both tests on the same value even if another
  // thread stores a new one in between.
  const int kinds = addressKinds_.load();
  return IpTypeForNetworks((kinds & 1) != 0, (kinds & 2) != 0);
}

// Returns a copy made under cacheLock_, so the caller can go on reading it after another thread
// changes topology_.
std::string CidCache::Topology() {
  std::lock_guard<std::mutex> lock(cacheLock_);
  return topology_;
}

void CidCache::UpgradeToHardMountOn3() {
  // The change goes one way: hardMount_ becomes true or is left alone, and the soft mount setting
  // wins.
  if (!GetCidCacheSettings().softMount.load()) hardMount_.store(true);
}

// Makes a single try and returns the error of the send itself; a status inside the reply is left
// to the caller. GetGrixBindingChecked takes grixLock_ and may reread the clusters file, so this
// must not be called with that lock held.
int CidCache::SendToGrix(uint16_t program, uint16_t procedure,
                         const google::protobuf::MessageLite &request,
                         google::protobuf::MessageLite *reply, bool master, RpcBinding **used) {
  RpcBinding *binding = GetGrixBindingChecked(master);
  // Written before the null test, so the caller also learns when there was no binding.
  if (used) *used = binding;
  if (!binding) {
    errno = kNoGrixBinding;
    return kNoGrixBinding;
  }
  char peer[kPeerTextSize];
  GrixPeerText(binding, peer, sizeof peer);
  TESK_TRACE(Cidcache, Debug, "Sending RPC to GRIX: %s", peer);
  // The same reply object can serve several tries, and clearing it keeps fields of an earlier
  // answer from being taken for this one.
  reply->Clear();
  GTrace *trace = CurrentTrace();
  // Decided once, so that the start and end of the timing agree. If tracing were tested again
  // after the send and had been switched on meanwhile, startMs would still be 0 and the time
  // reported would be meaningless.
  const bool profile = trace && trace->Enabled(TraceModule::ProfileRpc, TraceLevel::Debug);
  const uint64_t startMs = profile ? NowMillis() : 0;
  const int e = binding->SendRequest(program, procedure, &request, reply);
  if (profile) {
    TESK_TRACE(ProfileRpc, Debug,
               "Profile: GrixRpcDone: server %s took %ld msec for ProgId: %u ProcId: %u error %d ",
               peer, static_cast<long>(NowMillis() - startMs), unsigned(program),
               unsigned(procedure), e);
  }
  if (e != 0) {
    // This one error is traced at Debug and the others at Error; it is still returned like the
    // rest.
    if (e == kSymlinkLoop) {
      TESK_TRACE(Cidcache, Debug, "Send to GRIX: %s received error %s(%lld)", peer,
                 ApiCommonErrorString(e), static_cast<long long>(e));
    } else {
      TESK_TRACE(Cidcache, Error, "Send to GRIX: %s received error %s(%lld)", peer,
                 ApiCommonErrorString(e), static_cast<long long>(e));
    }
  }
  return e;
}

int CidCache::MakeGrixRpcCall(uint16_t procedure, const google::protobuf::MessageLite &request,
                              google::protobuf::MessageLite *reply) {
  static const char kFunction[] = "tesk::fs::CidCache::MakeGRIXRpcCall";
  // With nullptr as StatusOf the loop is given no way to read a status from the reply, which is
  // why the trace below prints -1 for it.
  GrixRequestRules rules(kFunction, "RPC", procedure, nullptr);
  rules.master = IsMasterProcedure(procedure);
  rules.softMountOneTry = true;
  rules.keepsReply = true;
  const long long proc = procedure;
  rules.sent = [proc](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug, "RPC to GRIX %s, PROC Id: %lld, return: %lld resp status: %lld",
               t.peer, proc, static_cast<long long>(t.error), -1LL);
  };
  rules.unsupported = [proc](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug, "For GRIX %s, RPC(%lld) not supported", t.peer, proc);
  };
  rules.ticketed = [proc](const GrixTry &t) {
    TESK_TRACE(
        Cidcache, Error,
        "RPC(%lld) failed since there is %s to reach GRIX. Use tesklogin to obtain a ticket and retry",
        proc, TicketErrorName(t.error));
  };
  rules.failed = [proc](const GrixTry &t) {
    TESK_TRACE(Cidcache, Error, "Send to GRIX %s failed with RPC error %s(%lld) RPC Id: %lld",
               t.peer, ApiCommonErrorString(t.error), static_cast<long long>(t.error), proc);
  };
  // A soft mount left without a server ends without the back-off.
  bool exhausted = false;
  // The movedOn hook notes whether the last move found no server, and the pause hook reads that
  // note. Both hold a reference to a local of this function, which stays alive because CallGrix
  // returns before the function does.
  rules.movedOn = [&exhausted](const GrixTry &, bool none) { exhausted = none; };
  rules.pause = [this, &exhausted](int numTries) {
    if (exhausted && !HardMountNow()) return;
    LoggedGrixFastBackoff(kFunction, __LINE__, exhausted, numTries, HardMountNow(), true);
  };
  return CallGrix(rules, request, reply);
}

// Answers 2 and 11 are bounded (kMaxTryAgainAnswers) so that an answer
// the server repeats for ever (an unknown user) cannot hang the caller;
// answers 3 end only a soft mount's request, and unreachable servers on a
// hard mount are waited out.
int CidCache::SendReqToGrixWithErrorHandling(uint16_t program, uint16_t procedure,
                                             const google::protobuf::MessageLite &request,
                                             google::protobuf::MessageLite *reply, bool master,
                                             RpcBinding **used, StatusOf statusOf) {
  // A result of 0 means that an answer arrived, not that the server agreed to the request. Callers
  // have to test the result first and then the status in the reply, as GetUserCredsFromGrix and
  // RefreshGrixInfo do.
  GrixRequestRules rules(kSendReqName, "ContainerLookup RPC", procedure, statusOf);
  rules.program = program;
  rules.master = master;
  rules.retryAnswer = RetryAnswer::kThirdTryEnds;
  rules.retriesMissing = true;
  rules.exhaustedIsTryAgain = true;
  rules.keepsReply = true;
  // Overwritten on each try the hook sees, so the caller ends up with the binding of the last one.
  rules.sent = [used](const GrixTry &t) {
    if (used) *used = t.binding;
  };
  auto failed = [procedure](const GrixTry &t, int error) {
    TESK_TRACE(Cidcache, Error, "RPC proc %d to GRIX failed with error %d(%s), grix %s",
               procedure, error, ApiCommonErrorString(error), t.peer);
  };
  rules.failed = [failed](const GrixTry &t) { failed(t, t.error); };
  // Traces two of the statuses that lead to a retry, with the status in place of the send error;
  // other retried answers pass without a trace here.
  rules.retried = [failed](const GrixTry &t) {
    if (t.status == kGrixNoSuchContainer || t.status == kGrixTryAgain) failed(t, t.status);
  };
  // The answer's status is the caller's to read.
  bool answered = false;
  rules.answered = [&answered](const GrixTry &) { answered = true; };
  const int result = CallGrix(rules, request, reply);
  // Once the answered hook has run, the loop's own result is dropped, since it may repeat the
  // status that the caller reads from the reply.
  return answered ? 0 : result;
}

// ---- Users and groups ----

int CidCache::GetUserCredsFromGrix(const char *user, const char *group, int32_t *uid,
                                   uint32_t *gid) {
  TESK_TRACE(Cidcache, Debug, "Enter GetUserCredsFromGrix, username: %s, groupname: %s",
             user ? user : "(null)", group ? group : "(null)");
  fs::grix::ResolveCredsRequest request;
  // The request carries the effective uid of the calling process, while the names below say whom
  // to look up. A null name is left unset in the request.
  request.mutable_creds()->set_uid(geteuid());
  if (user) request.set_username(user);
  if (group) request.set_groupname(group);
  fs::grix::ResolveCredsResponse reply;
  const int e = SendReqToGrixWithErrorHandling(
      fs::GrixProgramId, 195, request, &reply, false, nullptr,
      [](const google::protobuf::MessageLite &m) {
        return static_cast<const fs::grix::ResolveCredsResponse &>(m).status();
      });
  // Folds both kinds of failure into one code: the send error if there is one, otherwise the
  // status the server put in the reply.
  const int r = e != 0 ? e : reply.status();
  if (r == kGrixResolutionDisabled) {
    TESK_TRACE(Cidcache, Error, "Client asked to resolve users at GRIX, but config is disabled");
    return r;
  }
  if (r != 0) {
    TESK_TRACE(Cidcache, Debug,
               "GetUserCredsFromGrix failed, could not get username for user %s,groupname: %s "
               "error %lld",
               user ? user : "(null)", group ? group : "(null)", static_cast<long long>(r));
    return r;
  }
  // An id is written when its name was asked for and the caller gave a place for it. With a user
  // and no group, *gid keeps its old value.
  if (user && uid) *uid = static_cast<int32_t>(reply.uid());
  if (group && gid) *gid = reply.gid();
  return 0;
}

int CidCache::GetUserInfoFromGrix(const char *user, int32_t uidIn, int32_t *uid,
                                  std::vector<uint32_t> *gids, std::string *bytes, bool *hasBytes,
                                  std::string *userName) {
  static const char kFunction[] = "tesk::fs::CidCache::GetUserInfoFromGrix";
  // A given name takes precedence over uidIn, here and in the request. For a null user and uidIn
  // 1000, n is "1000", so the traces still identify the lookup.
  const std::string n = user ? std::string(user) : std::to_string(uidIn);
  fs::grix::ResolveUserRequest request;
  if (user) request.set_username(user);
  else request.set_uid(uidIn);
  TESK_TRACE(Cidcache, Debug, "Enter GetUserInfoFromGrix, username: %s", n);
  fs::grix::ResolveUserResponse reply;
  // This text shows up in the failure trace if no try ever filled in a peer. The sent hook copies
  // the name here so that it can still be printed after CallGrix has returned.
  char peer[kPeerTextSize] = "INVALID IP:PORT";
  GrixRequestRules rules(kFunction, "ResolveUser", fs::grix::ResolveUserProc,
                         StatusOfReply<fs::grix::ResolveUserResponse>);
  rules.serverRetry = ServerRetry::kMovesOn;
  // A soft mount does not wait for ever on a server that keeps asking to
  // retry; a hard mount does.
  rules.retryAnswer = RetryAnswer::kBoundedAfter;
  rules.sent = [&peer](const GrixTry &t) { snprintf(peer, sizeof peer, "%s", t.peer); };
  rules.retried = [&n](const GrixTry &t) {
    if (t.status == kGrixNotMaster) {
      TESK_TRACE(Cidcache, Debug,
                 "ResolveUser: username %s, grix %s says try-again with errno %lld", n, t.peer,
                 static_cast<long long>(t.status));
    } else {
      TESK_TRACE(Cidcache, Debug,
                 "ResolveUser: grix %s says try-again for username %s, with errno %lld", t.peer,
                 n, static_cast<long long>(t.status));
    }
  };
  rules.failed = [&n](const GrixTry &t) {
    TESK_TRACE(Cidcache, Error, "ResolveUser failed to GRIX %s, username %s", t.peer, n);
    TESK_TRACE(Cidcache, Error, "ResolveUser failed for username %s, error %s(%lld)", n,
               ApiCommonErrorString(t.error), static_cast<long long>(t.error));
  };
  const int result = CallGrix(rules, request, &reply);
  if (result == kGrixResolutionDisabled) {
    TESK_TRACE(Cidcache, Error, "Client asked to resolve users at GRIX, but config is disabled");
  } else if (result != 0) {
    TESK_TRACE(
        Cidcache, Error,
        "GetUserInfoFromGrix failed to GRIX %s, could not get userinfo for user %s, error %lld",
        peer, n, static_cast<long long>(result));
  }
  TESK_TRACE(Cidcache, Debug, "Exit GetUserInfoFromGrix, username: %s, err %d", n, result);
  // No output parameter has been touched up to this point, so on an error the caller's values are
  // unchanged.
  if (result != 0) return result;
  const fs::CredentialsMsg &creds = reply.creds();
  // A successful reply without a uid or without any group counts as an unknown user, so callers
  // that get 0 can rely on at least one gid.
  if (!creds.has_uid() || creds.gids_size() == 0) return kNoEntry;
  if (uid) *uid = static_cast<int32_t>(creds.uid());
  if (gids) gids->assign(creds.gids().begin(), creds.gids().end());
  if (userName) *userName = creds.username();
  if (creds.has_credbytes()) {
    if (bytes) *bytes = creds.credbytes();
    // Set to true but not cleared in the other case, so without bytes in the reply the caller's
    // earlier value stands.
    if (hasBytes) *hasBytes = true;
  }
  return 0;
}

// The file-server utility key of a secure cluster is the key of the
// cluster's server ticket; one installed before is kept.
void CidCache::SetKrellUtilKey() {
  const char *cluster = clusterName_.c_str();
  if (!fs::Security::IsSecurityEnabled(cluster)) return;
  fs::Security *security = fs::Security::GetSecurityInstance();
  fs::Key existing;
  // A result of 0 means a key is installed; returning here is what keeps it from being replaced by
  // the ticket's key.
  if (security->GetKey(fs::KrellUtilKey, &existing) == 0) {
    TESK_TRACE(Cidcache, Debug, "KrellUtilKey is already set for cluster %s", cluster);
    return;
  }
  fs::TicketAndKey ticket;
  // The function has no result, so a missing ticket or a failed SetKey shows up in the Debug trace
  // alone and the caller carries on without the key.
  if (security->GetTicketAndKeyForCluster(fs::ServerKey, cluster, &ticket) != 0) {
    TESK_TRACE(Cidcache, Debug, "Failed to get ticketAndKey for cluster %s", cluster);
    return;
  }
  if (security->SetKey(fs::KrellUtilKey, &ticket.userkey()) != 0) {
    TESK_TRACE(Cidcache, Debug, "Failed to set KrellUtilKey for cluster %s", cluster);
  } else {
    TESK_TRACE(Cidcache, Debug, "KrellUtilKey is set for cluster %s", cluster);
  }
}

}  // namespace tesk
