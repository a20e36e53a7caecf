// Natives for extended attributes, the caller's access bits and the
// access-control expressions (ACEs) of a file. Paths never follow a final
// symbolic link: these act on a link itself. The ACEs live in the
// attribute "ace", which only setace writes.
#include "com_tesk_fs_jni_TeskClient.h"

#include <functional>
#include <string>
#include <string_view>

#include "fs/cache/plain_fid.h"
#include "fs/ops/namespace_client.h"
#include "fs/ops/xattr_calls.h"
#include "hdfs/ace_list_fill.h"
#include "jni/files/jni_open_files.h"
#include "jni/files/jni_path_helpers.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

// What every native of this file does around its operation: the path
// (null: `nullResult` with nothing written; empty: 22), the caller's
// identity, then `op` with the fid of the path, once more after a stale
// or vanished answer (2, 116) with the path dropped from the cache; the
// status goes to the result object with the lookup's trail.
class XattrCall {
 public:
  XattrCall(JNIEnv *env, jlong handle, jstring path, jobject result, const char *native)
      : env_(env), text_(env, path), result_(result), native_(native),
        client_(reinterpret_cast<FennClient *>(static_cast<uintptr_t>(handle))),
        ops_(JniNamespaceOf(client_)) {}

  bool PathMissing() {
    if (text_.get() != nullptr) return false;
    TESK_TRACE(JniCommon, Error, "%s failed, could not get path", native_);
    return true;
  }
  const char *path() const { return text_.get(); }
  FennClient *client() const { return client_; }
  NamespaceClient *ops() const { return ops_; }

  // How the enter line is written: one DEBUG record, or as a long text.
  enum class Enter { kRecord, kLongText };
  // Empty path and identity: 0 to go on, else the status (also kept).
  int Start(jobject user, Enter enter = Enter::kRecord) {
    const int status = CheckPath(enter);
    return status != 0 ? status : SetUser(user);
  }
  // The two halves of Start, for a native with checks between them.
  int CheckPath(Enter enter = Enter::kRecord) {
    if (enter == Enter::kLongText) {
      TraceLongText(false, " -- Enter JNI %s -- %s", native_, text_.get());
    } else {
      TESK_TRACE(JniCommon, Debug, " -- Enter JNI %s -- %s", native_, text_.get());
    }
    if (text_.size() == 0 || ops_ == nullptr) {
      TESK_TRACE(JniCommon, Error, "%s failed, invalid path, path name length of 0", native_);
      return status_ = kInvalid;
    }
    return status_ = 0;
  }
  int SetUser(jobject user) { return status_ = SetThreadUser(env_, client_, user); }
  std::string *trail() { return &trail_; }

  // `failed`: the native's own line for a failed operation (none: "<native>
  // failed for file ...").
  using FailureLine = void (*)(const char *path, int status);
  int Run(const std::function<int(const fs::FidMsg &)> &op, FailureLine failed = nullptr) {
    bool lookupFailed = false;
    status_ = RunOnPathFid(
        ops_, text_.get(), false, &trail_,
        [&](const PlainFid &fid) {
          fs::FidMsg msg;
          ToFidMsg(fid, &msg);
          return op(msg);
        },
        &lookupFailed);
    if (status_ != 0 && lookupFailed) {
      TESK_TRACE(JniCommon, Debug, "%s: File %s, LookupFid rpc error = %d", native_, text_.get(),
                 status_);
    } else if (status_ != 0 && failed != nullptr) {
      failed(text_.get(), status_);
    } else if (status_ != 0) {
      TraceLongText(false, "%s failed for file %s, %s(%d)", native_, text_.get(),
                    ApiCommonErrorString(status_), status_);
    }
    return status_;
  }

  // The status goes back as the failing step gave it; the result object
  // takes its magnitude.
  int Finish(int status) {
    TESK_TRACE(JniCommon, Debug, " -- Exit JNI %s -- %s", native_, text_.get());
    if (result_ != nullptr) {
      SetJniResultError(env_, status, result_,
                        status == kOtherCluster ? TrailCopy(trail_) : nullptr, nullptr);
    }
    return status;
  }

