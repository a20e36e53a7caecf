#include "fs/client/location_identity.h"

#include <algorithm>
#include <shared_mutex>
#include <vector>

#include "common.pb.h"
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

// The reply's status, with "no such user or group" (2) and "invalid
// argument" (22) read as a completed call: the answer is then judged by the
// fields it carries, without a server switch or a back-off.
template <typename Response>
int GrixStatusIgnoringNotFound(const google::protobuf::MessageLite &reply) {
  const int status = static_cast<const Response &>(reply).status();
  return status == 2 || status == 22 ? 0 : status;
}

// One question to the default cluster's location server: true when it
// completed.
template <typename Request, typename Response>
bool AskGrix(uint16_t procedure, const Request &request, Response *response) {
  std::shared_lock<std::shared_mutex> lock(SourcesLock());
  CidCacheLocations *source = PickSource();
  if (source == nullptr) return false;
  return source->cache().SendReqToGrixWithErrorHandling(
             fs::GrixProgramId, procedure, request, response, false, nullptr,
             GrixStatusIgnoringNotFound<Response>) == 0;
}

bool AskUser(const fs::grix::ResolveKeyCloakUserRequest &request,
             fs::grix::ResolveKeyCloakUserResponse *response) {
  return AskGrix(fs::grix::ResolveKeyCloakUserProc, request, response);
}

bool AskGroup(const fs::grix::ResolveGroupRequest &request,
              fs::grix::ResolveGroupResponse *response) {
  return AskGrix(fs::grix::ResolveGroupProc, request, response);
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
