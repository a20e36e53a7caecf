// The user ticket of a secure cluster: checked at creation, read into the
// client's identity, renewed from a single sign-on token when it runs out.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "config/client_services.h"
#include "fs/cache/id_name_tables.h"
#include "fs/cache/uid_cache.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/library_startup.h"
#include "fs/client/user_lookup.h"
#include "platform/api_common_error_string.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/process_identity.h"
#include "platform/trace.h"
#include "rpc/binding/table_ticket_refresh.h"
#include "security/cluster_conf_parser.h"
#include "security/security.h"
#include "security/sso_ticket_fetch.h"

namespace tesk {

namespace {

// The process's client RPC instance, whose threads the client's calls use.
constexpr int kRpcInstance = 0;

const char *NameOrNone(const char *name) { return name ? name : "(no-name)"; }

int64_t NowSeconds() { return LeasedRealtimeNanos() / 1'000'000'000; }

// Only the first path is tested. The second is returned whether or not it can be read, so a
// missing file shows up only when the path is used.
std::string FirstReadable(const char *first, const char *second) {
  const std::string home = GetTeskHome();
  std::string path = home + first;
  if (access(path.c_str(), R_OK) == 0) return path;
  path = home + second;
  TESK_TRACE(Client, Debug, "using default %s", path);
  return path;
}

}  // namespace

// The ticket refresh of one RPC thread slot, on behalf of a client.
struct ClientTicketRefresh {
  // The request lies inside this object and its owner field points back to it.
  // ReloadTicketCredentials allocates one per slot and RefreshTicketCB deletes it, so the request
  // lives until its completion has run.
  TicketRefreshRequest request;
  FennClient *client = nullptr;
};

void FennClient::RefreshTicketCB(TicketRefreshRequest *request, int error) {
  auto *refresh = static_cast<ClientTicketRefresh *>(request->owner);
  // Copied out because the client is still needed after refresh is deleted.
  FennClient *client = refresh->client;
  // Users resolved under the old ticket are resolved again.
  client->uidCache()->Clear();
  TESK_TRACE(Client, Debug, "RefreshTicketCB: ticket Updated at %ld on rpcThr %d err %d",
             static_cast<long>(client->lastTicketRefreshTime_.load()), request->slot, error);
  // This frees the request too, so its slot had to be traced before.
  delete refresh;
  // The client is not destroyed before its last slot is done.
  std::lock_guard<std::mutex> lock(client->stopMutex_);
  // Counting and notifying both happen under stopMutex_, so a thread waiting with that mutex
  // cannot see zero and go on to destroy the client before the notification is done.
  if (--client->pendingTicketRefreshes_ == 0) client->callsDone_.notify_all();
}

bool FennClient::CheckServerTicket() {
  fs::TicketAndKey ticket;
  const int error = fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
      keyType_, clusterName(), &ticket);
  // Both tests must pass: a ticket can be found in the store and still not be usable. The trace
  // below then shows err 0.
  if (error == 0 && fs::Security::GetSecurityInstance()->IsTicketAndKeyUsable(&ticket)) {
    return true;
  }
  TESK_TRACE(Client, Error, "cluster %s has invalid ticket %s err %d", NameOrNone(clusterName()),
             userTicketFile_, error);
  return false;
}

int FennClient::FetchTicketFromToken() {
  // A missing file is fine, since the fetch is to write it; a file that exists but cannot be
  // written ends the attempt before the token is used.
  if (access(userTicketFile_.c_str(), W_OK) != 0 && errno != ENOENT) {
    // Saved first, because the trace call may change errno.
    const int error = errno;
    TESK_TRACE(Client, Error, "cluster %s Ticket %s has no write permissions set err: %s",
               NameOrNone(clusterName()), userTicketFile_, ApiCommonErrorString(error));
    return error;
  }
  const std::string clusters =
      FirstReadable("/conf/global-tesk-clusters.conf", "/conf/tesk-clusters.conf");
  const std::string trust =
      FirstReadable("/conf/global-ssl-truststore", "/conf/ssl_truststore.pem");
  SsoFetchRequest request;
  request.tokenPath = jwtTokenPath_;
  request.ticketPath = userTicketFile_;
  request.clustersPath = clusters;
  request.trustStorePath = trust;
  // Without the variable, refreshTokenPath keeps its default.
  if (const char *refresh = getenv("TESK_JWT_REFRESH_TOKEN_LOCATION")) {
    request.refreshTokenPath = refresh;
  }
  const int result = FetchTicketsFromJwt(request);
  if (result != 0) {
    TESK_TRACE(Client, Error, "Could not fetch Ticket %s from token %s for cluster %s err %s",
               userTicketFile_, jwtTokenPath_, NameOrNone(clusterName()),
               ApiCommonErrorString(result));
    return result;
  }
  // The fresh file replaces what the security store holds.
  fs::Security::GetSecurityInstance()->SetTicketAndKeyFile(userTicketFile_.c_str());
  return 0;
}

// Tries the ticket file first and the token second. An unreadable file that does exist is an error
// at once, while a missing or unusable ticket leads to the token. A ticket that was fetched but
// fails the check gives kInvalid; having no token gives kNoEntry.
int FennClient::EnsureTicket() {
  if (access(userTicketFile_.c_str(), R_OK) != 0 && errno != ENOENT) {
    const int error = errno;
    TESK_TRACE(Client, Error, "%s is not a valid TicketPath for cluster %s errno %d",
               userTicketFile_, NameOrNone(clusterName()), error);
    return error;
  }
  // Readability is tested again because the test above also lets a missing file through.
  if (access(userTicketFile_.c_str(), R_OK) == 0 && CheckServerTicket()) return 0;
  if (!jwtTokenPath_.empty()) {
    const int error = FetchTicketFromToken();
    if (error != 0) return error;
    return CheckServerTicket() ? 0 : kInvalid;
  }
  TESK_TRACE(Client, Error, "cluster %s has no valid Ticket and no Token",
             NameOrNone(clusterName()));
  return kNoEntry;
}

// Returns 0 when the ticket outlasts the margin or when a fetch worked. After a fetch, 0 speaks
// for the fetch alone: an unusable new ticket is only traced.
int FennClient::CheckTicketExpiry(uint64_t marginSeconds) {
  fs::TicketAndKey ticket;
  const int error = fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
      keyType_, clusterName(), &ticket);
  if (error != 0) {
    TESK_TRACE(Client, Error, "Cannot get UserTicket for key %d clusterName %s",
               static_cast<int>(keyType_), NameOrNone(clusterName()));
    return error;
  }
  // The margin is added to the present time, not taken from the expiry, because the unsigned
  // difference would wrap for an expiry smaller than the margin. With time 1000 and margin 60, an
  // expiry of 1061 is still valid and 1060 is renewed.
  if (static_cast<uint64_t>(NowSeconds()) + marginSeconds < ticket.expirytime()) {
    TESK_TRACE(Client, Debug, "Ticket is valid and not expired yet for key %d clusterName %s",
               static_cast<int>(keyType_), NameOrNone(clusterName()));
    return 0;
  }
  if (!jwtTokenPath_.empty()) {
    const int result = FetchTicketFromToken();
    if (result != 0) {
      TESK_TRACE(
          Client, Error, "Could not fetch valid Ticket %s from token %s for cluster %s err %s",
          userTicketFile_, jwtTokenPath_, NameOrNone(clusterName()), ApiCommonErrorString(result));
      return result;
    }
    CheckServerTicket();
    return 0;
  }
  TESK_TRACE(Client, Error, "cluster %s has no valid Ticket and no Token",
             NameOrNone(clusterName()));
  return kNoEntry;
}

