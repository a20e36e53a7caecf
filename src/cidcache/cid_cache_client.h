// What the container location cache needs of the client that owns it: the
// caller's credentials for location-server requests, whether the client is
// a key-value-store client (no location servers), and where the start-up
// lookup's findings go. The file-system client implements it; tests and
// tools use DefaultCidCacheClient.
#pragma once

#include <string>
#include <vector>

#include "common.pb.h"
#include "grix.pb.h"
#include "rpc/address/ip_addr.h"

namespace tesk {

class CidCacheClient {
 public:
  virtual ~CidCacheClient() = default;
  // Fills a request's credentials with the calling thread's user. 0 or an
  // error number.
  virtual int AddCredentials(fs::CredentialsMsg *creds) = 0;
  // A key-value-store client has no location servers: every server row
  // counts as usable and the location-server list is never moved.
  virtual bool IsKvStoreClient() const { return false; }
  // The start-up root lookup found a different ZooKeeper connect string.
  virtual void SetZkConnectString(const std::string &) {}
  // The master sent the cluster-group list with a registration (the
  // global clusters file is written from it).
  virtual void ClusterGroupsReceived(
      const google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> &, bool /*nfsServer*/) {}
  // The client configuration's default cluster, whose cluster-group entry
  // heads the global clusters file.
  virtual std::string DefaultClusterName() { return std::string(); }
  // The global clusters file at `path` was replaced: the client's cluster
  // configuration reads it from now on.
  virtual void UseGlobalClustersFile(const std::string &) {}
  // A cluster-group entry's encoded ticket line, to install for `cluster`.
  virtual void InstallClusterTicket(const std::string &, const std::string &) {}
  // A heartbeat answer said whether the RDMA data path may be used.
  virtual void SetRdmaAllowed(bool) {}
  // The location server told the cluster's nodes (each node's addresses),
  // where cluster commands go.
  virtual void SetHostStatsServers(const std::vector<std::vector<IpAddr>> &) {}
};

// The process's effective user and group, as the credentials of every
// request.
class DefaultCidCacheClient : public CidCacheClient {
 public:
  int AddCredentials(fs::CredentialsMsg *creds) override;
};

}  // namespace tesk
