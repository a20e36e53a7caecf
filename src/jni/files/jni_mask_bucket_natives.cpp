// Natives of the built-in data masks (as Java TeskDataMask objects, or a
// mask's name) and of object-store buckets.
#include "com_tesk_fs_jni_TeskClient.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/object_store_admin.h"
#include "grixs3server.pb.h"
#include "jni/files/jni_open_files.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/mask/client_data_masks.h"
#include "wire/object_store_replies.h"

namespace tesk {
namespace jni {
namespace {

// The names of the value types the mask applies to, in type order.
jobjectArray AppliesTo(JNIEnv *env, const DataMaskInfo &mask) {
  std::vector<const char *> names;
  for (int type = 0; type < kMaskValueTypes; ++type) {
    if (mask.appliesTo[type]) names.push_back(DataMaskValueTypeName(type));
  }
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(names.size()),
                                         JniGlobalClass(GlobalClass::kString), nullptr);
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < names.size(); ++i) {
    jstring name = env->NewStringUTF(names[i]);
    if (name == nullptr) {
      env->DeleteLocalRef(out);
      return nullptr;
    }
    env->SetObjectArrayElement(out, static_cast<jsize>(i), name);
    env->DeleteLocalRef(name);
  }
  return out;
}

// One TeskDataMask, or null; failures are logged as `native`'s.
jobject MaskObject(JNIEnv *env, const DataMaskFieldsInfo *info, const DataMaskInfo &mask,
                   const char *native) {
  jstring name = env->NewStringUTF(mask.name);
  jstring description = name != nullptr ? env->NewStringUTF(mask.description) : nullptr;
  if (description == nullptr) {
    TESK_TRACE(JniCommon, Error, "%s failed, could not create java string object", native);
    if (name != nullptr) env->DeleteLocalRef(name);
    return nullptr;
  }
  jobject object = nullptr;
  if (jobjectArray types = AppliesTo(env, mask)) {
    object = env->NewObject(info->cls, info->ctor, static_cast<jint>(mask.id), name, description,
                            types);
    if (object == nullptr) {
      TESK_TRACE(JniCommon, Error, "%s failed, could not create TeskDataMask java object",
                 native);
    }
    env->DeleteLocalRef(types);
  } else {
    TESK_TRACE(JniCommon, Error,
               "%s failed, could not create java string object inside string array", native);
  }
  env->DeleteLocalRef(name);
  env->DeleteLocalRef(description);
  return object;
}

// The TeskDataMask of the mask named exactly `name`: 0, 2 (no such mask),
// 1 (no entry), 22 (no Java class) or 12 (no Java object).
int DataMaskObject(JNIEnv *env, FennClient *client, const char *name, jobject *out) {
  const DataMaskInfo *mask = nullptr;
  if (name == nullptr || GetDataMask(client, name, &mask) != 0) {
    TESK_TRACE(JniCommon, Error, "getdatamask failed, cannot get data mask %s",
               name != nullptr ? name : "(nil)");
    return kNoEntry;
  }
  if (mask == nullptr) {
    TESK_TRACE(JniCommon, Error, "getdatamask failed, could not retrieve datamask %s", name);
    return 1;
  }
  const DataMaskFieldsInfo *info = GetDataMaskFieldsInfo(env);
  if (info == nullptr) {
    TESK_TRACE(JniCommon, Error, "getdatamask failed, cannot get info on TeskDataMask");
    return kInvalid;
  }
  *out = MaskObject(env, info, *mask, "getdatamask");
  if (*out != nullptr) return 0;
  ClearPendingException(env);
  return kNoMemory;
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jobjectArray JNICALL Java_com_tesk_fs_jni_TeskClient_getalldatamasks(JNIEnv *env,
                                                                              jobject,
                                                                              jlong handle,
                                                                              jobject result,
                                                                              jobject user) {
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI getalldatamasks --");
  int error = SetThreadUser(env, ClientOf(handle), user);
  const DataMaskInfo *masks = nullptr;
  int count = 0;
  if (error == 0 && GetAllDataMasks(ClientOf(handle), &masks, &count) != 0) error = kNoEntry;
  jobjectArray out = nullptr;
  const DataMaskFieldsInfo *info = nullptr;
  if (error == 0 && count > 0 && (info = GetDataMaskFieldsInfo(env)) == nullptr) {
    TESK_TRACE(JniCommon, Error, "getalldatamasks failed, cannot get info on TeskDataMask");
    error = kInvalid;
  }
  if (error == 0 && count > 0) {
    out = env->NewObjectArray(count, info->cls, nullptr);
    if (out == nullptr) {
      TESK_TRACE(JniCommon, Error, "getalldatamasks failed, could not create DataMask array");
      error = kNoMemory;
    }
    for (int i = 0; out != nullptr && i < count; ++i) {
      jobject mask = MaskObject(env, info, masks[i], "getalldatamasks");
      if (mask == nullptr) {
        // Never a partly built array.
        env->DeleteLocalRef(out);
        out = nullptr;
        error = kNoMemory;
        break;
      }
      env->SetObjectArrayElement(out, i, mask);
      env->DeleteLocalRef(mask);
    }
    ClearPendingException(env);
  }
  if (error != 0 && result != nullptr) {
    SetJniResultError(env, error < 0 ? -error : error, result, nullptr, nullptr);
  }
  // Only a call that built its array gets that far.
  if (out != nullptr) TESK_TRACE(JniCommon, Debug, " -- Exit JNI getalldatamask --");
  return out;
}

JNIEXPORT jobject JNICALL Java_com_tesk_fs_jni_TeskClient_getdatamask(JNIEnv *env, jobject,
                                                                     jlong handle,
                                                                     jstring maskName,
                                                                     jobject result,
                                                                     jobject user) {
  Utf8 name(env, maskName);
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI getdatamask --");
  int error = SetThreadUser(env, ClientOf(handle), user);
  jobject out = nullptr;
  if (error == 0) error = DataMaskObject(env, ClientOf(handle), name.get(), &out);
  if (error != 0 && result != nullptr) {
    SetJniResultError(env, error < 0 ? -error : error, result, nullptr, nullptr);
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI getdatamask --");
  return out;
}

JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TeskClient_getdatamasknamefromid(
    JNIEnv *env, jobject, jlong handle, jint id, jobject result, jobject user) {
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI getdatamasknamefromid --");
  int error = SetThreadUser(env, ClientOf(handle), user);
  jstring out = nullptr;
  if (error == 0) {
    char *name = GetDataMaskNameFromId(ClientOf(handle), id);
    if (name == nullptr) {
      TESK_TRACE(JniCommon, Error,
                 "getdatamasknamefromid failed, cannot find mask name for id %lld",
                 static_cast<long long>(id));
      error = kNoEntry;
    } else {
      out = env->NewStringUTF(name);
      std::free(name);
      if (out == nullptr) {
        ClearPendingException(env);
        error = kNoMemory;
      }
    }
  }
  if (error != 0 && result != nullptr) {
    SetJniResultError(env, error < 0 ? -error : error, result, nullptr, nullptr);
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI getdatamasknamefromid --");
  return out;
}

// The bucket is made as the thread's current user.
JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_creates3bucket(
    JNIEnv *env, jobject, jlong handle, jstring parentPath, jstring bucketName, jobject result,
    jobject, jstring domainName, jint accountId, jboolean worm, jlong ownerUid) {
  Utf8 bucket(env, bucketName);
  Utf8 parent(env, parentPath);
  Utf8 domain(env, domainName);
  int32_t status = 0;
  std::string failureText;
  NamespaceClient *ops = JniNamespaceOf(ClientOf(handle));
  // A bucket needs a name and a domain, and its path must fit 4096 bytes.
  if (bucket.get() == nullptr || bucket.size() == 0 || domain.get() == nullptr ||
      parent.size() + bucket.size() >= 4096 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "creates3bucket failed, could not get name");
    if (result != nullptr) SetJniResultError(env, kInvalid, result, nullptr, nullptr);
    status = kInvalid;
  } else {
    char errText[512];
    std::memset(errText, 0, sizeof errText);
    std::vector<char> cmd(5120, '\0');
    ObjectStoreAdmin admin(ClientOf(handle), ops);
    status = admin.createS3Bucket(parent.get() != nullptr ? parent.get() : "", bucket.get(),
                                  domain.get(), "", accountId, worm != JNI_FALSE,
                                  static_cast<uint64_t>(ownerUid), nullptr, cmd.data(),
                                  cmd.size(), errText);
    errText[sizeof errText - 1] = '\0';
    failureText = errText;
  }
  const std::string bytes = BucketCreateEnvelope(status, failureText);
  jbyteArray out = NewBytes(env, bytes.data(), bytes.size());
  if (out == nullptr) ClearPendingException(env);
  return out;
}

}  // extern "C"
