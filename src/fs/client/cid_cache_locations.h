// Cluster mode: the client reaches the container location cache through
// its location seam. The cache asks the cluster's location servers and
// fills its requests' credentials through the client.
#pragma once

#include "cidcache/cid_cache.h"
#include "cidcache/cid_cache_client.h"
#include "fs/client/client_locations.h"

namespace tesk {

class FennClient;
class FcClusterConf;

class CidCacheLocations : public ClientLocations, public CidCacheClient {
 public:
  explicit CidCacheLocations(FennClient *client);

  // Builds the location-server bindings from the configuration entry and
  // looks the root volume up: 0 with *rootCid, else the cache's error.
  int Init(const fs::ClusterConfEntry *entry, const char *rootVolume, bool secure,
           uint32_t *rootCid);

  RpcBinding *GetBinding(uint32_t cid, bool isUpdate, int *serverIndex, int *error,
                         bool failFast) override;
  bool IsServerUsable(uint32_t cid, RpcBinding *binding, int serverIndex) override;
  int RemoveServer(uint32_t cid, RpcBinding *binding, bool isUpdate, int serverIndex) override;
  void InvalidateCid(uint32_t cid) override;
  void HandleEnodevForCid(uint32_t cid, RpcBinding *binding, bool isUpdate,
                          int serverIndex) override;
  int ReportNodeFailure(uint32_t cid, RpcBinding *binding, int serverIndex) override;
  bool HardMount() const override;
  void SetHardMount(bool on) override;
  void AddEntriesForCid(uint32_t cid, const std::vector<IpAddr> &addresses,
                        const std::vector<uint16_t> &ports, const char *callerName) override;
  void AddContainerInfo(uint32_t cid, const fs::grix::ContainerInfo &info,
                        const char *callerName) override {
    cache_.InsertEntry(cid, info, false, false, nullptr, false, false, false, callerName);
  }
  uint32_t IpType() const override { return static_cast<uint32_t>(cache_.GetIpType()); }
  void SetNoDelete(uint32_t cid, bool on) override { cache_.SetNoDelete(cid, on); }
  bool IsMirrorOrSnapshotCid(uint32_t cid) override { return cache_.IsMirrorOrSnapshotCid(cid); }
  void DumpEntry(uint32_t cid) override { cache_.DumpEntry(cid); }
  void AddSnapMapEntry(uint32_t snapCid, uint32_t rwCid) override {
    cache_.AddSnapMapEntry(snapCid, rwCid);
  }
  RpcBinding *const *GetAllBindings(uint32_t cid, bool isUpdate, int *count) override {
    int error = 0;
    return cache_.GetAllBindings(cid, isUpdate, count, &error);
  }
  uint32_t BindingSpreadOffset() override { return cache_.BindingSpreadOffset(); }
  // The client-debug program's four cache operations (cid_cache_debug.cpp).
  std::string DebugAnswer(uint16_t procedure, int64_t value) override;

  int AddCredentials(fs::CredentialsMsg *creds) override;
  int GetUserInfo(const char *name, uint32_t uid, uint32_t *outUid, std::vector<uint32_t> *gids,
                  std::string *bytes, std::string *userName = nullptr) override;
  int GetUserCreds(const char *user, const char *group, uint32_t *uid, uint32_t *gid) override;
  int GetCidForVolume(const std::string &name, bool fresh, uint32_t *cid) override {
    if (fresh) cache_.RemoveVolumeName(name);
    return cache_.GetCidForVolume(name, kVolLinkDefault, nullptr, cid, nullptr, false, false,
                                  nullptr);
  }
  // The cluster group and the global clusters file (cid_cache_cluster_group.cpp).
  std::string DefaultClusterName() override;
  void UseGlobalClustersFile(const std::string &path) override;
  void InstallClusterTicket(const std::string &cluster, const std::string &encoded) override;
  void ClusterGroupsReceived(
      const google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> &groups,
      bool nfsServer) override;
  void SetRdmaAllowed(bool allowed) override;
  void SetHostStatsServers(const std::vector<std::vector<IpAddr>> &servers) override;
  ~CidCacheLocations() override;

  CidCache &cache() { return cache_; }

 private:
  FennClient *client_;
  CidCache cache_;
};

// The cluster-group update of the process's cluster configuration: asks
// the location servers of `client` for the group and writes the global
// clusters file. 0, the request's error or the reply's status.
int UpdateGlobalConfFromGrix(FennClient *client, FcClusterConf *conf);

// The factory FennClient::Init uses in cluster mode.
ClientLocations *MakeCidCacheLocations(FennClient *client, const fs::ClusterConfEntry *entry,
                                       uint32_t *rootCid, int *error);

}  // namespace tesk
