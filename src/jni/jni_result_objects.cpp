#include "jni/jni_result_objects.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "jni/jni_support.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {

namespace {

// The constructor of a held class, looked up under the support mutex
// until it is found.
jmethodID Constructor(JNIEnv *env, std::atomic<jmethodID> *cached, GlobalClass which,
                      const char *signature, const char *missing, bool to_stderr) {
  if (jmethodID ctor = cached->load(std::memory_order_acquire)) return ctor;
  std::lock_guard<std::mutex> lock(JniSupportMutex());
  jmethodID ctor = cached->load(std::memory_order_relaxed);
  jclass cls = JniGlobalClass(which);
  if (!ctor && cls) {
    ctor = env->GetMethodID(cls, "<init>", signature);
    if (!ctor) ClearPendingException(env);
    cached->store(ctor, std::memory_order_release);
  }
  if (!ctor) {
    TESK_TRACE(JniCommon, Error, "%s", missing);
    if (to_stderr) std::fprintf(stderr, "%s\n", missing);
  }
  return ctor;
}

std::atomic<jmethodID> g_fs_status{nullptr};
std::atomic<jmethodID> g_block_location{nullptr};
std::atomic<jmethodID> g_tier_status{nullptr};

jstring StringOrNull(JNIEnv *env, const char *text) {
  if (!text) return nullptr;
  jstring value = env->NewStringUTF(text);
  if (!value) ClearPendingException(env);
  return value;
}

void Drop(JNIEnv *env, jobject local) {
  if (local) env->DeleteLocalRef(local);
}

}  // namespace

jobject createJNIFsStatus(JNIEnv *env, uint64_t capacity, uint64_t used) {
  jmethodID ctor = Constructor(env, &g_fs_status, GlobalClass::kFsStatus, "(JJJ)V",
                               "Could not find JNIFsStatus constructor", true);
  if (!ctor) return nullptr;
  return env->NewObject(JniGlobalClass(GlobalClass::kFsStatus), ctor, static_cast<jlong>(capacity),
                        static_cast<jlong>(used), static_cast<jlong>(capacity - used));
}

jobject createJNIBlockLocation(JNIEnv *env, char **hosts, const uint32_t *ports, int host_count,
                               const char *master, uint64_t offset, uint64_t length, uint32_t cid,
                               uint32_t cinum, uint32_t uniq, uint64_t block_count,
                               bool free_hosts) {
  jmethodID ctor = Constructor(
      env, &g_block_location, GlobalClass::kBlockLocation,
      "([Ljava/lang/String;[Ljava/lang/String;Ljava/lang/String;JJIIIJ)V",
      "Could not find JNIBlockLocation constructor", false);
  if (!ctor) return nullptr;
  jclass string_class = JniGlobalClass(GlobalClass::kString);
  jobjectArray names = env->NewObjectArray(host_count, string_class, nullptr);
  if (!names) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "createJNIBlockLocation failed, could not create hostname array");
    return nullptr;
  }
  jobjectArray host_array = env->NewObjectArray(host_count, string_class, nullptr);
  if (!host_array) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "createJNIBlockLocation failed, could not create hosts array");
    Drop(env, names);
    return nullptr;
  }
  jstring master_text = env->NewStringUTF(master ? master : "");
  if (!master_text) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "createJNIBlockLocation failed, could not create master string %s",
               master ? master : "");
    Drop(env, names);
    Drop(env, host_array);
    return nullptr;
  }
  for (int i = 0; i < host_count; ++i) {
    char name[255];
    std::snprintf(name, sizeof name, "%s:%u", hosts[i], ports[i]);
    jstring name_text = StringOrNull(env, name);
    jstring host_text = StringOrNull(env, hosts[i]);
    if (name_text) env->SetObjectArrayElement(names, i, name_text);
    if (host_text) env->SetObjectArrayElement(host_array, i, host_text);
    Drop(env, name_text);
    Drop(env, host_text);
    if (free_hosts) std::free(hosts[i]);
  }
  jobject location = env->NewObject(JniGlobalClass(GlobalClass::kBlockLocation), ctor, names,
                                    host_array, master_text, static_cast<jlong>(offset),
                                    static_cast<jlong>(length), static_cast<jint>(cid),
                                    static_cast<jint>(cinum), static_cast<jint>(uniq),
                                    static_cast<jlong>(block_count));
  Drop(env, names);
  Drop(env, host_array);
  Drop(env, master_text);
  return location;
}

jobject createFileTierStatus(JNIEnv *env, int tops, const char *gw, uint64_t sha_high,
                             uint64_t sha_low, uint64_t uniq, const char *msg, int completed,
                             int failed, int total, int last) {
  jmethodID ctor = Constructor(env, &g_tier_status, GlobalClass::kFileTierStatus,
                               "(ILjava/lang/String;JJJLjava/lang/String;IIII)V",
                               "Could not find FileTierStatus constructor", false);
  if (!ctor) return nullptr;
  jstring gw_text = StringOrNull(env, gw);
  jstring msg_text = StringOrNull(env, msg);
  jobject status = env->NewObject(JniGlobalClass(GlobalClass::kFileTierStatus), ctor, tops,
                                  gw_text, static_cast<jlong>(sha_high), static_cast<jlong>(sha_low),
                                  static_cast<jlong>(uniq), msg_text, completed, failed, total, last);
  Drop(env, gw_text);
  Drop(env, msg_text);
  return status;
}

}  // namespace jni
}  // namespace tesk