 private:
  JNIEnv *env_;
  Utf8 text_;
  jobject result_;
  const char *native_;
  FennClient *client_;
  NamespaceClient *ops_;
  std::string trail_;
  int status_ = 0;
};

std::string_view NameOf(const Utf8 &name) { return std::string_view(name.get(), name.size()); }

// Positions of a setace list that its access-type table can record.
constexpr size_t kRecordableAcePositions = 128;

// The ACE value written for `call`'s path: the hint path (when given)
// looked up first, then the path; a failed lookup ends the call. A stale
// or vanished answer of the write (2, 116) drops the path from the cache
// and tries both lookups and the write once more.
int StoreAces(XattrCall &call, const Utf8 &hint, const std::string &value) {
  for (int attempt = 0;; ++attempt) {
    fs::FidMsg hintFid;
    if (hint.get() != nullptr) {
      PlainFid found;
      const int lookup =
          call.ops()->Lookupfid(hint.get(), &found, nullptr, false, nullptr, nullptr);
      if (lookup != 0) {
        TESK_TRACE(JniCommon, Debug, "setace: File %s, LookupFid rpc error = %d", hint.get(),
                   lookup);
        return lookup;
      }
      ToFidMsg(found, &hintFid);
    }
    PlainFid fid;
    call.trail()->clear();
    const int lookup = call.ops()->Lookupfid(call.path(), &fid, nullptr, false, nullptr,
                                             call.trail(), nullptr, attempt > 0);
    if (lookup != 0) {
      TESK_TRACE(JniCommon, Debug, "setace: File %s, LookupFid rpc error = %d", call.path(),
                 lookup);
      return lookup;
    }
    fs::FidMsg target;
    ToFidMsg(fid, &target);
    const int status = SetXAttr(call.client(), target, kAceXattrName, value,
                                hint.get() != nullptr ? &hintFid : nullptr);
    if (status == 0) {
      call.ops()->ForgetPath(call.path());
      return 0;
    }
    if (attempt == 0 && (status == kNoEntry || status == kStale)) {
      call.ops()->caches().DeleteFidCache(call.path());
      continue;
    }
    if (status == kSymlinkLoop) {
      TESK_TRACE(JniCommon, Error,
                 "FileAce feature is not supported. Please enable GRIX feature - "
                 "\"krell.feature.fileace.support\"");
    } else {
      TraceLongText(false, "setace: setxattr failed for file %s, %s(%d)", call.path(),
                    ApiCommonErrorString(status), status);
    }
    return status;
  }
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_getxattr(JNIEnv *env, jobject,
                                                                      jlong handle, jstring path,
                                                                      jstring name,
                                                                      jobject result,
                                                                      jobject user) {
  XattrCall call(env, handle, path, result, "getxattr");
  if (call.PathMissing()) return nullptr;
  Utf8 attr(env, name);
  int status = call.Start(user);
  if (status == 0 && attr.get() == nullptr) status = kInvalid;
  fs::GetXAttrResponse reply;
  if (status == 0) {
    status = GetXAttrByPath(call.client(), call.path(), NameOf(attr), &reply, call.trail(), -1,
                            false);
    if (status != 0) {
      TraceLongText(false, "getxattr: getxattr failed for file %s, %s(%d)", call.path(),
                    ApiCommonErrorString(status), status);
    }
  }
  jbyteArray bytes = status == 0 ? SerializedBytes(env, reply) : nullptr;
  if (status == 0 && bytes == nullptr) status = kNoMemory;
  call.Finish(status);
  return bytes;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_setxattr(JNIEnv *env, jobject,
                                                                jlong handle, jstring path,
                                                                jstring name, jbyteArray value,
                                                                jobject result, jobject user) {
  if (value == nullptr) {
    TESK_TRACE(JniCommon, Debug, "setxattr failed, value not provided");
    return kInvalid;
  }
  const std::string bytes = BytesOf(env, value);
  XattrCall call(env, handle, path, result, "setxattr");
  if (call.PathMissing()) return -1;
  Utf8 attr(env, name);
  int status = call.Start(user);
  if (status == 0) {
    TESK_TRACE(JniCommon, Debug, "setxattr %s xvalLen %d", call.path(),
               static_cast<int>(bytes.size()));
    if (attr.get() == nullptr) {
      status = kInvalid;
    } else if (NameOf(attr) == kAceXattrName) {
      TESK_TRACE(JniCommon, Error, "Invalid xattr: ace, use setace command to set fileace");
      status = kInvalid;
    } else {
      status = call.Run(
          [&](const fs::FidMsg &fid) {
            return SetXAttr(call.client(), fid, NameOf(attr), bytes, nullptr);
          },
          [](const char *file, int error) {
            TraceLongText(false, "setxattr: setxattr failed for file %s, %s(%d)", file,
                          ApiCommonErrorString(error), error);
          });
    }
  }
  return call.Finish(status);
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_listxattr(JNIEnv *env, jobject,
                                                                       jlong handle,
                                                                       jstring path,
                                                                       jobject result,
                                                                       jobject user) {
  XattrCall call(env, handle, path, result, "listxattr");
  if (call.PathMissing()) return nullptr;
  int status = call.Start(user);
  fs::ListXAttrResponse reply;
  if (status == 0) {
    status = call.Run([&](const fs::FidMsg &fid) {
      reply.Clear();
      return ListXAttr(call.client(), fid, &reply);
    });
  }
  jbyteArray bytes = status == 0 ? SerializedBytes(env, reply) : nullptr;
  if (status == 0 && bytes == nullptr) status = kNoMemory;
  call.Finish(status);
  return bytes;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_removexattr(JNIEnv *env, jobject,
                                                                   jlong handle, jstring path,
                                                                   jstring name,
                                                                   jobject result,
                                                                   jobject user) {
  XattrCall call(env, handle, path, result, "removexattr");
  if (call.PathMissing()) return -1;
  Utf8 attr(env, name);
  int status = call.Start(user);
  if (status == 0) {
    if (attr.get() == nullptr) {
      status = kInvalid;
    } else if (NameOf(attr) == kAceXattrName) {
      TESK_TRACE(JniCommon, Error, "Invalid xattr: ace, use delace command to remove fileace");
      status = kInvalid;
    } else {
      status = call.Run([&](const fs::FidMsg &fid) {
        return RemoveXAttr(call.client(), fid, NameOf(attr));
      });
    }
  }
  return call.Finish(status);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_getuserpermission(JNIEnv *env, jobject,
                                                                         jlong handle,
                                                                         jstring path,
                                                                         jint requested,
                                                                         jobject result,
                                                                         jobject user) {
  XattrCall call(env, handle, path, result, "getuserpermission");
  if (call.PathMissing()) return -1;
  int32_t granted = 0;
  int status = call.Start(user);
  if (status == 0) {
    status = call.Run(
        [&](const fs::FidMsg &fid) {
          return call.ops()->GetUserPermission(ToPlainFid(fid), requested, &granted);
        },
        [](const char *file, int error) {
          TraceLongText(true, "getuserpermission failed for file %s, %s(%d)", file,
                        ApiCommonErrorString(error), error);
        });
  }
  if (status != 0) granted = 0;
  call.Finish(status);
  return granted;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_setace(JNIEnv *env, jobject, jlong handle,
                                                              jstring path, jbyteArray aces,
                                                              jboolean replace, jstring hintPath,
                                                              jobject result, jobject user) {
  const std::string bytes = BytesOf(env, aces);
  XattrCall call(env, handle, path, result, "setace");
  if (call.PathMissing()) return -1;
  Utf8 hint(env, hintPath);
  if (hintPath != nullptr && hint.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "setace failed, could not get hintace path");
    return -1;
  }
  int status = call.CheckPath();
  if (status == 0 && hintPath != nullptr && hint.size() == 0) {
    TESK_TRACE(JniCommon, Error,
               "setace failed, invalid hintace path, hintace path name length of 0");
    status = kInvalid;
  }
  if (status == 0) status = call.SetUser(user);
  fs::FileACEs wanted;
  if (status == 0 && !wanted.ParseFromString(bytes)) {
    TESK_TRACE(JniCommon, Error, "setace failed, FileACEs could not be parsed.");
    status = kInvalid;
  }
  std::string value;
  if (status == 0) {
    for (int i = 0; i < wanted.aces_size(); ++i) {
      TESK_TRACE(JniCommon, Debug, "setace %d: accessType %d ace %s", i,
                 static_cast<int>(wanted.aces(i).accesstype()), wanted.aces(i).ace().c_str());
    }
    fs::FileACEs current;
    bool haveCurrent = false;
    if (replace == JNI_FALSE) {
      std::string currentValue, trail;
      const int read =
          GetXAttrByPath(call.client(), call.path(), kAceXattrName, &currentValue, &trail);
      if (read == 0) {
        if (!current.ParseFromString(currentValue)) {
          TESK_TRACE(JniCommon, Error,
                     "MergeCurrentFileAces failed, Current FileACEs could not be parsed");
          status = kEio;
        }
        haveCurrent = status == 0;
      } else if (read != kNoEntry && read != kNoDataAvailable) {
        status = read;
      }
    }
    if (status == 0) {
      const fs::FileACEs stored = MergeFileAces(wanted, haveCurrent ? &current : nullptr,
                                                replace != JNI_FALSE, kRecordableAcePositions);
      value = stored.SerializeAsString();
      TESK_TRACE(JniCommon, Debug, "setace %s xvalLen %d numAces %d %d", call.path(),
                 static_cast<int>(value.size()), wanted.aces_size(), stored.aces_size());
    }
  }
  if (status == 0) status = StoreAces(call, hint, value);
  return call.Finish(status);
}

// The file's ACEs as the server's serialized reply for the attribute
// "ace", read from the replica at `serverIndex` (-1: the normal choice; it
// stays set for the process). A final symbolic link is followed.
JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_getace(JNIEnv *env, jobject,
                                                                    jlong handle, jstring path,
                                                                    jobject result, jobject user,
                                                                    jint serverIndex) {
  XattrCall call(env, handle, path, result, "getace");
  if (call.PathMissing()) return nullptr;
  int status = call.Start(user, XattrCall::Enter::kLongText);
  fs::GetXAttrResponse reply;
  std::string trail;
  if (status == 0) {
    status = GetXAttrByPath(call.client(), call.path(), kAceXattrName, &reply, &trail, serverIndex,
                            true);
    if (status != 0) {
      TESK_TRACE(JniCommon, Debug, "getace: getxattr failed for file %s, %s(%d)", call.path(),
                 ApiCommonErrorString(status), status);
    }
  }
  jbyteArray bytes = status == 0 ? SerializedBytes(env, reply) : nullptr;
  if (status == 0 && bytes == nullptr) status = kNoMemory;
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI getace -- %s", call.path());
  if (status != 0 && result != nullptr) {
    SetJniResultError(env, status < 0 ? -status : status, result, TrailCopy(trail), nullptr);
  }
  return bytes;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_delace(JNIEnv *env, jobject, jlong handle,
                                                             jstring path, jobject result,
                                                             jobject user) {
  XattrCall call(env, handle, path, result, "delace");
  if (call.PathMissing()) return -1;
  int status = call.Start(user);
  if (status == 0) {
    status = call.Run(
        [&](const fs::FidMsg &fid) { return RemoveXAttr(call.client(), fid, kAceXattrName); },
        [](const char *file, int error) {
          TESK_TRACE(JniCommon, Debug, "delace: removexattr failed for file %s, %s(%d)", file,
                     ApiCommonErrorString(error), error);
        });
  }
  return call.Finish(status);
}

}  // extern "C"
