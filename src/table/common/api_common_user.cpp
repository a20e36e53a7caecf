#include "table/common/api_common_user.h"

#include <optional>
#include <string>
#include <vector>

#include "fs/cache/id_name_tables.h"
#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"
#include "fs/client/user_lookup.h"
#include "platform/error_numbers.h"
#include "platform/process_identity.h"
#include "platform/trace.h"
#include "security.pb.h"

namespace tesk {

int ApiCommonSetThreadUser(FennClient *client, ApiCommonUserInfo *user) {
  TESK_TRACE(ApiCommon, Debug,
             "ApiCommonSetThreadUser: Obtaining the object info for UserInfo object %p",
             static_cast<void *>(user));
  if (client == nullptr) return kInvalid;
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
  if (client->impersonationChecked()) {
    // The name comes from the uid table when it holds a fresh one.
    std::string name;
    if (std::optional<std::string> cached = CachedUserName(uid)) {
      name = *cached;
    } else {
      name = GetUserNameForUid(uid);
      CacheUserName(uid, name, true);
    }
    if (!client->UserValidForOperation(uid, name.c_str())) {
      TESK_TRACE(ApiCommon, Error,
                 "ApiCommonSetThreadUser: User %u is not authorized to perform this operation, "
                 "check the impersonation configuration",
                 uid);
      return kImpersonationRefused;
    }
  } else if (client->isSecure()) {
    TESK_TRACE(ApiCommon, Debug, "ApiCommonSetThreadUser: userID set to %u", uid);
  }
  const uint32_t *gids = user->GetGroupIDList();
  const int32_t count = gids != nullptr ? user->GetGroupIDCount() : 0;
  const uint8_t *message = user->GetEncryptedImpersonationMsg();
  const int32_t length = message != nullptr ? user->GetEncryptedImpersonationMsgLength() : 0;
  SetThreadLocalUserInfo(uid, gids, count, -1, message, length, 0);
  return 0;
}

int ApiCommonGetUserInfo(FennClient *client, ApiCommonUserInfo *user) {
  TESK_TRACE(ApiCommon, Debug, "GetUserInfo: Getting info for object %p\n",
             static_cast<void *>(user));
  if (client == nullptr || user == nullptr) return kInvalid;
  const char *name = user->userName();
  if (name == nullptr) {
    TESK_TRACE(ApiCommon, Error,
               "ApiCommonGetUserInfo: Unable to get the value of userName field of TeskUserInfo "
               "object");
    return -1;
  }
  TESK_TRACE(ApiCommon, Debug, "GetUserInfo: Getting user info for user %s", name);
  fs::CredentialsMsg creds;
  int error = 0;
  if (user->IsImpersonatedUser()) {
    error = client->AddCredentials(&creds, name, nullptr, nullptr);
    if (error != 0) {
      creds.Clear();
      error = client->AddCredentials(&creds, user->fullUserName(), nullptr, nullptr);
    }
  } else {
    error = client->AddCredentials(&creds, nullptr, nullptr, nullptr);
  }
  if (error != 0) return error;
  int result = 0;
  if (creds.gids_size() > 0) {
    const std::vector<uint32_t> gids(creds.gids().begin(), creds.gids().end());
    result = user->SetGroupIDList(gids.data(), static_cast<int32_t>(gids.size()));
  }
  user->SetUserID(creds.uid());
  if (creds.has_credbytes()) {
    const std::string &message = creds.credbytes();
    result = user->SetEncryptedImpersonationMsg(reinterpret_cast<const uint8_t *>(message.data()),
                                                static_cast<int32_t>(message.size()));
  }
  return result;
}

int ApiCommonSetSpoofedUser(const char *user, uint32_t uid, const char *group, uint32_t gid) {
  return SetProcessIdentity(user, uid, group, gid, false);
}

void ApiCommonFreeSpoofedUser() { ReleaseProcessIdentityNames(); }

int ApiCommonSetThreadUserFromCredentials(FennClient *client,
                                          const fs::CredentialsMsg *credentials) {
  if (credentials == nullptr) {
    TESK_TRACE(JniCommon, Error, "SetThreadUser: usrCreds is NULL");
    return -1;
  }
  const uint32_t uid = credentials->uid();
  TESK_TRACE(JniCommon, Debug, "SetThreadUser: usrCreds uid %u", uid);
  if (client == nullptr) return -1;
  // Credentials that name another user are held to the same rule as an
  // impersonated user.
  if (!client->UserValidForOperation(uid, GetUserNameForUid(uid).c_str())) {
    TESK_TRACE(JniCommon, Error, "SetThreadUser: user %u may not be acted for by this client",
               uid);
    return -1;
  }
  const std::vector<uint32_t> gids(credentials->gids().begin(), credentials->gids().end());
  SetThreadLocalUserInfo(uid, gids.data(), static_cast<int>(gids.size()), -1, nullptr, 0, 0);
  return 0;
}

}  // namespace tesk
