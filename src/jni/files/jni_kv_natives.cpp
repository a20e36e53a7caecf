// Natives that read key-value store files: one key, a key range, or one
// batch of a range for callers that page through a store themselves. They
// keep the thread's identity: the requests carry the credentials of the
// user the calling thread already has. Keys come from Java as serialized
// KvStoreKey messages, fids as FidMsg; replies go back serialized.
#include "com_tesk_fs_jni_TeskClient.h"

#include <string>

#include "admin/kvstore_files.h"
#include "fileserver.pb.h"
#include "fs/cache/plain_fid.h"
#include "fs/ops/namespace_client.h"
#include "jni/files/jni_open_files.h"
#include "jni/files/jni_path_helpers.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {
namespace {

void Report(JNIEnv *env, int status, jobject result, const std::string &trail) {
  if (result == nullptr) return;
  if (status < 0) status = -status;
  SetJniResultError(env, status, result, status == kOtherCluster ? TrailCopy(trail) : nullptr,
                    nullptr);
}

// A key bound of a scan: absent for a null or empty array; false for
// bytes that are not a key.
bool ReadBound(JNIEnv *env, jbyteArray array, fs::KvStoreKey *key, bool *present) {
  const std::string bytes = BytesOf(env, array);
  *present = !bytes.empty();
  return !*present || key->ParseFromString(bytes);
}

}  // namespace
}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_lookupkv(JNIEnv *env, jobject,
                                                                      jlong handle,
                                                                      jstring pathText,
                                                                      jbyteArray keyBytes,
                                                                      jobject result) {
  Utf8 path(env, pathText);
  NamespaceClient *ops = JniNamespaceOf(ClientOf(handle));
  fs::KvStoreKey key;
  std::string trail;
  int status = 0;
  jbyteArray out = nullptr;
  if (path.get() == nullptr || path.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "LookupKV failed, could not get path name ");
    status = kInvalid;
  } else if (keyBytes == nullptr) {
    TESK_TRACE(JniCommon, Error, "LookupKV failed, could not get key ");
    status = kInvalid;
  } else if (!key.ParseFromString(BytesOf(env, keyBytes))) {
    TESK_TRACE(JniCommon, Error, "LookupKV failed, KvStoreKey could not be parsed.");
    status = kInvalid;
  } else {
    TESK_TRACE(JniCommon, Debug, " --- Enter JNI LookupKV -- %s", path.get());
    PlainFid fid;
    status = LookupRetried(ops, path.get(), true, &fid, nullptr, &trail);
    if (status == 0) {
      fs::FidMsg msg;
      ToFidMsg(fid, &msg);
      fs::KvstoreLookupResponse reply;
      // A reply status that is not 0 (no such key) is the call's status.
      status = LookupKV(ClientOf(handle), msg, key, &reply);
      if (status == 0) out = SerializedBytes(env, reply);
    }
  }
  if (status != 0) Report(env, status, result, trail);
  return out;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_scanKV(
    JNIEnv *env, jobject, jlong handle, jstring pathText, jbyteArray startBytes,
    jbyteArray endBytes, jint count, jboolean serverFlag, jobject result) {
  Utf8 path(env, pathText);
  NamespaceClient *ops = JniNamespaceOf(ClientOf(handle));
  if (path.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "scankv failed: Could not get name");
    Report(env, kInvalid, result, std::string());
    return nullptr;
  }
  fs::KvStoreKey start, end;
  bool hasStart = false, hasEnd = false;
  std::string trail;
  int status = 0;
  jbyteArray out = nullptr;
  if (path.size() == 0 || ops == nullptr) {
    TESK_TRACE(JniCommon, Error, "scankv failed, invalid path");
    status = kInvalid;
  } else if (!ReadBound(env, startBytes, &start, &hasStart) ||
             !ReadBound(env, endBytes, &end, &hasEnd)) {
    TESK_TRACE(JniCommon, Error, "scankv failed, key could not be parsed.");
    status = kInvalid;
  } else {
    TraceLongText(false, " -- Enter JNI scankv -- %s", path.get());
    fs::KvList list;
    const auto scan = [&](const PlainFid &fid) {
      fs::FidMsg msg;
      ToFidMsg(fid, &msg);
      return ScanKV(ClientOf(handle), msg, path.get(), hasStart ? &start : nullptr,
                    hasEnd ? &end : nullptr, count, serverFlag == JNI_TRUE, &list);
    };
    fs::FidMsg direct;
    bool lookupFailed = false;
    if (ParseFidPath(path.get(), path.size(), &direct)) {
      // A fid path names the store without a lookup. A stale or vanished
      // answer (2, 116) drops the path from the caches and the scan is
      // made once more.
      status = scan(ToPlainFid(direct));
      if (status == kNoEntry || status == kStale) {
        ops->caches().DeleteFidCache(path.get());
        status = scan(ToPlainFid(direct));
      }
    } else {
      status = RunOnPathFid(ops, path.get(), true, &trail, scan, &lookupFailed);
    }
    if (status == 0) {
      out = SerializedBytes(env, list);
    } else if (lookupFailed) {
      TESK_TRACE(JniCommon, Debug, "scankv: LookupFid rpc failed for dir %s, error = %d",
                 path.get(), status);
    } else {
      TraceLongText(true, "scanKv failed for kvstore %s, error = %s(%d)", path.get(),
                    ApiCommonErrorString(status < 0 ? -status : status), status);
    }
    TraceLongText(false, " -- Exit JNI kvscan -- %s", path.get());
  }
  if (status != 0) Report(env, status, result, trail);
  return out;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_scankvgivenfid(
    JNIEnv *env, jobject, jlong handle, jbyteArray fidBytes, jbyteArray startBytes,
    jbyteArray endBytes, jobject result) {
  fs::FidMsg fid;
  fs::KvStoreKey start, end;
  int status = 0;
  const std::string fidText = BytesOf(env, fidBytes);
  if (fidText.empty()) {
    TESK_TRACE(JniCommon, Error, "ScanKV failed, could not get Fid.");
    status = kInvalid;
  } else if (startBytes == nullptr) {
    TESK_TRACE(JniCommon, Error, "ScanKV failed, could not get start key ");
    status = kInvalid;
  } else if (!fid.ParseFromString(fidText)) {
    TESK_TRACE(JniCommon, Error, "ScanKV failed, fid could not be parsed.");
    status = kInvalid;
  } else if (!start.ParseFromString(BytesOf(env, startBytes))) {
    TESK_TRACE(JniCommon, Error, "ScanKV failed, start key could not be parsed.");
    status = kInvalid;
  } else if (endBytes != nullptr && !end.ParseFromString(BytesOf(env, endBytes))) {
    TESK_TRACE(JniCommon, Error, "ScanKV failed, end key could not be parsed.");
    status = kInvalid;
  }
  jbyteArray out = nullptr;
  if (status == 0) {
    TESK_TRACE(JniCommon, Debug, " --- Enter JNI ScanKV --%llu.%llu.%llu",
               static_cast<unsigned long long>(fid.cid()),
               static_cast<unsigned long long>(fid.cinum()),
               static_cast<unsigned long long>(fid.uniq()));
    fs::KvstoreScanResponse reply;
    status = ScanKVBatch(ClientOf(handle), fid, start, endBytes != nullptr ? &end : nullptr,
                         &reply);
    // A batch cut short (28) is handed over as a full one.
    if (status == 0 && reply.status() != 0 && reply.status() != kNoSpace) status = reply.status();
    if (status == 0) out = SerializedBytes(env, reply);
  }
  if (status != 0) Report(env, status, result, std::string());
  return out;
}

}  // extern "C"
