// Natives that act on a whole client or on the process: a Java user's
// identity, the process identity names, the cluster-group list, local
// user resolution, the read-ahead page counts, the cluster's capacity and
// its ZooKeeper connect text. They answer with their return value only.
#include "com_tesk_fs_jni_TeskClient.h"

#include <climits>
#include <cstdint>
#include <string>

#include "fs/client/fenn_client.h"
#include "jni/files/jni_open_files.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_result_objects.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_user_info.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/common/api_common_user.h"

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_GetUserInfo(JNIEnv *env, jobject,
                                                                  jlong handle, jobject user) {
  TESK_TRACE(JniCommon, Debug, "GetUserInfo: Getting info for object %p\n",
             static_cast<void *>(user));
  // A client handle comes only from an open, which ran the common
  // initialisation.
  if (ClientOf(handle) == nullptr) return kInvalid;
  // A null user and an object whose fields cannot be found end alike, with -1; a null client has
  // already been answered with kInvalid.
  const UGIFieldsInfo *fields = user != nullptr ? GetUGIFieldsInfo(env, user) : nullptr;
  if (fields == nullptr) {
    TESK_TRACE(JniCommon, Error, "GetUserInfo: Unable to decode the java TeskUserInfo object");
    return -1;
  }
  // `info` is built on this call's env and object reference, both valid only on this thread during
  // the call, so it must not be kept.
  TeskJniUserInfo info(env, user, fields);
  return ApiCommonGetUserInfo(ClientOf(handle), &info);
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_cleanup(JNIEnv *, jobject) {
  // Takes no client handle, so it acts for the whole process and not for one client.
  ApiCommonFreeSpoofedUser();
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_fetchGNSClusters(JNIEnv *env,
                                                                             jobject,
                                                                             jlong handle) {
  if (ClientOf(handle) == nullptr) return nullptr;
  const std::string bytes = JniClusterGroupsBytes(ClientOf(handle));
  // A Java array's length is a signed 32-bit number; a longer list is answered with null, since
  // its size cannot be expressed.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  jbyteArray out = NewBytes(env, bytes.data(), bytes.size());
  // The failure is told by null alone: without the clearing, Java would see the pending exception
  // thrown when the native returns.
  if (out == nullptr) ClearPendingException(env);
  return out;
}

JNIEXPORT void JNICALL Java_com_tesk_fs_jni_TeskClient_forceLocalResolution(JNIEnv *, jobject,
                                                                           jlong handle) {
  FennClient *client = ClientOf(handle);
  if (client == nullptr) return;
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI ForceLocalResolution -- ");
  // Switches one way: no native here sets it back to false.
  client->set_forceLocalResolution(true);
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI ForceLocalResolution -- ");
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_getNumAvailRAPages(JNIEnv *, jobject) {
  return JavaReadAheadPagesAvailable();
}

// The library keeps no total of read-ahead pages.
JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_getNumRAPages(JNIEnv *, jobject) {
  return 0;
}

JNIEXPORT jobject JNICALL Java_com_tesk_fs_jni_TeskClient_getStatus(JNIEnv *env, jobject,
                                                                   jlong handle) {
  // Both start at 0, so figures the call does not fill in show as 0 and not as leftover stack
  // contents.
  uint64_t capacity = 0, used = 0;
  JniClusterCapacity(ClientOf(handle), &capacity, &used);
  if (JniGlobalClass(GlobalClass::kFsStatus) == nullptr) return nullptr;
  return createJNIFsStatus(env, capacity, used);
}

JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TeskClient_getZkConnectString(JNIEnv *env,
                                                                            jobject, jlong handle,
                                                                            jboolean useCache) {
  if (ClientOf(handle) == nullptr) return nullptr;
  const std::string text = GetZkConnectStringCached(ClientOf(handle), useCache != JNI_FALSE);
  // No text and no string object both come back as null, so Java must check for null before it
  // uses the answer.
  if (text.empty()) return nullptr;
  jstring out = env->NewStringUTF(text.c_str());
  if (out == nullptr) ClearPendingException(env);
  return out;
}

}  // extern "C"
