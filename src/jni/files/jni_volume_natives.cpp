// Natives for snapshots, volume links and where containers, volumes and
// gateways live. Int natives return the error; the others return null and
// write the error into the result object.
#include "com_tesk_fs_jni_TeskClient.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/volume_admin.h"
#include "cidcache/cid_cache.h"
#include "fs/cache/plain_fid.h"
#include "fs/ops/namespace_client.h"
#include "jni/files/jni_open_files.h"
#include "jni/files/jni_path_helpers.h"
#include "jni/jni_client_routines.h"
#include "jni/jni_strings.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/tablet_maintenance_rpc.h"

namespace tesk {
namespace jni {
namespace {

// Decides only how loudly CreateSnapshot traces a failure: a status listed here goes out at Debug
// instead of Error. The status itself still reaches Java unchanged, so adding one here hides it
// from the error log but not from the caller.
bool Routine(int status) {
  return status == kOtherCluster || status == kQuietLookupError || status == kTierOverwrite;
}

// The directory holding `path` and the link's name in it: 0, -1 for a
// path without '/', or the lookup's error.
int LinkParent(NamespaceClient *ops, const char *path, fs::FidMsg *parent, std::string *name) {
  // The lookup is of the directory and not of the link, so the link need not exist yet, which
  // createVolLink depends on. For /vols/a/link the directory /vols/a is looked up and link is the
  // name handed back.
  std::string dir;
  if (!SplitPath(path, &dir, name)) return -1;
  PlainFid fid;
  std::string trail;
  const int error = ops->Lookupfid(dir, &fid, nullptr, true, nullptr, &trail);
  // The parent is filled only when the lookup succeeds, while the name may already be set on a
  // failure. Callers have to test the returned status before using either one.
  if (error == 0) ToFidMsg(fid, parent);
  return error;
}

// Shared body of both createSnapshot natives. The two names are checked first, so a null one gives
// -1 before the thread's user is touched. The Utf8 holders live until the function ends because
// the traces after the call still read their text.
jint CreateSnapshot(JNIEnv *env, jlong handle, jstring volumeName, jint volumeId, jint rootCid,
                    jstring snapshotName, jboolean flag, jint number, jstring userName,
                    jobject user, jint capability) {
  Utf8 snapshot(env, snapshotName);
  if (snapshot.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "create snapshot failed, could not get snapshot name");
    return -1;
  }
  Utf8 volume(env, volumeName);
  if (volume.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "create snapshot failed, could not get volume name");
    return -1;
  }
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI createSnapshot -- volume %s, snapshot %s",
             volume.get(), snapshot.get());
  // The user has to be set before the snapshot call, which runs on this same thread. If setting it
  // fails, no snapshot is requested and that error is returned; only the exit line is still
  // traced.
  int error = SetThreadUser(env, ClientOf(handle), user);
  if (error == 0) {
    // Unlike the snapshot and volume names, the user name is not checked, so whatever get() yields
    // for it, null included, is passed on.
    Utf8 who(env, userName);
    error = CreateSnapshotLite(ClientOf(handle), volume.get(), volumeId,
                               static_cast<uint32_t>(rootCid), snapshot.get(), flag != JNI_FALSE,
                               number, who.get(), capability);
    // The branches from here on choose only a text and a trace level. Running out of space is
    // tested first because its message also mentions the snapshot container limit; error is
    // returned as it is in every case.
    if (error == kNoSpace) {
      TESK_TRACE(JniCommon, Error,
                 "create snapshot failed for snapshot %s error %s or snapshot containers has "
                 "reached permissible limit(%lld)",
                 snapshot.get(), ApiCommonErrorString(error), static_cast<long long>(kNoSpace));
    } else if (Routine(error)) {
      TESK_TRACE(JniCommon, Debug, "create snapshot failed for snapshot %s error %s(%lld)",
                 snapshot.get(), ApiCommonErrorString(error), static_cast<long long>(error));
    } else if (error != 0) {
      TESK_TRACE(JniCommon, Error, "create snapshot failed for snapshot %s error %s(%lld)",
                 snapshot.get(), ApiCommonErrorString(error), static_cast<long long>(error));
    }
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI createSnapshot -- ");
  return error;
}

// One IPPort per gateway: its addresses as raw bytes and its first port.
jobjectArray GatewayObjects(JNIEnv *env, const IPPortFieldsInfo *info,
                            const GatewayAddresses &found) {
  // One slot per gateway, all null at first. A slot the loop below does not reach stays null in
  // the returned array.
  jobjectArray out =
      env->NewObjectArray(static_cast<jsize>(found.perGateway.size()), info->cls, nullptr);
  if (out == nullptr) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "getGatewayIps failed, could not create IPPort array");
    return nullptr;
  }
  jclass bytesClass = env->FindClass("[B");
  if (bytesClass == nullptr) {
    ClearPendingException(env);
    env->DeleteLocalRef(out);
    return nullptr;
  }
  // The addresses and ports of all gateways lie in flat lists, and next is the index where the
  // current gateway's part begins. With perGateway {2, 1}, the first gateway takes addresses 0 and
  // 1 and ports[0]; next becomes 2, and the second takes address 2 and ports[2].
  size_t next = 0;
  for (size_t g = 0; g < found.perGateway.size(); ++g) {
    const size_t count = found.perGateway[g];
    // Keeps every index below inside both lists. With counts {2, 2} but only three addresses, the
    // first gateway is filled, then 2 + 2 exceeds 3 and the loop stops, leaving the second slot
    // null.
    if (next + count > found.addresses.size() || next + count > found.ports.size()) break;
    jobject gateway = env->NewObject(info->cls, info->ctor);
    jobjectArray ips = gateway != nullptr
                           ? env->NewObjectArray(static_cast<jsize>(count), bytesClass, nullptr)
                           : nullptr;
    // Either allocation failing abandons the whole array. The pending exception is cleared before
    // the trace and the cleanup, and getGatewayIps turns the null into kInvalid.
    if (ips == nullptr) {
      ClearPendingException(env);
      TESK_TRACE(JniCommon, Error, gateway == nullptr
                                       ? "getGatewayIps failed, could not create IPPort java object"
                                       : "getGatewayIps failed, could not create Object array");
      if (gateway != nullptr) env->DeleteLocalRef(gateway);
      env->DeleteLocalRef(bytesClass);
      env->DeleteLocalRef(out);
      return nullptr;
    }
    for (size_t a = 0; a < count; ++a) {
      const IpAddr &address = found.addresses[next + a];
      uint8_t raw[16];
      // The length of each byte array tells Java the address family: 4 bytes for IPv4, 16
      // otherwise. The buffer is sized for the larger one.
      const size_t size = address.IsIpv4() ? 4 : 16;
      // An address that cannot be converted, or whose array cannot be made, leaves its slot null.
      // Later addresses keep their own positions because the index is a and not a count of
      // successes.
      if (!address.ToRawBytes(raw, size)) continue;
      jbyteArray bytes = NewBytes(env, raw, size);
      if (bytes == nullptr) {
        ClearPendingException(env);
        continue;
      }
      env->SetObjectArrayElement(ips, static_cast<jsize>(a), bytes);
      // Local references otherwise last until the native returns, so they are released on each
      // pass to keep long lists from filling the local reference table.
      env->DeleteLocalRef(bytes);
    }
    env->SetObjectField(gateway, info->ips, ips);
    // Only the port beside the gateway's first address is kept. The count test matters for a
    // gateway without addresses: next may then equal the size of ports, and reading there would
    // run past the end.
    env->SetIntField(gateway, info->port, count > 0 ? found.ports[next] : 0);
    env->SetObjectArrayElement(out, static_cast<jsize>(g), gateway);
    env->DeleteLocalRef(ips);
    env->DeleteLocalRef(gateway);
    next += count;
  }
  env->DeleteLocalRef(bytesClass);
  return out;
}

}  // namespace

