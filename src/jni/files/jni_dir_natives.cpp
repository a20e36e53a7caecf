// Natives that create directories (by path, or as a relative chain under a
// directory fid), change attributes and read symbolic links.
#include "com_tesk_fs_jni_TeskClient.h"

#include <string>

#include "fs/cache/plain_fid.h"
#include "fs/inode/file_attr.h"
#include "fs/ops/namespace_client.h"
#include "fs/ops/set_mask.h"
#include "jni/files/jni_open_files.h"
#include "jni/files/jni_path_helpers.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_shared_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

// The Java mask names a fid text instead of a path with a bit of its own.
constexpr int32_t kMaskFidText = 0x400;

// The values of a setattr call the mask may name besides owner, group,
// mode and times.
struct SetattrFlags {
  bool compress = false;
  uint64_t chunkSize = 0;
  bool wireSecure = false, carriedFlag = false, diskFlush = false;
};

NamespaceClient *OpsOf(jlong handle) {
  return JniNamespaceOf(reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle)));
}

// Statuses a caller expects now and then (a path into another cluster, a
// moved volume, a tiered file) are no errors worth an ERROR record.
bool Routine(int status) {
  return status == kOtherCluster || status == kQuietLookupError || status == kTierOverwrite;
}

MkdirOptions DirOptions(jint mask, jint mode, jboolean compress, jlong chunkSize) {
  MkdirOptions options;
  options.mode = static_cast<uint32_t>(mode);
  if (mask & kSetCompress) options.compress = compress != JNI_FALSE;
  if (mask & kSetChunkSize) options.chunkSize = static_cast<uint64_t>(chunkSize);
  return options;
}

int Mkdirs(NamespaceClient *ops, std::string path, const MkdirOptions &options,
           bool createParents, std::string *trail, PlainFid *fid) {
  if (path.size() > kMaxPathBytes) return kInvalid;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string parent, name;
  if (!SplitPath(path, &parent, &name)) return kInvalid;
  uint64_t chunkSize = 0;
  int error = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    trail->clear();
    error = ops->TraverseAndCreateDirs(parent, name.c_str(), trail, options, fid, createParents,
                                       &chunkSize, nullptr);
    if (error != kNoEntry && error != kStale) break;
    ops->caches().DeleteFidCache(parent);
  }
  // The trail names the parent in the other cluster: make it name the
  // directory to create there.
  if (error == kOtherCluster && !name.empty() && !trail->empty()) *trail += "/" + name;
  return error;
}

// The change a setattr mask names. 0, or the status of an unusable owner,
// group or compression name (-1 when the Java text cannot be read).
int FillChange(JNIEnv *env, jint mask, jstring owner, jstring group, jlong mtime, jlong atime,
               jint mode, jstring compressionName, const SetattrFlags &flags,
               SetattrChange *change) {
  if (owner != nullptr) {
    uint32_t uid = 0;
    if (const int error = JniGetUid(env, owner, &uid)) return error == -1 ? -1 : kInvalid;
    if (mask & kSetUid) change->uid = uid;
  }
  if (group != nullptr) {
    uint32_t gid = 0;
    if (const int error = JniGetGid(env, group, &gid)) return error == -1 ? -1 : kInvalid;
    if (mask & kSetGid) change->gid = gid;
  }
  uint8_t type = 0;
  if (compressionName != nullptr && JniGetCompressionId(env, compressionName, &type) != 0) {
    return -1;
  }
  if ((mask & kSetMtime) != 0) change->mtimeMs = mtime;
  if ((mask & kSetAtime) != 0) change->atimeMs = atime;
  if ((mask & kSetMode) != 0 && mode != -1) change->mode = static_cast<uint32_t>(mode);
  if (mask & kSetCompress) change->compress = flags.compress;
  if (mask & kSetChunkSize) change->chunkSize = flags.chunkSize;
  // No argument carries a size: the bit truncates to the record's size, 0.
  if (mask & kSetSize) change->size = 0;
  if (mask & kSetCompressionType) change->compressionType = type;
  if (mask & kSetWireSecure) change->wireSecure = flags.wireSecure;
  if (mask & kSetCarriedFlag) change->carriedFlag = flags.carriedFlag;
  if (mask & kSetDiskFlush) change->diskFlush = flags.diskFlush;
  if (mask & kSetCtimeNow) change->ctimeNow = true;
  // The record carries no policy id of its own: the bit sends its default,
  // no policies.
  if (mask & kSetCompositePolicy) change->compositePolicyId = 0;
  // An owner, group or mode the mask names without a value is refused
  // rather than sent as -1.
  if (((mask & kSetUid) && !change->uid) || ((mask & kSetGid) && !change->gid) ||
      ((mask & kSetMode) && !change->mode)) {
    return kInvalid;
  }
  return 0;
}

