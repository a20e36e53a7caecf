/*
 * Makes a Java user object or a set of credentials the calling thread's user, showing the Java
 * object to the identity layer through a stack adapter that lives for one call.
 */
#include "jni/jni_thread_user.h"

#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"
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
  // Tested only after the call, because the adapter reads the Java object lazily while the
  // identity layer asks for values. A throw turns even a refusal code into -1.
  if (!info.Failed()) return result;
  // A value read from a throwing Java call is not an identity to act as.
  if (result == 0 && client != nullptr) SetThreadLocalDefaultUserInfo(*client);
  return -1;
}

int32_t SetThreadUser(FennClient *client, const fs::CredentialsMsg *credentials) {
  return ApiCommonSetThreadUserFromCredentials(client, credentials);
}

}  // namespace jni
}  // namespace tesk
