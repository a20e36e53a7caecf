#include "jni/jni_client_routines.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "admin/container_admin.h"
#include "cidcache/cid_cache.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/data/data_path.h"
#include "fs/inode/file_attr.h"
#include "fs/ops/namespace_client.h"
#include "fileserver.pb.h"
#include "fs/ops/xattr_calls.h"
#include "hdfs/hdfs_handles.h"
#include "jni/java_write_values.h"
#include "jni/jni_support.h"
#include "jni/jni_thread_user.h"
#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {
namespace jni {

namespace {

constexpr int64_t kZkTextLifetimeNanos = 1800LL * 1000000000LL;

CidCache *CacheOf(FennClient *client) {
  auto *locations = client != nullptr ? dynamic_cast<CidCacheLocations *>(client->locations())
                                      : nullptr;
  return locations != nullptr ? &locations->cache() : nullptr;
}

struct ZkText {
  std::string text;
  int64_t fetchedNanos = 0;
  bool filled = false;
};

std::mutex g_zkMutex;
std::map<const FennClient *, ZkText> g_zkTexts;  // under g_zkMutex

}  // namespace

NamespaceClient *JniNamespaceOf(FennClient *client) {
  HdfsClient *parts = client != nullptr ? HdfsClientOf(client) : nullptr;
  return parts != nullptr ? parts->ops.get() : nullptr;
}

DataPath *JniDataPathOf(FennClient *client) {
  HdfsClient *parts = client != nullptr ? HdfsClientOf(client) : nullptr;
  return parts != nullptr ? parts->data.get() : nullptr;
}

int GetXAttrByPath(FennClient *client, std::string_view path, std::string_view name,
                   std::string *value, std::string *trail) {
  fs::GetXAttrResponse reply;
  const int error = GetXAttrByPath(client, path, name, &reply, trail, -1, false);
  if (error == 0) *value = reply.value();
  return error;
}

int GetXAttrByPath(FennClient *client, std::string_view path, std::string_view name,
                   fs::GetXAttrResponse *reply, std::string *trail, int serverIndex,
                   bool followFinal) {
  NamespaceClient *ops = JniNamespaceOf(client);
  if (ops == nullptr) return kInvalid;
  for (int attempt = 0;; ++attempt) {
    PlainFid fid;
    // The second lookup asks the server: a cached directory entry of the
    // last component would give the gone fid again.
    const int lookup = ops->Lookupfid(path, &fid, nullptr, followFinal, nullptr, trail,
                                      nullptr, attempt > 0);
    if (lookup != 0) {
      TraceLongText(false, "GetXAttr: File %.*s, LookupFid rpc error = %d",
                    static_cast<int>(path.size()), path.data(), lookup);
      return lookup;
    }
    SetServerIndex(client, serverIndex);
    fs::FidMsg msg;
    ToFidMsg(fid, &msg);
    reply->Clear();
    const int result = GetXAttr(client, msg, name, reply);
    if ((result != kNoEntry && result != kStale) || attempt > 0) return result;
    // The cached fid may name a file that is gone: ask the server afresh.
    ops->caches().DeleteFidCache(path);
  }
}

jstring JniGetVolumeName(JNIEnv *env, FennClient *client, uint32_t volumeId, jobject user,
                         bool useCache) {
  TESK_TRACE(JniCommon, Debug, " -- Enter JNI getVolumeName -- %lld",
             static_cast<long long>(volumeId));
  jstring result = nullptr;
  if (SetThreadUser(env, client, user) == 0) {
    char *name = client != nullptr ? GetVolumeName(client, volumeId, useCache) : nullptr;
    if (name != nullptr) {
      result = env->NewStringUTF(name);
      if (result == nullptr) ClearPendingException(env);
      TESK_TRACE(JniCommon, Debug, " -- getVolumeName -- %s", name);
      std::free(name);
    } else {
      TESK_TRACE(JniCommon, Error, "getVolumeName Could not get VolumeName for volid %llu",
                 static_cast<unsigned long long>(volumeId));
    }
  }
  TESK_TRACE(JniCommon, Debug, " -- Exit JNI getVolumeName -- %lld",
             static_cast<long long>(volumeId));
  return result;
}

jstring JniReadlinkString(JNIEnv *env, FennClient *client, const fs::FidMsg &fid) {
  NamespaceClient *ops = JniNamespaceOf(client);
  if (ops == nullptr) return nullptr;
  char target[4096];
  if (ops->Readlink(ToPlainFid(fid), target, sizeof target) != 0) return nullptr;
  target[sizeof target - 1] = '\0';
  jstring text = env->NewStringUTF(target);
  if (text == nullptr) ClearPendingException(env);
  return text;
}

void JniInvalidatePaths(FennClient *client, int count, const char *const *paths) {
  NamespaceClient *ops = JniNamespaceOf(client);
  if (ops == nullptr || count <= 0 || paths == nullptr) return;
  std::vector<std::string_view> prefixes;
  prefixes.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (paths[i] != nullptr) prefixes.emplace_back(paths[i]);
  }
  ops->caches().fidCache().InvalidatePaths(prefixes.data(), prefixes.size());
}

