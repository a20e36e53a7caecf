#include "jni/jni_thread_user.h"

#include <string>
#include <vector>

#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"
#include "fs/client/user_lookup.h"
#include "jni/jni_support.h"
#include "jni/jni_user_info.h"
#include "platform/trace.h"
#include "table/common/api_common_user.h"

namespace tesk {
namespace jni {

int32_t SetThreadUser(JNIEnv *env, FennClient *client, jobject user) {
  if (user == nullptr) return ApiCommonSetThreadUser(client, nullptr);
  const UGIFieldsInfo *fields = GetUGIFieldsInfo(env, user);
  if (fields == nullptr) {
    TESK_TRACE(JniCommon, Error, "SetThreadUser: Unable to decode TeskUserInfo class");
    return -1;
  }
  TeskJniUserInfo info(env, user, fields);
  const int result = ApiCommonSetThreadUser(client, &info);
  if (!info.Failed()) return result;
  // A value read from a throwing Java call is not an identity to act as.
  if (result == 0 && client != nullptr) SetThreadLocalDefaultUserInfo(*client);
  return -1;
}

int32_t SetThreadUser(FennClient *client, const fs::CredentialsMsg *credentials) {
  if (credentials == nullptr) {
    TESK_TRACE(JniCommon, Error, "SetThreadUser: usrCreds is NULL");
    return -1;
  }
  const uint32_t uid = credentials->uid();
  TESK_TRACE(JniCommon, Debug, "SetThreadUser: usrCreds uid %u", uid);
  if (client == nullptr) return -1;
  // Credentials that name another user are held to the same rule as an
  // impersonated Java user.
  if (!client->UserValidForOperation(uid, GetUserNameForUid(uid).c_str())) {
    TESK_TRACE(JniCommon, Error, "SetThreadUser: user %u may not be acted for by this client",
               uid);
    return -1;
  }
  const std::vector<uint32_t> gids(credentials->gids().begin(), credentials->gids().end());
  SetThreadLocalUserInfo(uid, gids.data(), static_cast<int>(gids.size()), -1, nullptr, 0, 0);
  return 0;
}

}  // namespace jni
}  // namespace tesk