int Setattr(JNIEnv *env, NamespaceClient *ops, const char *path, jint mask, jstring owner,
            jstring group, jlong mtime, jlong atime, jint mode, jstring compressionName,
            const SetattrFlags &flags, std::string *trail) {
  SetattrChange change;
  PlainFid fid;
  const bool byFid = (mask & kMaskFidText) != 0;
  if (byFid) {
    fs::FidMsg parsed;
    if (ParseFidText(path, &parsed) != 0) return kInvalid;
    fid = ToPlainFid(parsed);
  }
  if (const int error = FillChange(env, mask, owner, group, mtime, atime, mode, compressionName,
                                   flags, &change)) {
    return error;
  }
  TraceLongText(false, "setattr: File %s, uid %d gid %d mask %d mode %o", path,
                change.uid ? static_cast<int>(*change.uid) : -1,
                change.gid ? static_cast<int>(*change.gid) : -1, mask, mode);
  for (int attempt = 0;; ++attempt) {
    if (!byFid) {
      // A mode changes a link's target; owner and times change the link.
      const int error = ops->Lookupfid(path, &fid, nullptr, mode != -1, nullptr, trail);
      if (error != 0) {
        TraceLongText(false, "setattr: File %s, LookupFid rpc error = %d", path, error);
        return error;
      }
    }
    const int error = ops->Setattr(fid, change, true, nullptr, true);
    if (error == 0) {
      if (!byFid && (change.uid || change.gid || change.mode)) ops->ForgetPath(path);
      return 0;
    }
    if (byFid || attempt > 0 || (error != kNoEntry && error != kStale)) {
      TraceLongText(true, "setattr failed for file %s, %s(%d)", path, ApiCommonErrorString(error),
                    error);
      return error;
    }
    ops->caches().DeleteFidCache(path);
  }
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_mkdirs(JNIEnv *env, jobject, jlong handle,
                                                              jstring path, jint mask, jint mode,
                                                              jboolean compress, jlong chunkSize,
                                                              jobject result, jboolean returnFid,
                                                              jboolean createParents,
                                                              jobject user) {
  Utf8 text(env, path);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "mkdirs failed, could not get name");
    if (result != nullptr) SetJniResultError(env, kInvalid, result, nullptr, nullptr);
    return kInvalid;
  }
  TraceLongText(false, " -- Enter JNI mkdirs -- %s", text.get());
  NamespaceClient *ops = OpsOf(handle);
  std::string trail;
  PlainFid fid;
  int error = 0;
  if (text.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "mkdirs failed, invalid path, path name length of 0");
    error = kInvalid;
  } else {
    // A refused user ends the call without the creation's lines.
    error = SetThreadUser(env, ClientOf(handle), user);
    if (error == 0) {
      error = Mkdirs(ops, text.get(), DirOptions(mask, mode, compress, chunkSize),
                     createParents != JNI_FALSE, &trail, &fid);
      if (error == 0) {
        TraceLongText(false,
                      "mkdirs created %s, compress = %s, mask = %o mode = %o, Fid = %d.%d.%d, "
                      "chunkSize = %d",
                      text.get(), compress ? "true" : "false", mask, mode, fid.cid, fid.cinum,
                      fid.uniq, static_cast<int>(chunkSize));
      } else if (Routine(error)) {
        TESK_TRACE(JniCommon, Debug, "mkdirs failed for %s, error %d", text.get(), error);
      } else {
        TESK_TRACE(JniCommon, Error, "mkdirs failed for %s, error %d", text.get(), error);
      }
    }
  }
  TraceLongText(false, " -- Exit JNI mkdirs -- %s", text.get());
  if (error < 0) error = -error;
  fs::FidMsg fidMsg;
  ToFidMsg(fid, &fidMsg);
  if (result != nullptr) {
    SetJniResultError(env, error, result, TrailCopy(trail),
                      returnFid != JNI_FALSE ? &fidMsg : nullptr);
  }
  return error;
}

JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TeskClient_mkdirsFid(
    JNIEnv *env, jobject, jlong handle, jstring parentFid, jstring dirPath, jint mask, jint mode,
    jboolean compress, jlong chunkSize, jobject result, jobject user) {
  if (result != nullptr) CacheJniResultFieldIds(env, result);
  Utf8 parent(env, parentFid);
  Utf8 dirs(env, dirPath);
  int error = 0;
  if (parent.get() == nullptr || dirs.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, parent.get() == nullptr
                                     ? "mkdirsFid failed, could not extract parent fid"
                                     : "mkdirsFid failed, could not extract dirname");
    if (result != nullptr) SetJniResultErrorField(env, kInvalid, result);
    return nullptr;
  }
  NamespaceClient *ops = OpsOf(handle);
  PlainFid current;
  if (parent.size() == 0) {
    TESK_TRACE(JniCommon, Error, "mkdirsFid failed, invalid fid, FID name length of 0");
    error = kInvalid;
  } else if (dirs.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error,
               "mkdirsFid failed, invalid directory, directory name length of 0");
    error = kInvalid;
  } else {
    TraceLongText(false, " -- Enter JNI mkdirsFid -- parent fid = %s, dir = %s", parent.get(),
                  dirs.get());
    error = SetThreadUser(env, ClientOf(handle), user);
    fs::FidMsg parsed;
    if (error == 0) error = ParseFidText(parent.get(), &parsed);
    current = ToPlainFid(parsed);
    const MkdirOptions options = DirOptions(mask, mode, compress, chunkSize);
    const std::string chain = dirs.get();
    size_t start = 0;
    while (error == 0 && start < chain.size()) {
      size_t slash = chain.find('/', start);
      if (slash == std::string::npos) slash = chain.size();
      PlainFid made;
      std::string trail;
      uint64_t chunkOut = 0;
      FileAttr attr;
      error = ops->Mkdir(current, chain.substr(start, slash - start), options, &made, &trail,
                         &chunkOut, &attr);
      if (error == 0 || error == kExists) {
        error = 0;
        current = made;
      }
      start = slash + 1;
    }
  }
  if (error != 0 && Routine(error)) {
    TESK_TRACE(JniCommon, Debug, "mkdirsFid failed for fid %s, dir %s, error %lld", parent.get(),
               dirs.get(), static_cast<long long>(error));
  } else if (error != 0) {
    TESK_TRACE(JniCommon, Error, "mkdirsFid failed for fid %s, dir %s, error %lld", parent.get(),
               dirs.get(), static_cast<long long>(error));
  }
  TraceLongText(false, "-- Exit JNI mkdirsFid -- parent fid %s, dir %s, err %d", parent.get(),
                dirs.get(), error);
  if (error != 0) {
    if (result != nullptr) SetJniResultErrorField(env, error, result);
    return nullptr;
  }
  jstring fid = env->NewStringUTF(FidText(current).c_str());
  if (fid == nullptr) ClearPendingException(env);
  return fid;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_setattr(
    JNIEnv *env, jobject, jlong handle, jstring path, jint mask, jstring owner, jstring group,
    jlong mtime, jlong atime, jint mode, jshort, jboolean compress, jstring compressionName,
    jlong chunkSize, jboolean wireSecure, jboolean carriedFlag, jboolean diskFlush,
    jobject result, jobject user) {
  Utf8 text(env, path);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "setattr failed, could not get name");
    return -1;
  }
  TraceLongText(false, " -- Enter JNI setattr -- %s", text.get());
  NamespaceClient *ops = OpsOf(handle);
  std::string trail;
  int error = 0;
  if (text.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "setattr failed, invalid path, path name length of 0");
    error = kInvalid;
  } else {
    error = SetThreadUser(env, ClientOf(handle), user);
    if (error == 0) {
      SetattrFlags flags;
      flags.compress = compress != JNI_FALSE;
      flags.chunkSize = static_cast<uint64_t>(chunkSize);
      flags.wireSecure = wireSecure != JNI_FALSE;
      flags.carriedFlag = carriedFlag != JNI_FALSE;
      flags.diskFlush = diskFlush != JNI_FALSE;
      error = Setattr(env, ops, text.get(), mask, owner, group, mtime, atime, mode,
                      compressionName, flags, &trail);
    }
  }
  TraceLongText(false, " -- Exit JNI setattr -- %s", text.get());
  if (result != nullptr) SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
  return error;
}

JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TeskClient_readlink(JNIEnv *env, jobject,
                                                                  jlong handle, jstring path,
                                                                  jobject result) {
  Utf8 text(env, path);
  if (text.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "readlink failed, could not get path name");
    return nullptr;
  }
  TraceLongText(false, " -- Enter JNI readlink -- %s", text.get());
  NamespaceClient *ops = OpsOf(handle);
  std::string trail;
  jstring target = nullptr;
  int error = 0;
  if (text.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "readlink failed, invalid path, path name length of 0");
    error = kInvalid;
  }
  for (int attempt = 0; error == 0; ++attempt) {
    PlainFid fid;
    error = ops->Lookupfid(text.get(), &fid, nullptr, false, nullptr, &trail, nullptr,
                           attempt > 0);
    if (error != 0) {
      TraceLongText(false, "readlink: Received LookupFid rpc error for file %s, error = %s",
                    text.get(), ApiCommonErrorString(error));
      break;
    }
    char buffer[4096];
    error = ops->Readlink(fid, buffer, sizeof buffer);
    if (error == 0) {
      buffer[sizeof buffer - 1] = '\0';
      target = env->NewStringUTF(buffer);
      if (target == nullptr) {
        ClearPendingException(env);
        error = kNoMemory;
      }
      break;
    }
    if (attempt > 0 || (error != kNoEntry && error != kStale)) {
      TraceLongText(true, "readlink failed for file %s, rpc error %s(%d)", text.get(),
                    ApiCommonErrorString(error), error);
      break;
    }
    ops->caches().DeleteFidCache(text.get());
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI readlink -- ");
  if (result != nullptr) SetJniResultError(env, error, result, TrailCopy(trail), nullptr);
  return target;
}

}  // extern "C"
