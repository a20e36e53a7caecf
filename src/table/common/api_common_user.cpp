#include "table/common/api_common_user.h"

#include <string>

#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"
#include "fs/client/user_lookup.h"
#include "platform/trace.h"

namespace tesk {

int ApiCommonSetThreadUser(FennClient *client, ApiCommonUserInfo *user) {
  TESK_TRACE(ApiCommon, Debug,
             "ApiCommonSetThreadUser: Obtaining the object info for UserInfo object %p",
             static_cast<void *>(user));
  if (client == nullptr) return 22;
  if (user == nullptr || !user->IsImpersonatedUser()) {
    SetThreadLocalDefaultUserInfo(*client);
    return 0;
  }
  const uint32_t uid = user->GetUserID();
  if (!client->ImpersonationAllowed()) {
    TESK_TRACE(ApiCommon, Debug,
               "ApiCommonSetThreadUser: Setting to default user because impersonation is not "
               "enabled");
    SetThreadLocalDefaultUserInfo(*client);
    return 0;
  }
  // The client's rule decides (it passes every uid when the client does
  // not ask for the check, as on a secure cluster whose ticket allows it).
  if (!client->UserValidForOperation(uid, GetUserNameForUid(uid).c_str())) {
    TESK_TRACE(ApiCommon, Error,
               "ApiCommonSetThreadUser: User %u is not authorized to perform this operation, "
               "check the impersonation configuration",
               uid);
    return kImpersonationRefused;
  }
  if (client->isSecure()) {
    TESK_TRACE(ApiCommon, Debug, "ApiCommonSetThreadUser: userID set to %u", uid);
  }
  const uint32_t *gids = user->GetGroupIDList();
  const int32_t count = gids != nullptr ? user->GetGroupIDCount() : 0;
  const uint8_t *message = user->GetEncryptedImpersonationMsg();
  const int32_t length = message != nullptr ? user->GetEncryptedImpersonationMsgLength() : 0;
  SetThreadLocalUserInfo(uid, gids, count, -1, message, length, 0);
  return 0;
}

}  // namespace tesk
