/*
 * Finds the default cluster, remembers its name under a mutex and, when that cluster is secure,
 * loads a ticket file and installs the key of the cluster's ticket. The name is stored before the
 * security steps, so HostDefaultCluster returns it even if one of them fails.
 */
#include <cerrno>
#include <mutex>
#include <string>

#include "async/host/host_bootstrap.h"
#include "cidcache/server_key_retrieval.h"
#include "security/cluster_conf_parser.h"
#include "security/security.h"

namespace tesk {

namespace {

std::mutex g_cluster_mutex;
std::string g_default_cluster;  // under g_cluster_mutex

int LoadUserTicketFile(fs::Security *security) {
  unsigned char path[1024];
  const int located = security->GetUserTicketAndKeyFileLocation(path, sizeof path);
  if (located != 0) return located;
  return security->SetTicketAndKeyFile(reinterpret_cast<const char *>(path));
}

}  // namespace

std::string HostDefaultCluster() {
  std::lock_guard<std::mutex> lock(g_cluster_mutex);
  // The copy is made under the lock, so a later change of the default cannot affect the caller's
  // string.
  return g_default_cluster;
}

int InitDefaultClusterSecurity(bool server_ticket) {
  std::string cluster;
  {
    fs::ClusterConfParser parser;
    const char *name = parser.GetDefaultClusterName();
    if (name == nullptr) return ENOENT;
    // Copied here because the pointer may not outlive the parser.
    cluster = name;
  }
  {
    std::lock_guard<std::mutex> lock(g_cluster_mutex);
    g_default_cluster = cluster;
  }
  if (!fs::Security::IsSecurityEnabled(cluster.c_str())) return 0;
  fs::Security *security = fs::Security::GetSecurityInstance();
  const int loaded = server_ticket ? SetupKrellUtilTicket() : LoadUserTicketFile(security);
  if (loaded != 0) return loaded;
  fs::TicketAndKey ticket;
  const int found = security->GetTicketAndKeyForCluster(fs::ServerKey, cluster.c_str(), &ticket);
  if (found != 0) return found;
  // A ticket without a key would leave the server unable to read any
  // ticket while reporting success.
  if (ticket.userkey().key().empty()) return ENOENT;
  // Both keys are tried even if the first fails, and the first error wins: results 5 and 7 give 5,
  // 0 and 7 give 7.
  const int server = security->SetKey(fs::ServerKey, &ticket.userkey());
  const int utility = security->SetKey(fs::KrellUtilKey, &ticket.userkey());
  return server != 0 ? server : utility;
}

}  // namespace tesk
