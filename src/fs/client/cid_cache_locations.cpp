/*
 * Joins the client and its container location cache in both directions: lookups and failure
 * reports go down to the cache, while credentials and host settings go up to the client.
 * MakeCidCacheLocations constructs the object and runs Init, which turns the configured hosts into
 * cache options, and hands the object out only if that succeeds. Apart from the client pointer and
 * the cache it keeps no state.
 */
#include "fs/client/cid_cache_locations.h"

#include <memory>

#include "admin/container_admin.h"
#include "cidcache/cid_cache_settings.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "security/cluster_conf_parser.h"
#include "wire/cluster_defaults.h"

namespace tesk {

// The cache receives this object while it is still being constructed; client_ is declared before
// cache_, so it is already set by then. A null cluster name is passed as an empty string.
CidCacheLocations::CidCacheLocations(FennClient *client)
    : client_(client), cache_(client->clusterName() ? client->clusterName() : "", this) {
  // The process setting is read once here; SetHardMount changes the cache's mode afterwards.
  cache_.SetHardMount(!GetCidCacheSettings().softMount.load());
}

CidCacheLocations::~CidCacheLocations() = default;

int CidCacheLocations::Init(const fs::ClusterConfEntry *entry, const char *rootVolume,
                            bool secure, uint32_t *rootCid) {
  CidCacheOptions options;
  options.secure = secure;
  options.keepNoVolumeNames = client_->alwaysLookupRootCid();
  options.useSingleKrellPort = client_->useSingleKrellPort();
  options.memoryDiePercent = Settings().memoryThresholdPercent;
  // With no entry, or an entry without a host list, the cache is started with an empty host list
  // and its Init decides the outcome.
  const std::vector<fs::GrixHost *> *hosts = entry ? entry->GetGrixHosts() : nullptr;
  for (size_t i = 0; hosts != nullptr && i < hosts->size(); ++i) {
    IpAddr *ips = nullptr;
    int count = 0;
    (*hosts)[i]->GetIPs(&ips, &count);
    GrixHostEntry host;
    // The addresses are copied into the options, in the order GetIPs gives them, and hosts keep
    // their configured order.
    host.addresses.assign(ips, ips + count);
    host.port = static_cast<uint16_t>((*hosts)[i]->GetPort());
    options.grixHosts.push_back(host);
  }
  return cache_.Init(rootVolume, options, rootCid);
}

RpcBinding *CidCacheLocations::GetBinding(uint32_t cid, bool isUpdate, int *serverIndex,
                                          int *error, bool failFast) {
  return cache_.GetBinding(cid, isUpdate, serverIndex, error, failFast);
}

// The answer depends on the server index alone; cid and binding are ignored.
bool CidCacheLocations::IsServerUsable(uint32_t, RpcBinding *, int serverIndex) {
  return cache_.IsServerUsable(serverIndex);
}

int CidCacheLocations::RemoveServer(uint32_t cid, RpcBinding *binding, bool isUpdate,
                                    int serverIndex) {
  return cache_.RemoveServer(cid, binding, isUpdate, serverIndex);
}

void CidCacheLocations::InvalidateCid(uint32_t cid) { cache_.InvalidateCid(cid); }

void CidCacheLocations::HandleEnodevForCid(uint32_t cid, RpcBinding *binding, bool isUpdate,
                                           int serverIndex) {
  cache_.HandleEnodevForCid(cid, binding, isUpdate, serverIndex);
}

int CidCacheLocations::ReportNodeFailure(uint32_t cid, RpcBinding *binding, int serverIndex) {
  return cache_.ReportNodeFailure(cid, binding, serverIndex);
}

bool CidCacheLocations::HardMount() const { return cache_.hardMount(); }

void CidCacheLocations::SetHardMount(bool on) { cache_.SetHardMount(on); }

void CidCacheLocations::AddEntriesForCid(uint32_t cid, const std::vector<IpAddr> &addresses,
                                         const std::vector<uint16_t> &ports,
                                         const char *callerName) {
  cache_.AddEntriesForCid(cid, addresses, ports, false, callerName);
}

// The tesk:: prefix is needed: inside the class the plain name finds this one-argument member,
// which hides the namespace function.
void CidCacheLocations::SetRdmaAllowed(bool allowed) { tesk::SetRdmaAllowed(client_, allowed); }

void CidCacheLocations::SetHostStatsServers(const std::vector<std::vector<IpAddr>> &servers) {
  client_->SetHostStatsServers(servers);
}

int CidCacheLocations::AddCredentials(fs::CredentialsMsg *creds) {
  return client_->AddCredentials(creds, nullptr, nullptr, nullptr);
}

// Results are gathered in locals first, so on an error the caller's outputs stay untouched. Only
// userName may be null.
int CidCacheLocations::GetUserInfo(const char *name, uint32_t uid, uint32_t *outUid,
                                   std::vector<uint32_t> *gids, std::string *bytes,
                                   std::string *userName) {
  int32_t found = 0;
  bool hasBytes = false;
  std::string foundName;
  std::vector<uint32_t> ids;
  std::string credBytes;
  // The cache takes signed uids, so large ones cross as negative numbers and are cast back:
  // 4294967294 goes in as -2, and a found value of -2 comes out as 4294967294.
  const int error = cache_.GetUserInfoFromGrix(name, static_cast<int32_t>(uid), &found, &ids,
                                               &credBytes, &hasBytes, &foundName);
  if (error != 0) return error;
  *outUid = static_cast<uint32_t>(found);
  *gids = std::move(ids);
  if (userName != nullptr) *userName = std::move(foundName);
  // Without credential bytes the output is cleared, so old contents cannot pass for this user's.
  if (hasBytes) *bytes = std::move(credBytes);
  else bytes->clear();
  return 0;
}

int CidCacheLocations::GetUserCreds(const char *user, const char *group, uint32_t *uid,
                                    uint32_t *gid) {
  int32_t found = 0;
  const int error = cache_.GetUserCredsFromGrix(user, group, &found, gid);
  // gid goes straight to the cache, whereas uid is written only on success and when a user name
  // was given, so a group-only query leaves it alone.
  if (error == 0 && user != nullptr) *uid = static_cast<uint32_t>(found);
  return error;
}

// The caller owns the returned object. On failure the result is null, *error holds the cache's
// error and the half-built object is destroyed here.
ClientLocations *MakeCidCacheLocations(FennClient *client, const fs::ClusterConfEntry *entry,
                                       uint32_t *rootCid, int *error) {
  auto locations = std::make_unique<CidCacheLocations>(client);
  // The root volume's name comes from the cluster defaults, not from the configuration entry.
  const char *rootVolume = ClusterDefaults().clusterrootvolume().c_str();
  *error = locations->Init(entry, rootVolume, client->isSecure(), rootCid);
  if (*error != 0) return nullptr;
  return locations.release();
}

}  // namespace tesk
