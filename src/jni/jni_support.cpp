#include "jni/jni_support.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "hdfs/default_cluster_identity.h"
#include "jni/jni_security_refs.h"
#include "jni/jni_strings.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "security/user_group_resolution.h"

namespace tesk {
namespace jni {

namespace {

constexpr char kFidPathPrefix[] = "/.tesk::fid::";

std::atomic<GatewaySourceFieldsInfo *> g_gateway_source{nullptr};
std::atomic<IPPortFieldsInfo *> g_ip_port{nullptr};
std::atomic<DataMaskFieldsInfo *> g_data_mask{nullptr};
std::atomic<TeskSecurityPolicyFieldsInfo *> g_security_policy{nullptr};
std::atomic<UGIFieldsInfo *> g_ugi{nullptr};

std::atomic<jfieldID> g_error_field{nullptr};
std::atomic<jfieldID> g_policy_field{nullptr};
std::atomic<jfieldID> g_fileptr_field{nullptr};
std::atomic<jfieldID> g_trailpath_field{nullptr};
std::atomic<jfieldID> g_fid_field{nullptr};
std::atomic<bool> g_result_ids_cached{false};
std::atomic<bool> g_fid_id_cached{false};
std::atomic<bool> g_trailpath_id_cached{false};

std::atomic<uint64_t> g_trace_sequence{0};

void LogError(const char *message) { TESK_TRACE(JniCommon, Error, "%s", message); }

// Builds a record once: unlocked read, lock, second read, build, publish.
// A record that cannot be allocated logs `allocFailure` (when given) and
// is asked for again by the next caller.
template <typename Record, typename Build>
const Record *Once(JNIEnv *env, std::atomic<Record *> *slot, Build build,
                   const char *allocFailure = nullptr) {
  Record *record = slot->load(std::memory_order_acquire);
  if (!record) {
    std::lock_guard<std::mutex> lock(JniSupportMutex());
    record = slot->load(std::memory_order_relaxed);
    if (!record) {
      record = new (std::nothrow) Record;
      if (!record) {
        if (allocFailure) LogError(allocFailure);
        return nullptr;
      }
      record->ok = build(env, record);
      slot->store(record, std::memory_order_release);
    }
  }
  return record->ok ? record : nullptr;
}

// Member lookups of a record build: each failure logs its text and clears
// the exception the lookup left, so no JNI call follows with it pending.
jclass FindGlobalClass(JNIEnv *env, const char *name, const char *failure) {
  jclass local = env->FindClass(name);
  if (!local) {
    ClearPendingException(env);
    LogError(failure);
    return nullptr;
  }
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (!global) ClearPendingException(env);
  return global;
}

bool Field(JNIEnv *env, jclass cls, jfieldID *out, const char *name, const char *sig,
           const char *failure) {
  *out = env->GetFieldID(cls, name, sig);
  if (*out) return true;
  ClearPendingException(env);
  LogError(failure);
  return false;
}

bool Method(JNIEnv *env, jclass cls, jmethodID *out, const char *name, const char *sig,
            const char *failure) {
  *out = env->GetMethodID(cls, name, sig);
  if (*out) return true;
  ClearPendingException(env);
  LogError(failure);
  return false;
}

jfieldID LookUpResultField(JNIEnv *env, jclass cls, const char *name, const char *sig) {
  jfieldID id = env->GetFieldID(cls, name, sig);
  if (!id) ClearPendingException(env);
  return id;
}

void SetStringField(JNIEnv *env, jobject object, jfieldID field, const char *text) {
  if (!field) return;
  jstring value = env->NewStringUTF(text);
  if (!value) {
    ClearPendingException(env);
    return;
  }
  env->SetObjectField(object, field, value);
  env->DeleteLocalRef(value);
}

struct GlobalClassEntry {
  const char *name;
  const char *not_found;
  const char *no_global;
  enum { kRequired, kOptionalLogged, kOptionalSilent } need;
};

const GlobalClassEntry kGlobalClasses[] = {
    {"com/tesk/fs/jni/JNIFileStatus", "Could not find JNIFileStatus class",
     "Could not create global ref for JNIFileStatus Class", GlobalClassEntry::kRequired},
    {"com/tesk/fs/jni/JNIBlockLocation", "Could not find JNIBlockLocation class",
     "Could not create global ref for JNIBlockLocation Class", GlobalClassEntry::kRequired},
    {"com/tesk/fs/jni/InodeAttributes", "Could not find InodeAttributes class",
     "Could not create global ref for InodeAttributes Class", GlobalClassEntry::kRequired},
    {"java/lang/String", "Could not find String class",
     "Could not create global ref for String Class", GlobalClassEntry::kRequired},
    {"com/tesk/fs/jni/JNIFsStatus", "Could not find JNIFsStatus class",
     "Could not create global ref for JNIFsStatus Class", GlobalClassEntry::kOptionalLogged},
    {"java/nio/ByteBuffer", "Could not find ByteBuffer class",
     "Could not create global ref for ByteBuffer Class", GlobalClassEntry::kRequired},
    {"java/nio/Buffer", "Could not find Buffer class",
     "Could not create global ref for Buffer Class", GlobalClassEntry::kRequired},
    {"com/tesk/fs/jni/JNIFileTierStatus", nullptr,
     "Could not create global ref for JNIFileTierStatus Class", GlobalClassEntry::kOptionalSilent},
};

jclass g_global_classes[static_cast<int>(GlobalClass::kCount)] = {};

struct ByteBufferMethod {
  const char *name;
  const char *sig;
  const char *failure;
};
const ByteBufferMethod kByteBufferMethods[] = {
    {"array", "()[B", "Could not find java ByteBuffer's array() method."},
    {"isDirect", "()Z", "Could not find java ByteBuffer's isDirect() method."},
    {"arrayOffset", "()I", "Could not find java ByteBuffer's arrayOffset() method."},
    {"position", "()I", "Could not find java ByteBuffer's position() method."},
    {"limit", "()I", "Could not find java ByteBuffer's limit() method."},
};

}  // namespace

std::mutex &JniSupportMutex() {
  static std::mutex mutex;
  return mutex;
}

bool ClearPendingException(JNIEnv *env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

const GatewaySourceFieldsInfo *GetGatewaySourceFieldsInfo(JNIEnv *env) {
  return Once(env, &g_gateway_source, [](JNIEnv *e, GatewaySourceFieldsInfo *r) {
    return (r->cls = FindGlobalClass(
                e, "com/tesk/fs/jni/GatewaySource",
                "GatewaySourceFieldsInfo: Unable to obtain the GatewaySourceFieldsInfo class")) &&
           Method(
               e, r->cls, &r->ctor, "<init>", "()V",
               "GatewaySourceFieldsInfo: Unable to obtain constructor of the GatewaySourceFieldsInfo class from Java") &&
           Field(
               e, r->cls, &r->source, "source", "I",
               "GatewaySourceFieldsInfo: Unable to obtain source field ID of the GatewaySourceFieldsInfo class from Java");
  });
}

const IPPortFieldsInfo *GetIPPortFieldsInfo(JNIEnv *env) {
  return Once(env, &g_ip_port, [](JNIEnv *e, IPPortFieldsInfo *r) {
    return (r->cls = FindGlobalClass(e, "com/tesk/fs/jni/IPPort",
                                     "IPPortFieldsInfo: Unable to obtain the IPPort class")) &&
           Method(e, r->cls, &r->ctor, "<init>", "()V",
                  "IPPortFieldsInfo: Unable to obtain constructor of the IPPort class from Java") &&
           Field(e, r->cls, &r->ips, "ips", "[[B",
                 "IPPortFieldsInfo: Unable to obtain ips field ID of the IPPort class from Java") &&
           Field(e, r->cls, &r->port, "port", "I",
                 "IPPortFieldsInfo: Unable to obtain port field ID of the IPPort class from Java");
  });
}

const DataMaskFieldsInfo *GetDataMaskFieldsInfo(JNIEnv *env) {
  return Once(
      env, &g_data_mask,
      [](JNIEnv *e, DataMaskFieldsInfo *r) {
        return (r->cls =
                    FindGlobalClass(e, "com/tesk/fs/jni/TeskDataMask",
                                    "TeskDataMask: Unable to obtain the TeskDataMask class")) &&
               Method(
                   e, r->cls, &r->ctor, "<init>",
                   "(ILjava/lang/String;Ljava/lang/String;[Ljava/lang/String;)V",
                   "TeskDataMask: Unable to obtain constructor of the TeskDataMask class from Java") &&
               Field(
                   e, r->cls, &r->id, "id", "I",
                   "TeskDataMask: Unable to obtain source field ID for id from the TeskDataMask class from Java") &&
               Field(
                   e, r->cls, &r->name, "name", "Ljava/lang/String;",
                   "TeskDataMask: Unable to obtain source field ID for name from the TeskDataMask class from Java") &&
               Field(
                   e, r->cls, &r->descr, "descr", "Ljava/lang/String;",
                   "TeskDataMask: Unable to obtain source field ID for descr from the TeskDataMask class from Java") &&
               Field(
                   e, r->cls, &r->app, "app", "[Ljava/lang/String;",
                   "TeskDataMask: Unable to obtain source field ID for app from the TeskDataMask class from Java");
      },
      "TeskDataMask: unable to initialize JavaDataMask object");
}

const TeskSecurityPolicyFieldsInfo *GetTeskSecurityPolicyFieldsInfo(JNIEnv *env) {
  return Once(
      env, &g_security_policy,
      [](JNIEnv *e, TeskSecurityPolicyFieldsInfo *r) {
        return (r->cls = FindGlobalClass(
                    e, "com/tesk/fs/jni/TeskSecurityPolicy",
                    "TeskSecurityPolicyFieldsInfo: Unable to obtain the TeskSecurityPolicy class")) &&
               Method(
                   e, r->cls, &r->ctor, "<init>", "(ILjava/lang/String;)V",
                   "TeskSecurityPolicyFieldsInfo: Unable to obtain constructor of the TeskSecurityPolicyInfo class from Java") &&
               Field(
                   e, r->cls, &r->policyID, "policyID", "I",
                   "TeskSecurityPolicyFieldsInfo: Unable to obtain source field ID for policyID from the TeskSecurityPolicyInfo class from Java") &&
               Field(
                   e, r->cls, &r->policyName, "policyName", "Ljava/lang/String;",
                   "TeskSecurityPolicyFieldsInfo: Unable to obtain source field ID for policyName from the TeskSecurityPolicyInfo class from Java");
      },
      "TeskSecurityPolicyFieldsInfo: unable to initialize JavaTeskSecurityPolicyFieldsInfo object");
}

const UGIFieldsInfo *GetUGIFieldsInfo(JNIEnv *env, jobject user) {
  return Once(env, &g_ugi, [user](JNIEnv *e, UGIFieldsInfo *r) {
    jclass cls = e->GetObjectClass(user);
    if (!cls) {
      LogError("UGIFieldsInfo: Unable to obtain the TeskUserInfo class");
      return false;
    }
    const bool ok =
        Field(
            e, cls, &r->userName, "userName", "Ljava/lang/String;",
            "UGIFieldsInfo: Unable to obtain userName field ID of the TeskUserInfo object from Java") &&
        Field(
            e, cls, &r->fullUserName, "fullUserName", "Ljava/lang/String;",
            "UGIFieldsInfo: Unable to obtain fullUserName field ID of the TeskUserInfo object from Java") &&
        Method(e, cls, &r->IsImpersonatedUser, "IsImpersonatedUser", "()Z",
               "UGIFieldsInfo: Unable to obtain IsImpersonatedUser") &&
        Method(
            e, cls, &r->SetUserID, "SetUserID", "(I)V",
            "UGIFieldsInfo: Unable to get the SetUserID method ID of the TeskUserInfo object from Java") &&
        Method(e, cls, &r->GetUserID, "GetUserID", "()I",
               "UGIFieldsInfo: Unable to obtain GetUserID method ID for the TeskUserInfo class") &&
        Method(
            e, cls, &r->SetGroupIDList, "SetGroupIDList", "([I)V",
            "UGIFieldsInfo: Unable to get the SetGroupIDList method ID of the TeskUserInfo object from Java") &&
        Method(
            e, cls, &r->GetGroupIDList, "GetGroupIDList", "()[I",
            "UGIFieldsInfo: Unable to obtain GetGroupIDList method ID for the TeskUserInfo class") &&
        Method(
            e, cls, &r->SetEncryptedImpersonationMsg, "SetEncryptedImpersonationMsg", "([B)V",
            "UGIFieldsInfo: Unable to get the SetEncryptedImpersonationMsg method ID of the TeskUserInfo object from Java") &&
        Method(
            e, cls, &r->GetEncryptedImpersonationMsg, "GetEncryptedImpersonationMsg", "()[B",
            "UGIFieldsInfo: Unable to obtain GetEncryptedImpersonationMsg method ID for the TeskUserInfo class");
    e->DeleteLocalRef(cls);
    return ok;
  });
}

void CacheJniResultFieldIds(JNIEnv *env, jobject result) {
  if (g_result_ids_cached.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(JniSupportMutex());
  if (g_result_ids_cached.load(std::memory_order_relaxed)) return;
  jclass cls = env->GetObjectClass(result);
  g_error_field.store(LookUpResultField(env, cls, "error", "I"));
  g_policy_field.store(LookUpResultField(env, cls, "securityPolicyId", "I"));
  g_fileptr_field.store(LookUpResultField(env, cls, "fileptr", "J"));
  env->DeleteLocalRef(cls);
  g_result_ids_cached.store(true, std::memory_order_release);
}

namespace {

void CacheOne(JNIEnv *env, jobject result, std::atomic<bool> *cached, std::atomic<jfieldID> *id,
              const char *name, const char *sig) {
  if (cached->load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(JniSupportMutex());
  if (cached->load(std::memory_order_relaxed)) return;
  jclass cls = env->GetObjectClass(result);
  id->store(LookUpResultField(env, cls, name, sig));
  env->DeleteLocalRef(cls);
  cached->store(true, std::memory_order_release);
}

}  // namespace

void CacheJniFidFieldId(JNIEnv *env, jobject result) {
  CacheOne(env, result, &g_fid_id_cached, &g_fid_field, "fid", "Ljava/lang/String;");
}

void CacheJniFilePtrFieldId(JNIEnv *env, jobject result) { CacheJniResultFieldIds(env, result); }

void CacheJniTrailPathFieldId(JNIEnv *env, jobject result) {
  CacheOne(env, result, &g_trailpath_id_cached, &g_trailpath_field, "trailpath",
           "Ljava/lang/String;");
}

jfieldID JniResultFilePtrField() { return g_fileptr_field.load(std::memory_order_acquire); }

void SetJniResultErrorAndPolicy(JNIEnv *env, int error, jobject result, char *trail_path,
                                const fs::FidMsg *fid, int policy_id) {
  if (error != 0) {
    CacheJniResultFieldIds(env, result);
    if (jfieldID id = g_error_field.load())
      env->SetIntField(result, id, error < 0 ? -error : error);
    if (jfieldID id = g_policy_field.load()) env->SetIntField(result, id, policy_id);
  }
  if (trail_path) {
    if (error == kOtherCluster && trail_path[0] != '\0') {
      CacheJniTrailPathFieldId(env, result);
      SetStringField(env, result, g_trailpath_field.load(), trail_path);
    }
    std::free(trail_path);
  }
  if (fid) {
    CacheJniFidFieldId(env, result);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u", fid->cid(), fid->cinum(), fid->uniq());
    SetStringField(env, result, g_fid_field.load(), text);
  }
}

void SetJniResultErrorField(JNIEnv *env, int error, jobject result) {
  CacheJniResultFieldIds(env, result);
  if (jfieldID id = g_error_field.load()) env->SetIntField(result, id, error < 0 ? -error : error);
}

void SetJniResultError(JNIEnv *env, int error, jobject result, char *trail_path,
                       const fs::FidMsg *fid) {
  SetJniResultErrorAndPolicy(env, error, result, trail_path, fid, 0);
}

int InitJniGlobalClassRefs(JNIEnv *env) {
  // Under the mutex, so that concurrent first opens keep one reference
  // per class.
  std::lock_guard<std::mutex> lock(JniSupportMutex());
  for (size_t i = 0; i < sizeof kGlobalClasses / sizeof kGlobalClasses[0]; ++i) {
    const GlobalClassEntry &entry = kGlobalClasses[i];
    if (g_global_classes[i]) continue;
    jclass local = env->FindClass(entry.name);
    if (!local) {
      ClearPendingException(env);
      if (entry.not_found) LogError(entry.not_found);
      if (entry.need == GlobalClassEntry::kRequired) return 1;
      continue;
    }
    g_global_classes[i] = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    if (!g_global_classes[i]) {
      ClearPendingException(env);
      LogError(entry.no_global);
      if (entry.need == GlobalClassEntry::kRequired) return 1;
    }
  }
  for (const ByteBufferMethod &method : kByteBufferMethods) {
    if (!env->GetMethodID(JniGlobalClass(GlobalClass::kByteBuffer), method.name, method.sig)) {
      ClearPendingException(env);
      LogError(method.failure);
      return 1;
    }
  }
  return JNISecurityCacheClassRefs(env);
}

void ReleaseJniGlobalClassRefs(JNIEnv *env) {
  std::lock_guard<std::mutex> lock(JniSupportMutex());
  for (jclass &cls : g_global_classes) {
    if (cls) env->DeleteGlobalRef(cls);
    cls = nullptr;
  }
  JNISecurityReleaseClassRefs(env);
}

jclass JniGlobalClass(GlobalClass which) { return g_global_classes[static_cast<int>(which)]; }

const char *FileTypeName(int file_type) {
  switch (file_type) {
    case 1: return "FTRegular";
    case 2: return "FTDirectory";
    case 3: return "FTSymLink";
    case 4: return "FTVolLink";
    case 5: return "FTKvStore";
    case 11: return "FTDevice";
    default: return "FTInval";
  }
}

const char *StoreTypeName(int file_type, int store_type) {
  static const char *const kRegular[] = {"FSTRegBucket", "FSTRegCF", "FSTRegKeyMap"};
  static const char *const kKv[] = {"FSTKvTable",      "FSTKvTabletMap",  "FSTKvSchema",
                                    "FSTKvTablet",     "FSTKvSegMap",     "FSTKvSpillMap",
                                    "FSTKvTableStats", "FSTKvXattr",      "FSTKvCopyCursors",
                                    "FSTKvIndexTable"};
  static const char *const kDevice[] = {"FSTDevPipe", "FSTDevSocket", "FSTDevBlock", "FSTDevChar"};
  if (store_type <= 0) return "FSTInval";
  if (file_type == 1 && store_type <= 3) return kRegular[store_type - 1];
  if (file_type == 5 && store_type <= 10) return kKv[store_type - 1];
  if (file_type == 11 && store_type <= 4) return kDevice[store_type - 1];
  if (file_type == 2 && store_type == 1) return "FSTDirS3Bucket";
  return "FSTInval";
}

jstring JniFileTypeName(JNIEnv *env, int file_type) {
  return env->NewStringUTF(FileTypeName(file_type));
}

jstring JniStoreTypeName(JNIEnv *env, int file_type, int store_type) {
  return env->NewStringUTF(StoreTypeName(file_type, store_type));
}

bool ParseFidPath(const char *path, size_t length, fs::FidMsg *fid) {
  const size_t prefix = sizeof kFidPathPrefix - 1;
  if (!path || length <= prefix || std::strncmp(path, kFidPathPrefix, prefix) != 0) return false;
  const std::string rest(path + prefix, length - prefix);
  unsigned cid = 0, cinum = 0, uniq = 0;
  if (std::sscanf(rest.c_str(), "%u.%u.%u", &cid, &cinum, &uniq) != 3) return false;
  fid->set_cid(cid);
  fid->set_cinum(cinum);
  fid->set_uniq(uniq);
  return true;
}

int JniGetUid(JNIEnv *env, jstring name, uint32_t *uid) {
  UseDefaultClusterForIdentities();
  Utf8 text(env, name);
  if (!text.get()) {
    LogError("GetUid failed, could not get username from java string ");
    return -1;
  }
  return ResolveUserUid(text.get(), uid);
}

int JniGetGid(JNIEnv *env, jstring name, uint32_t *gid) {
  UseDefaultClusterForIdentities();
  Utf8 text(env, name);
  if (!text.get()) {
    LogError("GetGid failed, could not get groupname from java string ");
    return -1;
  }
  return ResolveGroupId(text.get(), gid);
}

namespace {

jstring TakeString(JNIEnv *env, char *text) {
  if (!text) return nullptr;
  jstring value = env->NewStringUTF(text);
  std::free(text);
  return value;
}

}  // namespace

jstring JniUserNameString(JNIEnv *env, uint32_t uid) {
  UseDefaultClusterForIdentities();
  return TakeString(env, ResolveUserName(uid));
}

jstring JniGroupNameString(JNIEnv *env, uint32_t gid) {
  UseDefaultClusterForIdentities();
  return TakeString(env, ResolveGroupName(gid));
}

void TraceLongText(bool error_level, const char *format, ...) {
  GTrace *trace = CurrentTrace();
  if (!trace || !trace->Enabled(TraceModule::JniCommon,
                                error_level ? TraceLevel::Error : TraceLevel::Debug)) {
    return;
  }
  constexpr size_t kBuffer = 4096;
  constexpr size_t kSlice = 189;
  constexpr size_t kPart = 63;
  char buffer[kBuffer] = {};
  char sequence[24];
  std::snprintf(sequence, sizeof sequence, "%llx",
                static_cast<unsigned long long>(g_trace_sequence.fetch_add(1) + 1));
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, kBuffer, format, args);
  va_end(args);
  const size_t length = std::strlen(buffer);
  for (size_t start = 0; start < length && start + kSlice <= kBuffer - 1; start += kSlice) {
    const std::string slice(buffer + start, std::min(kSlice, length - start));
    const std::string a = slice.substr(0, kPart);
    const std::string b = slice.size() > kPart ? slice.substr(kPart, kPart) : std::string();
    const std::string c = slice.size() > 2 * kPart ? slice.substr(2 * kPart) : std::string();
    TESK_TRACE(JniCommon, Info, "%s:%s%s%s", sequence, a, b, c);
  }
}

}  // namespace jni
}  // namespace tesk
