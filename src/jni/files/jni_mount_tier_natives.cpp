// Natives that mount and unmount volumes, run tier tasks of a file, remove
// object-store buckets and fix the process identity's names. A user name
// given to a mount or an unmount is acted for only when the client may act
// for that user (the client's impersonation rule, applied where the
// request's credentials are filled).
#include "com_tesk_fs_jni_TeskClient.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "admin/object_store_admin.h"
#include "admin/volume_admin.h"
#include "braskgateway.pb.h"
#include "fs/cache/plain_fid.h"
#include "fs/ops/namespace_client.h"
#include "grixs3server.pb.h"
#include "jni/files/jni_open_files.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_result_objects.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/common/api_common_user.h"
#include "tier/tasks/tier_tasks.h"
#include "wire/object_store_replies.h"

namespace tesk {
namespace jni {
namespace {

// Errors a caller expects and handles: logged at DEBUG only.
bool QuietMountError(int error) {
  return error == kOtherCluster || error == kQuietLookupError || error == kTierOverwrite;
}

// The last component of a mount path, and the directory it goes in (the
// path up to and including its last "/"); false without a "/".
bool SplitMountPath(const char *path, std::string *parent, std::string *entry) {
  const char *slash = std::strrchr(path, '/');
  if (slash == nullptr) return false;
  parent->assign(path, static_cast<size_t>(slash - path) + 1);
  entry->assign(slash + 1);
  return true;
}

std::atomic<bool> g_spoofedUserSet{false};

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_mountVolume(JNIEnv *env, jobject,
                                                                   jlong handle,
                                                                   jstring volumeText,
                                                                   jstring pathText,
                                                                   jstring userText, jobject user,
                                                                   jint mode) {
  Utf8 volume(env, volumeText);
  if (volume.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "volume mount failed, could not get volume name");
    return -1;
  }
  Utf8 path(env, pathText);
  if (path.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "mount failed for volume %s, could not get mount point name",
               volume.get());
    TESK_TRACE(JniCommon, Debug, " -- Exit JNI mountVolume -- %s", volume.get());
    return -1;
  }
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI mountVolume -- %s", volume.get());
  FennClient *client = ClientOf(handle);
  if (const int error = SetThreadUser(env, client, user)) return error;
  Utf8 userName(env, userText);
  NamespaceClient *ops = JniNamespaceOf(client);
  std::string parentPath, entry;
  int status = 0;
  if (ops == nullptr || !SplitMountPath(path.get(), &parentPath, &entry)) {
    TESK_TRACE(JniCommon, Error, "mount failed for volume %s, invalid mount point %s",
               volume.get(), path.get());
    status = kInvalid;
  } else {
    PlainFid parent;
    std::string trail;
    // The parent is looked up as the user the volume is mounted for.
    status = ops->LookupfidAs(userName.get(), parentPath, &parent, nullptr, true, nullptr, &trail);
    if (status != 0) {
      TESK_TRACE(JniCommon, Debug, "mountVolume: LookupFid failed for %s, error = %lld",
                 path.get(), static_cast<long long>(status));
    } else {
      fs::FidMsg msg;
      ToFidMsg(parent, &msg);
      status = MountVolume(client, msg, entry.c_str(), path.get(), volume.get(), userName.get(),
                           mode);
      if (status != 0 && QuietMountError(status)) {
        TESK_TRACE(JniCommon, Debug, ": Could not mount volume %s at %s, error = %lld",
                   volume.get(), path.get(), static_cast<long long>(status));
      } else if (status != 0) {
        TESK_TRACE(JniCommon, Error, ": Could not mount volume %s at %s, error = %lld",
                   volume.get(), path.get(), static_cast<long long>(status));
      }
    }
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI mountVolume -- %s", volume.get());
  return status;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_unmountVolume(
    JNIEnv *env, jobject, jlong handle, jstring volumeText, jstring pathText, jstring userText,
    jint cid, jint cinum, jint uniq, jobject user) {
  Utf8 volume(env, volumeText);
  if (volume.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "unmount volume failed, could not get volume name");
    return -1;
  }
  FennClient *client = ClientOf(handle);
  if (const int error = SetThreadUser(env, client, user)) return error;
  Utf8 path(env, pathText);
  if (path.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "unmount volume failed, could not get mount point name");
    TESK_TRACE(JniCommon, Debug, " -- Exit JNI unmountVolume -- %s", volume.get());
    return -1;
  }
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI unmountVolume -- %s (path %s)", volume.get(),
             path.get());
  Utf8 userName(env, userText);
  std::string parentPath, entry;
  int status = 0;
  if (!SplitMountPath(path.get(), &parentPath, &entry) || entry.empty()) {
    TESK_TRACE(JniCommon, Error, "unmount volume failed, invalid mount point %s", path.get());
    status = kInvalid;
  } else {
    fs::FidMsg parent;
    parent.set_cid(static_cast<uint32_t>(cid));
    parent.set_cinum(static_cast<uint32_t>(cinum));
    parent.set_uniq(static_cast<uint32_t>(uniq));
    status = UnmountVolume(client, parent, entry.c_str(), volume.get(), userName.get());
    if (status != 0) {
      TESK_TRACE(JniCommon, Error,
                 "unmount volume failed, could not unmount volume at %serror %s(%lld)",
                 path.get(), ApiCommonErrorString(status), static_cast<long long>(status));
    }
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI unmountVolume -- %s", volume.get());
  return status;
}

JNIEXPORT jobject JNICALL Java_com_tesk_fs_jni_TeskClient_tierOp(
    JNIEnv *env, jobject, jlong handle, jint operation, jstring pathText, jboolean verbose,
    jboolean wait, jint shaHigh, jint shaLow, jint uniq, jobject result, jobject user) {
  Utf8 path(env, pathText);
  if (path.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "tierOp %d failed, could not get name", operation);
    return nullptr;
  }
  TraceLongText(false, " -- Enter JNI tierOp -- %s", path.get());
  int status = 0;
  jobject out = nullptr;
  if (path.size() == 0) {
    TESK_TRACE(JniCommon, Error, "tierOp failed, invalid path, path name length of 0");
    status = kInvalid;
  } else if ((status = SetThreadUser(env, ClientOf(handle), user)) == 0) {
    char message[120] = {}, gateway[80] = {};
    fs::braskgateway::FileTransferResponse reply;
    bool replied = false;
    int32_t state = 0;
    const TierTransferId id{shaHigh, shaLow, uniq};
    const TierTaskTexts texts{message, sizeof message, gateway, sizeof gateway};
    // Another number is no task: nothing is asked and the outcome is 0.
    const int32_t outcome =
        TierOp(ClientOf(handle), path.get(), nullptr, operation, verbose == JNI_TRUE,
               wait == JNI_TRUE, id, &reply, &replied, texts, &state);
    message[sizeof message - 1] = gateway[sizeof gateway - 1] = '\0';
    uint64_t high = 0, low = 0, transferUniq = 0;
    int completed = 0, failed = 0, total = 0;
    if (replied && reply.has_ftid()) {
      if (reply.ftid().values1_size() > 0) high = reply.ftid().values1(0);
      if (reply.ftid().values1_size() > 1) low = reply.ftid().values1(1);
      transferUniq = reply.ftid().value2();
    }
    if (replied && reply.has_stats()) {
      completed = reply.stats().completed();
      failed = reply.stats().failed();
      total = reply.stats().scheduled();
    }
    out = createFileTierStatus(env, outcome, gateway[0] != '\0' ? gateway : nullptr, high, low,
                               transferUniq, message[0] != '\0' ? message : nullptr, completed,
                               failed, total, state);
    if (out == nullptr) ClearPendingException(env);
  }
  TraceLongText(false, " -- Exit JNI tierOp -- %s", path.get());
  // The task's own outcome is in the status object; only a failure before
  // the task ran goes here.
  if (result != nullptr) {
    SetJniResultError(env, status < 0 ? -status : status, result, nullptr, nullptr);
  }
  return out;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_removes3bucket(
    JNIEnv *env, jobject, jlong handle, jstring bucketText, jobject result, jobject,
    jstring accountText) {
  Utf8 bucket(env, bucketText);
  int32_t status = 0;
  std::string failureText;
  NamespaceClient *ops = JniNamespaceOf(ClientOf(handle));
  if (bucket.get() == nullptr || bucket.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "remove s3 bucket failed, empty bucket name");
    if (result != nullptr) SetJniResultError(env, kInvalid, result, nullptr, nullptr);
    status = kInvalid;
  } else {
    Utf8 account(env, accountText);
    char errText[512];
    std::memset(errText, 0, sizeof errText);
    ObjectStoreAdmin admin(ClientOf(handle), ops);
    status = admin.RemoveS3Bucket(bucket.get(), account.get(), errText);
    errText[sizeof errText - 1] = '\0';
    failureText = errText;
  }
  const std::string bytes = BucketRemoveEnvelope(status, failureText);
  jbyteArray out = NewBytes(env, bytes.data(), bytes.size());
  if (out == nullptr) ClearPendingException(env);
  return out;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_initSpoofedUser(JNIEnv *env, jobject,
                                                                       jstring userText,
                                                                       jint uid,
                                                                       jstring groupText,
                                                                       jint gid) {
  if (g_spoofedUserSet.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(JniSupportMutex());
  if (g_spoofedUserSet.load(std::memory_order_relaxed)) return 0;
  Utf8 userName(env, userText);
  Utf8 groupName(env, groupText);
  const int result = ApiCommonSetSpoofedUser(userName.get(), static_cast<uint32_t>(uid),
                                             groupName.get(), static_cast<uint32_t>(gid));
  if (result == 0) g_spoofedUserSet.store(true, std::memory_order_release);
  return result;
}

}  // extern "C"