// There are three outcomes: an error, 0 with a host:port text, or 0 with an empty text when the
// lookup names no master. Callers therefore have to test the text as well as the status. The text
// is cleared first, so an old value never survives a failure.
int JniMasterServerText(FennClient *client, uint32_t cid, std::string *text) {
  text->clear();
  CidCache *cache = JniCidCacheOf(client);
  if (cache == nullptr) return kInvalid;
  std::vector<std::string> hosts;
  std::vector<uint16_t> ports;
  std::string master;
  uint16_t masterPort = 0;
  // The cache's status is made positive here, so callers see one sign whichever one it used.
  const int error =
      std::abs(cache->GetServerHostsForCid(cid, &hosts, &ports, &master, &masterPort));
  if (error != 0 || master.empty()) return error;
  char buffer[255];
  // The text is cut to 254 characters plus the terminator if the host name is very long.
  std::snprintf(buffer, sizeof buffer, "%s:%d", master.c_str(), masterPort);
  *text = buffer;
  return 0;
}

}  // namespace jni
}  // namespace tesk

using namespace tesk;
using namespace tesk::jni;

extern "C" {

// Differs from createSnapshot only in letting Java supply the capability.
JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_createSnapshotLite(
    JNIEnv *env, jobject, jlong handle, jstring volumeName, jint volumeId, jint rootCid,
    jstring snapshotName, jboolean flag, jint number, jstring userName, jobject user,
    jint capability) {
  return CreateSnapshot(env, handle, volumeName, volumeId, rootCid, snapshotName, flag, number,
                        userName, user, capability);
}

// Passes 0 as the capability and is otherwise the same call as createSnapshotLite.
JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_createSnapshot(
    JNIEnv *env, jobject, jlong handle, jstring volumeName, jint volumeId, jint rootCid,
    jstring snapshotName, jboolean flag, jint number, jstring userName, jobject user) {
  return CreateSnapshot(env, handle, volumeName, volumeId, rootCid, snapshotName, flag, number,
                        userName, user, 0);
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_createVolLink(
    JNIEnv *env, jobject, jlong handle, jstring volumeName, jstring linkPath, jboolean writable,
    jboolean secondFlag, jobject user) {
  Utf8 volume(env, volumeName);
  if (volume.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "createVolLink failed, could not extract volume name");
    return -1;
  }
  Utf8 link(env, linkPath);
  if (link.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "createVolLink failed for volume %s, could not extract volLink",
               volume.get());
    return -1;
  }
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI createVolLink -- volume %s, volLink %s",
             volume.get(), link.get());
  NamespaceClient *ops = JniNamespaceOf(ClientOf(handle));
  // These checks come before the user is set, so a bad path or an empty volume name gives -1
  // whatever the user is. deleteVolLink works in the other order: there a user error is returned
  // before the path is looked at.
  if (ops == nullptr || volume.size() == 0 ||
      std::string(link.get()).find('/') == std::string::npos) {
    TESK_TRACE(JniCommon, Error, "createVolLink failed for volume %s, Invalid path", volume.get());
    return -1;
  }
  // Set before LinkParent because both the directory lookup and the link creation follow on this
  // thread.
  int error = SetThreadUser(env, ClientOf(handle), user);
  if (error != 0) return error;
  fs::FidMsg parent;
  std::string name;
  // The lookup's own error goes back to Java, so the caller can tell a missing directory from
  // other failures.
  if ((error = LinkParent(ops, link.get(), &parent, &name)) != 0) {
    TESK_TRACE(JniCommon, Debug, "createVolLink: LookupFid failed for %s, error = %lld",
               link.get(), static_cast<long long>(error));
    return error;
  }
  error = createVolLink(ClientOf(handle), volume.get(), parent, name.c_str(),
                        writable != JNI_FALSE, secondFlag != JNI_FALSE);
  if (error != 0) {
    TESK_TRACE(JniCommon, Error, "createVolLink failed for link %s, error %s(%lld)", link.get(),
               ApiCommonErrorString(error), static_cast<long long>(error));
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI createVolLink  -- volume %s ", volume.get());
  return error;
}

