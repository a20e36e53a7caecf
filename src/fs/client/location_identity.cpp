#include "fs/client/location_identity.h"

#include <algorithm>
#include <cstring>
#include <shared_mutex>
#include <vector>

#include "config/fc_cluster_conf.h"
#include "fs/client/cid_cache_locations.h"
#include "security/user_group_resolution.h"

namespace tesk {

namespace {

std::shared_mutex &SourcesLock() {
  static std::shared_mutex lock;
  return lock;
}

std::vector<CidCacheLocations *> &Sources() {
  static std::vector<CidCacheLocations *> sources;
  return sources;
}

// Under the shared lock: the default cluster's cache, else the first.
CidCacheLocations *PickSource() {
  const std::vector<CidCacheLocations *> &sources = Sources();
  if (sources.empty()) return nullptr;
  FcClusterConf *conf = ProcessClusterConf();
  const char *name = conf != nullptr ? conf->GetDefaultClusterName() : nullptr;
  if (name != nullptr) {
    for (CidCacheLocations *source : sources) {
      if (source->cache().clusterName() == name) return source;
    }
  }
  return sources.front();
}

// A completed question is one the location server answered; an unknown
// user is an answer without credentials.
bool AskUser(const fs::grix::ResolveKeyCloakUserRequest &request,
             fs::grix::ResolveKeyCloakUserResponse *response) {
  std::shared_lock<std::shared_mutex> lock(SourcesLock());
  CidCacheLocations *source = PickSource();
  if (source == nullptr) return false;
  int32_t uid = 0;
  std::vector<uint32_t> gids;
  std::string bytes, userName;
  bool hasBytes = false;
  const char *name = request.has_username() ? request.username().c_str() : nullptr;
  const int error = source->cache().GetUserInfoFromGrix(
      name, request.uid(), &uid, &gids, &bytes, &hasBytes, &userName);
  response->set_status(error);
  if (error != 0) return error == 2;  // 2: the server knows no such user
  fs::CredentialsMsg *creds = response->mutable_creds();
  creds->set_uid(static_cast<uint32_t>(uid));
  for (uint32_t gid : gids) creds->add_gids(gid);
  if (!userName.empty()) creds->set_username(userName);
  return true;
}

bool AskGroup(const fs::grix::ResolveGroupRequest &request,
              fs::grix::ResolveGroupResponse *response) {
  // The location server turns group names into ids, not ids into names.
  if (!request.has_groupname()) return false;
  std::shared_lock<std::shared_mutex> lock(SourcesLock());
  CidCacheLocations *source = PickSource();
  if (source == nullptr) return false;
  uint32_t gid = 0;
  const int error = source->GetUserCreds(nullptr, request.groupname().c_str(), nullptr, &gid);
  response->set_status(error);
  if (error == 0) {
    response->set_gid(static_cast<int32_t>(gid));
    response->set_groupname(request.groupname());
  }
  return true;
}

}  // namespace

void JoinIdentitySources(CidCacheLocations *source) {
  {
    std::unique_lock<std::shared_mutex> lock(SourcesLock());
    Sources().push_back(source);
  }
  IdentityQueries queries;
  queries.user = AskUser;
  queries.group = AskGroup;
  SetIdentityQueries(queries);
}

void LeaveIdentitySources(CidCacheLocations *source) {
  std::unique_lock<std::shared_mutex> lock(SourcesLock());
  auto &sources = Sources();
  sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
}

}  // namespace tesk
