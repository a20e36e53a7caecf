/*
 * Goes through a cluster-group list and hands each ticket that MayInstallServerTicket accepts to
 * the process's Security instance. A refused or undecodable ticket is logged and skipped, so it
 * doesn't keep the others from being installed.
 */
#include "cidcache/cluster_group_tickets.h"

#include "cidcache/server_key_retrieval.h"
#include "platform/trace.h"
#include "security/security.h"

namespace tesk {

int InstallClusterGroupTickets(
    const google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> &groups,
    RpcBinding *from, bool fromMaster, const std::string &clustersFile) {
  int installed = 0;
  fs::Security *security = fs::Security::GetSecurityInstance();
  for (const fs::grix::ClusterGroupConf &group : groups) {
    if (!group.has_encodedticket() || group.encodedticket().empty()) continue;
    const char *cluster = group.clustername().c_str();
    if (!MayInstallServerTicket(from, fromMaster, cluster, clustersFile)) {
      TESK_TRACE(Cidcache, Error,
                 "Ticket for cluster %s in the cluster group list not installed: not from the "
                 "master over an authenticated binding, or not a cluster of this client",
                 cluster);
      continue;
    }
    // The lookup must come before the set, which would hide whether a ticket was there already.
    // Its only use is the log line about a replacement.
    fs::TicketAndKey old;
    const bool had = security->GetTicketAndKeyForCluster(fs::ServerKey, cluster, &old) == 0;
    if (security->SetTicketAndKeyWithEncodedString(cluster, group.encodedticket().c_str()) != 0) {
      TESK_TRACE(Cidcache, Error, "Ticket for cluster %s in the cluster group list is not valid",
                 cluster);
      continue;
    }
    if (had) TESK_TRACE(Cidcache, Info, "Replaced the ticket of cluster %s", cluster);
    // Reached only after a successful set, so refused, empty and undecodable tickets are not
    // counted.
    ++installed;
  }
  return installed;
}

}  // namespace tesk
