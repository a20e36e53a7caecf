// The JNI support layer every native stands on: process-wide caches of
// Java classes, field and method ids (built once under JniSupportMutex,
// failures remembered), the writer of the Java result object, and type and
// name conversions. The layer itself never throws a Java exception: a
// failed lookup is logged and its exception cleared.
#pragma once

#include <jni.h>

#include <cstdint>
#include <mutex>

#include "common.pb.h"

namespace tesk {
namespace jni {

std::mutex &JniSupportMutex();

// Clears a pending exception; whether one was pending.
bool ClearPendingException(JNIEnv *env);

// Record caches with a success flag; the getters return null when the
// build failed (it is not tried again).
struct GatewaySourceFieldsInfo {
  jclass cls = nullptr;  // global reference
  jmethodID ctor = nullptr;
  jfieldID source = nullptr;
  bool ok = false;
};
struct IPPortFieldsInfo {
  jclass cls = nullptr;
  jmethodID ctor = nullptr;
  jfieldID ips = nullptr;
  jfieldID port = nullptr;
  bool ok = false;
};
struct DataMaskFieldsInfo {
  jclass cls = nullptr;
  jmethodID ctor = nullptr;
  jfieldID id = nullptr;
  jfieldID name = nullptr;
  jfieldID descr = nullptr;
  jfieldID app = nullptr;
  bool ok = false;
};
struct TeskSecurityPolicyFieldsInfo {
  jclass cls = nullptr;
  jmethodID ctor = nullptr;
  jfieldID policyID = nullptr;
  jfieldID policyName = nullptr;
  bool ok = false;
};
struct UGIFieldsInfo {
  jfieldID userName = nullptr;
  jfieldID fullUserName = nullptr;
  jmethodID IsImpersonatedUser = nullptr;
  jmethodID SetUserID = nullptr;
  jmethodID GetUserID = nullptr;
  jmethodID SetGroupIDList = nullptr;
  jmethodID GetGroupIDList = nullptr;
  jmethodID SetEncryptedImpersonationMsg = nullptr;
  jmethodID GetEncryptedImpersonationMsg = nullptr;
  bool ok = false;
};

const GatewaySourceFieldsInfo *GetGatewaySourceFieldsInfo(JNIEnv *env);
const IPPortFieldsInfo *GetIPPortFieldsInfo(JNIEnv *env);
const DataMaskFieldsInfo *GetDataMaskFieldsInfo(JNIEnv *env);
const TeskSecurityPolicyFieldsInfo *GetTeskSecurityPolicyFieldsInfo(JNIEnv *env);
// Built from the class of the first user object that reaches the layer.
const UGIFieldsInfo *GetUGIFieldsInfo(JNIEnv *env, jobject user);

// Field ids of the Java result object, each looked up on the class of the
// first result object that needs it.
void CacheJniResultFieldIds(JNIEnv *env, jobject result);
void CacheJniFidFieldId(JNIEnv *env, jobject result);
void CacheJniFilePtrFieldId(JNIEnv *env, jobject result);
void CacheJniTrailPathFieldId(JNIEnv *env, jobject result);
jfieldID JniResultFilePtrField();

// Writes an outcome into the result object: "error" (absolute value) and
// "securityPolicyId" when error is not 0, "trailpath" for error 136 with a
// trail text (which it frees), "fid" as "%u.%u.%u" whenever a fid is given.
void SetJniResultErrorAndPolicy(JNIEnv *env, int error, jobject result, char *trail_path,
                                const fs::FidMsg *fid, int policy_id);
void SetJniResultError(JNIEnv *env, int error, jobject result, char *trail_path,
                       const fs::FidMsg *fid);
// Writes "error" (absolute value) whatever it is, 0 included.
void SetJniResultErrorField(JNIEnv *env, int error, jobject result);

// The global class references of the file-system natives: 0 when every
// required one exists, 1 otherwise; Release deletes them all.
int InitJniGlobalClassRefs(JNIEnv *env);
void ReleaseJniGlobalClassRefs(JNIEnv *env);
enum class GlobalClass { kFileStatus, kBlockLocation, kInodeAttributes, kString, kFsStatus,
                         kByteBuffer, kBuffer, kFileTierStatus, kCount };
jclass JniGlobalClass(GlobalClass which);

// Type names as the Java side prints them.
jstring JniFileTypeName(JNIEnv *env, int file_type);
jstring JniStoreTypeName(JNIEnv *env, int file_type, int store_type);
const char *FileTypeName(int file_type);
const char *StoreTypeName(int file_type, int store_type);

// A path naming a file by its id: the fid path prefix then "%u.%u.%u".
bool ParseFidPath(const char *path, size_t length, fs::FidMsg *fid);

// Users and groups through the resolvers: 0 or the lookup's error, -1
// when the Java string cannot be read.
int JniGetUid(JNIEnv *env, jstring name, uint32_t *uid);
int JniGetGid(JNIEnv *env, jstring name, uint32_t *gid);
jstring JniUserNameString(JNIEnv *env, uint32_t uid);
jstring JniGroupNameString(JNIEnv *env, uint32_t gid);

// A long message as INFO records of 189 characters joined by a sequence
// number; written only when the module's level admits `error_level`
// (true: ERROR, false: DEBUG).
void TraceLongText(bool error_level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace jni
}  // namespace tesk