void JniCountFileTypes(const FileAttr *attr, FileTypeCounts *counts) {
  if (attr == nullptr) return;
  switch (attr->type) {
    case 1: case 2: case 3: case 4: case 5: case 11:
      break;
    default:
      TESK_TRACE(JniCommon, Error, "getfilecount: Unknown file type, fid %llu.%llu.%llu. Ignoring.",
                 static_cast<unsigned long long>(attr->fid.cid),
                 static_cast<unsigned long long>(attr->fid.cinum),
                 static_cast<unsigned long long>(attr->fid.uniq));
  }
  JniCountFileType(attr->type, counts);
}

std::string GetZkConnectStringCached(FennClient *client, bool useCache) {
  const int64_t now = CurrentClock().MonotonicNanos();
  {
    std::lock_guard<std::mutex> lock(g_zkMutex);
    const auto found = g_zkTexts.find(client);
    if (useCache && found != g_zkTexts.end() && found->second.filled &&
        now - found->second.fetchedNanos <= kZkTextLifetimeNanos) {
      return found->second.text;
    }
  }
  CidCache *cache = CacheOf(client);
  char *fetched = cache != nullptr ? cache->GetZkConnectString() : nullptr;
  std::lock_guard<std::mutex> lock(g_zkMutex);
  ZkText &entry = g_zkTexts[client];
  if (fetched == nullptr) return entry.text;
  entry.text = fetched;
  std::free(fetched);
  entry.fetchedNanos = now;
  entry.filled = true;
  return entry.text;
}

void ForgetZkConnectString(FennClient *client) {
  std::lock_guard<std::mutex> lock(g_zkMutex);
  g_zkTexts.erase(client);
}

std::vector<uint32_t> PolicyIdUnion(const uint32_t *a, int countA, const uint32_t *b,
                                    int countB) {
  std::vector<uint32_t> out;
  out.reserve(static_cast<size_t>(std::max(countA, 0) + std::max(countB, 0)));
  int i = 0, j = 0;
  while (i < countA && j < countB) {
    if (a[i] < b[j]) {
      out.push_back(a[i++]);
    } else if (b[j] < a[i]) {
      out.push_back(b[j++]);
    } else {
      out.push_back(a[i++]);
      ++j;
    }
  }
  while (i < countA) out.push_back(a[i++]);
  while (j < countB) out.push_back(b[j++]);
  return out;
}

int JniClusterCapacity(FennClient *client, uint64_t *capacity, uint64_t *used) {
  CidCache *cache = CacheOf(client);
  if (cache == nullptr) return kInvalid;
  cache->GetClusterCapacity(capacity, used);
  return 0;
}

CidCache *JniCidCacheOf(FennClient *client) { return CacheOf(client); }

std::string JniClusterGroupsBytes(FennClient *client) {
  CidCache *cache = CacheOf(client);
  return cache != nullptr ? cache->GetCGInfoAndUpdateGlobalConf().SerializeAsString() : "";
}

int JniServerAddressesForCid(FennClient *client, uint32_t cid, std::vector<IpAddr> *addresses,
                             std::vector<uint16_t> *ports) {
  CidCache *cache = CacheOf(client);
  if (cache == nullptr) return kInvalid;
  return cache->GetServerAddressesForCid(cid, addresses, ports);
}

Inode *JniInodeOfFid(FennClient *client, const fs::FidMsg &fid) {
  NamespaceClient *ops = JniNamespaceOf(client);
  return ops != nullptr ? ops->inodes().GetInode(ToPlainFid(fid)) : nullptr;
}

int64_t JniWriteBuffered(FennClient *client, Inode *inode, uint64_t offset, uint32_t length,
                         int32_t entryCount, const iovec *entries, int32_t javaFlags,
                         uint32_t compressionType, bool inlineFlush) {
  DataPath *path = JniDataPathOf(client);
  if (path == nullptr || inode == nullptr) return -kInvalid;
  return path->WriteBuffered(inode, offset, length, entryCount, entries,
                             JavaWriteValues(javaFlags, compressionType, inlineFlush));
}

}  // namespace jni
}  // namespace tesk