JNIEXPORT jint JNICALL Java_com_tesk_fs_jni_TeskClient_deleteVolLink(JNIEnv *env, jobject,
                                                                    jlong handle,
                                                                    jstring linkPath,
                                                                    jobject user) {
  Utf8 link(env, linkPath);
  if (link.get() == nullptr) {
    TESK_TRACE(JniCommon, Error, "deleteVolLink failed, could not extract volume name");
    return -1;
  }
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI deleteVolLink -- volLink %s", link.get());
  int error = SetThreadUser(env, ClientOf(handle), user);
  if (error != 0) return error;
  NamespaceClient *ops = JniNamespaceOf(ClientOf(handle));
  if (ops == nullptr || std::string(link.get()).find('/') == std::string::npos) return -1;
  fs::FidMsg parent;
  std::string name;
  // Any lookup failure is returned as -1 here, while createVolLink returns the lookup's error. The
  // real value appears only in the trace.
  if ((error = LinkParent(ops, link.get(), &parent, &name)) != 0) {
    TESK_TRACE(JniCommon, Debug, "deleteLink: LookupFid failed for %s, error = %lld", link.get(),
               static_cast<long long>(error));
    return -1;
  }
  error = deleteVolLink(ClientOf(handle), parent, name.c_str());
  if (error != 0) {
    TESK_TRACE(JniCommon, Error, "deleteVolLink failed for volumeLink %s, error %lld", link.get(),
               static_cast<long long>(error));
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI deleteVolLink  -- volLink %s", link.get());
  return error;
}

JNIEXPORT jbyteArray JNICALL Java_com_tesk_fs_jni_TeskClient_getContainerInfo(
    JNIEnv *env, jobject, jlong handle, jintArray cids, jobject result, jobject user) {
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI getContainerInfo -- ");
  int error = SetThreadUser(env, ClientOf(handle), user);
  CidCache *cache = JniCidCacheOf(ClientOf(handle));
  // An error from setting the user takes precedence; a missing cache or a null array is reported
  // as kInvalid only when that step succeeded.
  if (error == 0 && (cache == nullptr || cids == nullptr)) error = kInvalid;
  jbyteArray out = nullptr;
  if (error == 0) {
    // The vector is sized from the Java array first, so the copy fills it exactly. jint and
    // uint32_t have the same width, which lets the ids be copied straight into the unsigned
    // storage without a conversion loop.
    std::vector<uint32_t> list(static_cast<size_t>(env->GetArrayLength(cids)));
    env->GetIntArrayRegion(cids, 0, static_cast<jsize>(list.size()),
                           reinterpret_cast<jint *>(list.data()));
    fs::grix::ContainerLookupResponse reply;
    error = std::abs(cache->GetContainerInfo(list, &reply));
    if (error != 0) {
      TESK_TRACE(JniCommon, Error, "Failed to get the container info err %u", error);
    } else {
      const std::string bytes = reply.SerializeAsString();
      // A Java array's length is a signed 32-bit number, so a larger reply cannot be returned. It
      // leaves out null and ends as kNoMemory, just like a failed allocation.
      if (bytes.size() <= static_cast<size_t>(INT_MAX))
        out = NewBytes(env, bytes.data(), bytes.size());
      if (out == nullptr) {
        ClearPendingException(env);
        error = kNoMemory;
      }
    }
  }
  // With a null result object the error has nowhere to go, and Java sees only the null return.
  if (error != 0 && result != nullptr)
    SetJniResultError(env, std::abs(error), result, nullptr, nullptr);
  // A failed call returns before its exit line.
  if (out != nullptr) TESK_TRACE(JniCommon, Debug, " -- Exit JNI getContainerInfo -- ");
  return out;
}

JNIEXPORT jlongArray JNICALL Java_com_tesk_fs_jni_TeskClient_getFidServers(JNIEnv *env, jobject,
                                                                          jlong handle,
                                                                          jint cid) {
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI getFidServers -- cid = %lld",
             static_cast<long long>(cid));
  std::vector<IpAddr> addresses;
  std::vector<uint16_t> ports;
  JniServerAddressesForCid(ClientOf(handle), static_cast<uint32_t>(cid), &addresses, &ports);
  // The lists are read in pairs, so the shorter one sets the count. When either is empty the
  // method returns null, without writing to any result object.
  const size_t count = std::min(addresses.size(), ports.size());
  if (count == 0) return nullptr;
  std::vector<jlong> values(count);
  for (size_t i = 0; i < count; ++i) {
    // The address value takes the high 32 bits and the port the low ones: 0x0A000001 with port
    // 5660 (0x161C) becomes 0x0A0000010000161C. The widening has to come before the shift, since
    // shifting a 32-bit value by 32 is undefined. An address value with its top bit set gives a
    // negative long, so the reader needs an unsigned shift.
    values[i] = static_cast<jlong>((static_cast<uint64_t>(addresses[i].Ipv4()) << 32) | ports[i]);
  }
  jlongArray out = env->NewLongArray(static_cast<jsize>(count));
  if (out == nullptr) {
    ClearPendingException(env);
    TESK_TRACE(JniCommon, Error, "getFidServers failed for cid %lld, could not create Long array",
               static_cast<long long>(cid));
    return nullptr;
  }
  env->SetLongArrayRegion(out, 0, static_cast<jsize>(count), values.data());
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI getFidServers -- cid = %lld, numHosts  = %lld",
             static_cast<long long>(cid), static_cast<long long>(count));
  return out;
}

