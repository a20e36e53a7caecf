// The client's uid cache and the group test built on it.
#include "fs/client/client_uid_cache.h"

#include <algorithm>

#include "fs/client/fenn_client.h"
#include "platform/trace.h"

namespace tesk {

bool ClientUidResolver::AtGrix() const { return client_->ServerResolutionRule(); }

// Gives a remote answer or an error and does no local lookup itself. The early return comes before
// any output is written, so gids, name and credBytes keep what the caller had.
int ClientUidResolver::ResolveUser(uint32_t uid, std::vector<uint32_t> *gids, std::string *name,
                                   std::string *credBytes) {
  ClientLocations *locations = client_->locations();
  if (!AtGrix() || locations == nullptr) {
    TESK_TRACE(Client, Debug, "Not resolving userId: %d", static_cast<int>(uid));
    return ClientLocations::kNoLocationServer;
  }
  uint32_t found = 0;
  // Cleared before the request so that a name left from an earlier lookup is not taken for this
  // uid's. The pointer must not be null.
  name->clear();
  const int error = locations->GetUserInfo(nullptr, uid, &found, gids, credBytes, name);
  if (error != 0) {
    TESK_TRACE(Client, Error, "Failed to fetch userId: %d info from grix, err: %d",
               static_cast<int>(uid), error);
  }
  return error;
}

UidCache *FennClient::uidCache() { return uidCache_.get(); }

// The lookup's result is not looked at. When it adds no gids the list stays empty and the answer
// is false.
bool FennClient::IsUserInGroup(uint32_t uid, uint32_t gid) {
  std::vector<uint32_t> gids;
  uidCache_->GetUserInfo(uid, &gids, nullptr, nullptr);
  return std::find(gids.begin(), gids.end(), gid) != gids.end();
}

}  // namespace tesk
