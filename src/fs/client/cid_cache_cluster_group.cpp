// What the location cache asks of the client around the cluster group: the
// default cluster's name, the switch to the global clusters file, and the
// tickets that come with the group.
#include <cerrno>

#include "config/fc_cluster_conf.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/client/fenn_client.h"
#include "platform/trace.h"
#include "security/security.h"

namespace tesk {

std::string CidCacheLocations::DefaultClusterName() {
  FcClusterConf *conf = ProcessClusterConf();
  const char *name = conf != nullptr ? conf->GetDefaultClusterName() : nullptr;
  return name != nullptr ? name : "";
}

void CidCacheLocations::UseGlobalClustersFile(const std::string &path) {
  FcClusterConf *conf = ProcessClusterConf();
  if (conf != nullptr) conf->SetClustersFile(path.c_str());
}

// A ticket decides whom the process acts as: only clusters the client's
// own configuration names get one, and a replaced ticket is logged.
void CidCacheLocations::InstallClusterTicket(const std::string &cluster,
                                             const std::string &encoded) {
  FcClusterConf *conf = ProcessClusterConf();
  if (conf == nullptr || conf->FindCluster(cluster.c_str()) == nullptr) {
    TESK_TRACE(Cidcache, Error, "Ticket for cluster %s not installed: not a cluster of this client",
               cluster.c_str());
    return;
  }
  fs::Security *security = fs::Security::GetSecurityInstance();
  fs::TicketAndKey old;
  const bool had = security->GetTicketAndKeyForCluster(fs::ServerKey, cluster.c_str(), &old) == 0;
  if (security->SetTicketAndKeyWithEncodedString(cluster.c_str(), encoded.c_str()) != 0) {
    TESK_TRACE(Cidcache, Error, "Ticket for cluster %s is not valid", cluster.c_str());
    return;
  }
  if (had) TESK_TRACE(Cidcache, Info, "Replaced the ticket of cluster %s", cluster.c_str());
}

// The registration already installed the tickets it may (from the master,
// over an authenticated binding): the file is written without them.
void CidCacheLocations::ClusterGroupsReceived(
    const google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> &groups, bool) {
  cache_.WriteGlobalClustersConf(groups, false);
}

int UpdateGlobalConfFromGrix(FennClient *client, FcClusterConf *) {
  auto *locations = client != nullptr ? dynamic_cast<CidCacheLocations *>(client->locations())
                                      : nullptr;
  if (locations == nullptr) return ENOSYS;
  return locations->cache().GetCGInfoAndUpdateGlobalConf().status();
}

}  // namespace tesk
