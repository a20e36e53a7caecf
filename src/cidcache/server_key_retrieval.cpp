// Server key and server ticket fetches from the location servers.
//
// A key or ticket from a location server changes what the process trusts,
// so the fetches install nothing that is not plainly there: a reply
// without a key (or with an empty one) stores no key, and a ticket is
// stored only when it came over an authenticated, encrypted binding and
// names a cluster of the client's own clusters file. A ticket replaced in
// the store is logged by cluster and type, never by content.
#include "cidcache/server_key_retrieval.h"
#include "cidcache/server_key_steps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "grix.pb.h"
#include "platform/errno_text.h"
#include "platform/error_numbers.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/runtime/rpc_log.h"
#include "security/cluster_conf_parser.h"
#include "security/security.h"
#include "security/security_log.h"

namespace tesk {

namespace {

constexpr int kBecomingMaster = kNoSuchProcess;
constexpr int kNoPrivilege = kNotPermitted;
constexpr int kUntrustedReply = kDenied;
constexpr int kNoKeyInReply = EBADMSG;

}  // namespace

HostText HostOf(RpcBinding *binding) {
  HostText text;
  if (binding && binding->address_count() > 0 && binding->address(0).IsIpv4()) {
    const uint32_t v = binding->address(0).Ipv4();
    text = {v >> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff, binding->port()};
  } else if (binding) {
    text.port = binding->port();
  }
  return text;
}

namespace {

fs::Security *Sec() { return fs::Security::GetSecurityInstance(); }

bool HasKeyBytes(const fs::Key &key) { return key.has_key() && !key.key().empty(); }

}  // namespace

KeyReplyStep ClassifyKeyReply(RpcBinding *binding, int e, int s, const char *name, uint32_t uid,
                              int *result) {
  SecDebug("Received the call back from the grix request\n");
  const HostText h = HostOf(binding);
  if (e != 0) {
    SecInfo("RPC to GRIX %d.%d.%d.%d:%d failed with error: %d. Will try the next GRIX..\n\n",
            h.a, h.b, h.c, h.d, h.port, e);
    SecDebug("Trying the next GRIX.\n");
    return KeyReplyStep::kNextHost;
  }
  if (s == kBecomingMaster || s == kNextGrix) {
    SecInfo("%s RPC to GRIX %d.%d.%d.%d:%d failed with status: %d. Will try the next GRIX..\n\n",
            name, h.a, h.b, h.c, h.d, h.port, s);
    if (s == kNextGrix) {
      SecDebug("Trying the next GRIX.\n");
      return KeyReplyStep::kNextHost;
    }
    SecDebug("Waiting for %d secs as GRIX is becoming master.\n", kBecomingMasterWaitSeconds);
    SecDebug("Sleeping for %d before retrying for server key\n", kBecomingMasterWaitSeconds);
    return KeyReplyStep::kSameHostLater;
  }
  if (s == kNoPrivilege) {
    SecError("%s RPC to GRIX %d.%d.%d.%d:%d failed with status: %d. The provided uid %d lacks "
             "privileges to send this RPC.\n\n",
             name, h.a, h.b, h.c, h.d, h.port, s, static_cast<int>(uid));
    *result = s;
    return KeyReplyStep::kFinish;
  }
  if (s != 0) {
    SecError("%s RPC to GRIX %d.%d.%d.%d:%d failed with status: %d. Exiting..\n\n", name, h.a,
             h.b, h.c, h.d, h.port, s);
    *result = s;
    return KeyReplyStep::kFinish;
  }
  return KeyReplyStep::kStore;
}

int StoreServerKeyReply(const fs::grix::GetServerKeyResponse &reply, const char *cluster,
                        const fs::CredentialsMsg &creds, RpcBinding *binding) {
  if (!reply.has_serverkey() || !HasKeyBytes(reply.serverkey())) {
    const HostText h = HostOf(binding);
    SecError("GetServerKeyRequest reply of GRIX %d.%d.%d.%d:%d carries no server key\n", h.a, h.b,
             h.c, h.d, h.port);
    return kNoKeyInReply;
  }
  if (reply.blacklist_size() > 0) {
    // Added to this RPC thread's table (the fetch runs on the first RPC
    // thread), and the connections of that thread whose peers' tickets
    // are now blacklisted close at once.
    std::vector<uint32_t> uids;
    std::vector<uint64_t> times;
    for (const auto &entry : reply.blacklist()) {
      uids.push_back(entry.uid());
      times.push_back(entry.blacklisttime());
    }
    int instance = 0;
    DispatchGetCpuAndInstance(&instance);
    RunBlacklistAndClose(instance, 0, uids.data(), times.data(), static_cast<int>(uids.size()),
                         false);
  }
  SecDebug("Received the server key from grix.\n");
  fs::ClusterConfParser parser;
  const char *defaultCluster = parser.GetDefaultClusterName();
  if (defaultCluster && std::strcmp(defaultCluster, cluster) == 0) {
    Sec()->SetKey(fs::ServerKey, &reply.serverkey());
    if (reply.has_clusterkey() && HasKeyBytes(reply.clusterkey())) {
      Sec()->SetKey(fs::ClusterKey, &reply.clusterkey());
    }
  }
  SecDebug("Generating the server ticket and key using server key received.\n");
  std::vector<unsigned> gids(creds.gids().begin(), creds.gids().end());
  fs::TicketAndKey ticket;
  const int made = Sec()->GenerateTicketAndKeyUsingServerKey(
      fs::ServerKey, &reply.serverkey(), nullptr, 0, creds.uid(), gids.data(),
      static_cast<unsigned>(gids.size()), fs::Security::MAX_EXPIRY_TIME, 0, nullptr, &ticket);
  if (made != 0) {
    SecError("Generating the server ticket for cluster %s failed with %d\n", cluster, made);
    return made;
  }
  SecDebug("Setting the server key and ticket in the ticket and keystore.\n");
  return StoreTicketLogged(fs::ServerKey, cluster, ticket);
}

int StoreServerTicketReply(const fs::grix::GetServerTicketResponse &reply, const char *cluster,
                           fs::ServerKeyType type, RpcBinding *binding) {
  SecDebug("Received the server ticket from grix.\n");
  if (!reply.has_serverticket() || reply.serverticket().encryptedticket().empty()) {
    SecError("GetServerTicketRequest reply for cluster %s carries no ticket\n", cluster);
    return kNoKeyInReply;
  }
  // A status-0 answer comes from the master (the others answer 30).
  if (!MayInstallServerTicket(binding, true, cluster, std::string())) {
    SecError("Server ticket for cluster %s refused: not over an authenticated binding or "
             "not a cluster of this client\n",
             cluster);
    return kUntrustedReply;
  }
  return StoreTicketLogged(type, cluster, reply.serverticket());
}

// The credentials of the cluster's server ticket (GrixKey entry).
int GrixKeyCredentials(const char *cluster, fs::CredentialsMsg *creds) {
  fs::TicketAndKey grixTicket;
  const int found = Sec()->GetTicketAndKeyForCluster(fs::GrixKey, cluster, &grixTicket);
  if (found != 0) return found;
  if (grixTicket.has_usercreds()) *creds = grixTicket.usercreds();
  return 0;
}

int GetServerTicketFileLocation(char *buffer, int length) {
  const char *home = std::getenv("TESK_HOME");
  if (buffer == nullptr || length <= 0) return 0;
  std::snprintf(buffer, static_cast<size_t>(length), "%s/%s", home ? home : "/opt/tesk",
                "conf/teskserverticket");
  return 0;
}

int SetServerTicketFile() {
  char path[256];
  GetServerTicketFileLocation(path, sizeof path);
  return Sec()->SetTicketAndKeyFile(path);
}

int CheckServerTicket(const char *cluster, fs::ServerKeyType type) {
  SecDebug("Checking the presence of server ticket for cluster %s.\n", cluster);
  fs::TicketAndKey ticket;
  return Sec()->GetTicketAndKeyForCluster(type, cluster, &ticket);
}

int HasServerKey(fs::ServerKeyType type) {
  fs::Key key;
  return Sec()->GetKey(type, &key);
}

bool MayInstallServerTicket(RpcBinding *binding, bool fromMaster, const char *cluster,
                            const std::string &clustersFile) {
  if (!binding || !binding->secure() || !fromMaster || !cluster || !*cluster) return false;
  fs::ClusterConfParser parser(clustersFile.empty() ? nullptr : clustersFile.c_str());
  return parser.FindEntry(cluster) != nullptr;
}

int StoreTicketLogged(fs::ServerKeyType type, const char *cluster, const fs::TicketAndKey &tk) {
  fs::TicketAndKey old;
  if (Sec()->GetTicketAndKeyForCluster(type, cluster, &old) == 0) {
    SecInfo("Replacing the server ticket of key type %d for cluster %s\n", static_cast<int>(type),
            cluster);
  }
  return Sec()->SetTicketAndKey(type, cluster, &tk);
}

int DeriveKrellUtilTicket(const char *path, fs::ServerKeyType type) {
  // Both lines go to the RPC log of the first RPC thread of the caller's
  // instance, without the line prefix.
  int instance = 0;
  DispatchGetCpuAndInstance(&instance);
  const RpcLogTarget log{instance, 0};
  const int loaded = Sec()->SetTicketAndKeyFile(path);
  if (loaded != 0) {
    RpcLogPlain(log, "Failed to set the server ticket file %s, err (%d) %s\n", path, loaded,
                ErrnoToString(loaded));
    return -1;
  }
  fs::ClusterConfParser parser;
  const char *name = parser.GetDefaultClusterName();
  const std::string cluster = name ? name : "";
  fs::TicketAndKey entry;
  int found = Sec()->GetTicketAndKeyForCluster(type, cluster.c_str(), &entry);
  // An entry without a key gives nothing to derive from.
  if (found == 0 && !HasKeyBytes(entry.userkey())) found = ENOENT;
  if (found != 0) {
    RpcLogPlain(log, "Could not find ticketandkey entry err (%d) %s\n", found,
                ErrnoToString(found));
    return -1;
  }
  Sec()->SetKey(fs::KrellUtilKey, &entry.userkey());
  const std::vector<unsigned> gids(entry.usercreds().gids().begin(),
                                   entry.usercreds().gids().end());
  fs::TicketAndKey ticket;
  const int made = Sec()->GenerateTicketAndKeyUsingServerKey(
      fs::KrellUtilKey, &entry.userkey(), nullptr, 0, entry.usercreds().uid(), gids.data(),
      static_cast<unsigned>(gids.size()), fs::Security::MAX_EXPIRY_TIME, 0, nullptr, &ticket);
  if (made != 0) return -1;
  return Sec()->SetTicketAndKey(fs::KrellUtilKey, cluster.c_str(), &ticket);
}

int SetupKrellUtilTicket() {
  char path[256];
  GetServerTicketFileLocation(path, sizeof path);
  return DeriveKrellUtilTicket(path, fs::GrixKey);
}

int SetupKrellUtilTicketFromFile(const char *path) {
  return DeriveKrellUtilTicket(path, fs::GrixKey);
}

int SecuritySetTicketAndKeyWithEncodedString(const char *cluster, const char *encoded) {
  return Sec()->SetTicketAndKeyWithEncodedString(cluster, encoded);
}


}  // namespace tesk