JNIEXPORT jobjectArray JNICALL Java_com_tesk_fs_jni_TeskClient_getGatewayIps(
    JNIEnv *env, jobject, jlong handle, jstring filePath, jstring clusterName, jboolean flag,
    jobject source, jobject result, jobject user) {
  Utf8 path(env, filePath);
  // An empty path is refused like a null one, and both are written into the result object as
  // kInvalid before any client or user is touched.
  if (path.get() == nullptr || path.size() == 0) {
    TESK_TRACE(JniCommon, Error, "getGatewayIps failed, could not get file path");
    if (result != nullptr) SetJniResultError(env, kInvalid, result, nullptr, nullptr);
    return nullptr;
  }
  Utf8 cluster(env, clusterName);
  TraceLongText(false, " -- Enter JNI getGatewayIps -- %s", path.get());
  const IPPortFieldsInfo *info = GetIPPortFieldsInfo(env);
  // Optional, unlike the IPPort fields: if it is null the source is simply not filled in, and the
  // call goes on.
  const GatewaySourceFieldsInfo *sourceInfo = GetGatewaySourceFieldsInfo(env);
  NamespaceClient *ops = JniNamespaceOf(ClientOf(handle));
  int error = SetThreadUser(env, ClientOf(handle), user);
  if (error == 0 && (info == nullptr || ops == nullptr)) error = kInvalid;
  jobjectArray out = nullptr;
  if (error == 0) {
    GatewayAddresses found;
    error = std::abs(GetGatewayIps(ops, cluster.get(), path.get(), flag != JNI_FALSE, &found));
    // Written before the error is examined, so the source object is updated even when the lookup
    // failed, with 0 when no source was reported.
    if (source != nullptr && sourceInfo != nullptr) {
      env->SetIntField(source, sourceInfo->source, found.source.value_or(0));
    }
    // A successful reply without gateways becomes kNoEntry, so Java gets either an array with at
    // least one slot or an error, never an empty array.
    if (error == 0 && found.perGateway.empty()) {
      TESK_TRACE(JniCommon, Info,
                 "getGatewayIps: Did not get any gateway IP addresses from server");
      error = kNoEntry;
    } else if (error == 0 && (out = GatewayObjects(env, info, found)) == nullptr) {
      error = kInvalid;
    }
  }
  if (error != 0 && result != nullptr)
    SetJniResultError(env, std::abs(error), result, nullptr, nullptr);
  // A failed call returns before its exit trace.
  if (out != nullptr) {
    TraceLongText(false, "-- Exit JNI getGatewayIps -- %s, err %d", path.get(), error);
  }
  return out;
}

JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TeskClient_getServerForCid(JNIEnv *env, jobject,
                                                                         jlong handle, jint cid,
                                                                         jobject result) {
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI getServerForCid -- %lld",
             static_cast<long long>(cid));
  std::string text;
  const int error = JniMasterServerText(ClientOf(handle), static_cast<uint32_t>(cid), &text);
  jstring out = nullptr;
  // No known master is handled like a failed lookup: Java gets null, and the status, which is 0 in
  // that case, goes into the result object.
  if (error != 0 || text.empty()) {
    TESK_TRACE(JniCommon, Error, "getServerForCid Could not get server info for cid %u",
               static_cast<uint32_t>(cid));
    if (result != nullptr) SetJniResultErrorField(env, error, result);
  } else {
    out = env->NewStringUTF(text.c_str());
    // Clearing the exception makes a failed allocation show up in Java as a null return and not as
    // a throw.
    if (out == nullptr) ClearPendingException(env);
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI getServerForCid -- %lld",
             static_cast<long long>(cid));
  return out;
}

// Shares its helper with getVolNameCached; the last argument is the only difference between the
// two.
JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TeskClient_getVolName(JNIEnv *env, jobject,
                                                                    jlong handle, jint volumeId,
                                                                    jobject user) {
  return JniGetVolumeName(env, ClientOf(handle), static_cast<uint32_t>(volumeId), user, false);
}

JNIEXPORT jstring JNICALL Java_com_tesk_fs_jni_TeskClient_getVolNameCached(JNIEnv *env, jobject,
                                                                          jlong handle,
                                                                          jint volumeId,
                                                                          jobject user) {
  return JniGetVolumeName(env, ClientOf(handle), static_cast<uint32_t>(volumeId), user, true);
}

}  // extern "C"