// Copies the ticket's user, groups and id lists into the client. At creation (`reload` false) it
// also sets the process identity and returns that call's result; a reload leaves the process
// identity alone.
int FennClient::ReadTicketIdentity(bool reload) {
  fs::TicketAndKey ticket;
  const int error = fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
      keyType_, clusterName(), &ticket);
  if (error != 0) {
    TESK_TRACE(Client, Error, "Failed to get ticket Info error %d", error);
    return error;
  }
  const fs::CredentialsMsg &creds = ticket.usercreds();
  if (creds.has_username()) {
    {
      // The name has its own lock, released before the uid table is touched and before
      // identityLock_ is taken, so the two locks are not nested here.
      std::lock_guard<std::mutex> lock(userNameLock_);
      ticketUserName_ = creds.username();
    }
    InsertUidTableEntry(creds.uid(), creds.username().c_str(), true);
  }
  {
    std::lock_guard<std::mutex> lock(identityLock_);
    if (creds.gids_size() == 0) {
      TESK_TRACE(Client, Error, "Failed to get groups info.");
    } else {
      // The first group of the ticket becomes the primary one: groups 100, 20 give gid and
      // primaryGid 100, and both stay in gids. A ticket without groups leaves the earlier group
      // values in place, while the uid is still replaced.
      identity_.gid = identity_.primaryGid = creds.gids(0);
      identity_.gids.assign(creds.gids().begin(), creds.gids().end());
    }
    identity_.uid = identity_.realUid = creds.uid();
    // Stored after the uid and groups with release order, so a thread that loads this stamp with
    // acquire order also sees those writes.
    identityStamp_.store(NewIdentityStamp(), std::memory_order_release);
    ticketIdListA_.assign(ticket.auxidsa().begin(), ticket.auxidsa().end());
    ticketIdListB_.assign(ticket.auxidsb().begin(), ticket.auxidsb().end());
    // Only this list is sorted; ticketIdListA_ keeps the ticket's order.
    std::sort(ticketIdListB_.begin(), ticketIdListB_.end());
  }
  // Assigned on each read, so a new ticket can also take the right away. The two flags below are
  // only ever raised here.
  impersonationEnabled_ = ticket.has_canimpersonate() && ticket.canimpersonate();
  if (ticket.auxidsa_size() > 0 || ticket.auxidsb_size() > 0) ticketHasIdLists_ = true;
  if (ticket.auxflaga()) ticketFlag11_ = true;
  const std::string tableName = GetUserNameForUid(creds.uid());
  TESK_TRACE(Client, Debug, "Default uid,username set to secure uid = %llu, %s",
             static_cast<unsigned long long>(creds.uid()), tableName.c_str());
  if (!reload) {
    std::lock_guard<std::mutex> lock(GlobalInitLock());
    const DefaultIdentity identity = Identity();
    const std::string group = GetGroupNameForGid(identity.gid);
    return SetProcessIdentity(creds.username().c_str(), identity.uid, group.c_str(),
                              identity.gid, true);
  }
  return 0;
}

int FennClient::ReloadTicketCredentials() {
  // The identity comes first: if it cannot be read, no slot is queued and the caller gets the
  // error.
  if (const int error = ReadTicketIdentity(true)) {
    TESK_TRACE(Client, Error, "Failed to read credential from new ticket err %d", error);
    return error;
  }
  for (int slot : TicketRefreshSlots(kRpcInstance)) {
    // One heap object per slot, because the refreshes complete separately and each completion
    // deletes its own.
    auto *refresh = new ClientTicketRefresh;
    refresh->client = this;
    refresh->request.completion = RefreshTicketCB;
    refresh->request.owner = refresh;
    refresh->request.instance = kRpcInstance;
    refresh->request.slot = slot;
    {
      std::lock_guard<std::mutex> lock(stopMutex_);
      // Counted before queueing, since the completion may run on another thread straight away and
      // would otherwise lower a count not yet raised.
      ++pendingTicketRefreshes_;
    }
    // From here the object belongs to the completion, which may already have deleted it, so it
    // must not be touched again.
    QueueTicketRefresh(&refresh->request);
  }
  // Zero means the refreshes are queued, not finished; pendingTicketRefreshes_ tells when the last
  // one is done.
  return 0;
}

}  // namespace tesk
