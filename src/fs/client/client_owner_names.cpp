// Owner and group names of a change-of-owner request turned into ids.
#include <cerrno>

#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/user_lookup.h"
#include "platform/trace.h"

namespace tesk {

int FennClient::GetUidGidForNames(const char *user, const char *group, uint32_t *uid,
                                  uint32_t *gid) {
  if (Settings().resolveUserAtServer) {
    const int error = cidCache_ ? cidCache_->GetUserCreds(user, group, uid, gid)
                                : ClientLocations::kNoLocationServer;
    if (error != 0) {
      TESK_TRACE(Client, Error,
                 "Failed to fetch username: %s groupname: %s info from grix, err: %d",
                 user != nullptr ? user : "", group != nullptr ? group : "", error);
      errno = error;
      return -1;
    }
    return 0;
  }
  // Each name given must be known: an unknown group is a failure, never
  // an owner change with some other group.
  if (user != nullptr) {
    if (const int error = GetUid(user, uid)) {
      errno = error;
      return -1;
    }
  }
  if (group != nullptr) {
    if (const int error = GetGid(group, gid)) {
      errno = error;
      return -1;
    }
  }
  return 0;
}

}  // namespace tesk
