#include "fs/client/location_identity.h"

#include <atomic>

#include "common.pb.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/client/fenn_client.h"
#include "platform/error_numbers.h"
#include "security/user_group_resolution.h"

namespace tesk {

namespace {

std::atomic<decltype(DefaultClusterClient::take)> g_take{nullptr};
std::atomic<decltype(DefaultClusterClient::give_back)> g_give_back{nullptr};
thread_local int t_paused = 0;

// The reply's status, with "no such user or group" (2) and "invalid
// argument" (22) read as a completed call: the answer is then judged by the
// fields it carries, without a server switch or a back-off.
template <typename Response>
int GrixStatusIgnoringNotFound(const google::protobuf::MessageLite &reply) {
  const int status = static_cast<const Response &>(reply).status();
  return status == kNoEntry || status == kInvalid ? 0 : status;
}

// One question to the default cluster's location server: true when it
// completed. Without a client of that cluster the question fails.
template <typename Request, typename Response>
bool AskGrix(uint16_t procedure, const Request &request, Response *response) {
  if (t_paused > 0) return false;
  const auto take = g_take.load(std::memory_order_acquire);
  const auto giveBack = g_give_back.load(std::memory_order_acquire);
  FennClient *client = take != nullptr ? take() : nullptr;
  if (client == nullptr) return false;
  auto *locations = dynamic_cast<CidCacheLocations *>(client->locations());
  const bool completed =
      locations != nullptr &&
      locations->cache().SendReqToGrixWithErrorHandling(fs::GrixProgramId, procedure, request,
                                                         response, false, nullptr,
                                                         GrixStatusIgnoringNotFound<Response>) == 0;
  if (giveBack != nullptr) giveBack(client);
  return completed;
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

void AskDefaultClusterForIdentities(const DefaultClusterClient &access) {
  g_give_back.store(access.give_back, std::memory_order_release);
  g_take.store(access.take, std::memory_order_release);
  IdentityQueries queries;
  queries.user = AskUser;
  queries.group = AskGroup;
  SetIdentityQueries(queries);
}

LocationIdentityPause::LocationIdentityPause() { ++t_paused; }
LocationIdentityPause::~LocationIdentityPause() { --t_paused; }

}  // namespace tesk
