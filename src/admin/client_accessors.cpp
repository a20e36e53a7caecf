// Small accessors and forwarders of the client that other parts call: the
// calling thread's ids, the number of cached security policies, the tier
// tasks' gateway binding, the directory-entry cache, a size change made
// elsewhere, and the location cache's gateway requests.
#include "admin/admin_support.h"
#include "admin/container_admin.h"
#include "cidcache/cid_cache.h"
#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"
#include "hdfs/hdfs_handles.h"
#include "platform/error_numbers.h"

namespace tesk {

namespace {

// Answer of the two gateway forwarders below when the client has no location cache; nothing is
// sent then.
constexpr int kNoLocationCache = kInvalid;

}  // namespace

// A user set on the calling thread takes precedence; without one the client's own identity
// answers.
uint32_t GetThreadLocalUid(const FennClient *client) {
  if (const ThreadUserInfo *user = ThreadUser()) return user->uid;
  return client->Identity().uid;
}

uint32_t GetThreadLocalGid(const FennClient *client) {
  if (const ThreadUserInfo *user = ThreadUser()) {
    // A gid of -1 means none was given, so the first entry of the group list stands in: gid -1
    // with groups {500, 20} gives 500. With an empty list as well, the client's primary group
    // below is used.
    if (user->gid != -1) return static_cast<uint32_t>(user->gid);
    if (!user->gids.empty()) return user->gids.front();
  }
  // The process's real group, recorded when the client was made.
  return client->Identity().primaryGid;
}

uint32_t GetNumSecurityPolicies(FennClient *client) {
  const PolicyNameToIdCache *names = client->GetPolicyNameToIdCache();
  // A client without a policy name cache counts as having none cached.
  return names != nullptr ? static_cast<uint32_t>(names->EntryCount()) : 0;
}

RpcBinding *GetGatewayBinding(FennClient *client) {
  CidCache *cache = AdminCidCacheOf(client);
  if (cache == nullptr) return nullptr;
  // The lock covers both reading the gateway info and the lookup made with it, and is released on
  // return. The null test comes first, so a client without a location cache never takes it.
  std::lock_guard<std::mutex> lock(client->tierGatewayLock());
  return cache->GetBindingForServer(client->tierGatewayInfo());
}

bool LookupDirentCacheIfEnabled(FennClient *client, const PlainFid &start, std::string_view path,
                                PlainFid *out, std::string_view *rest, int *volumeLinks,
                                uint32_t uid) {
  *volumeLinks = 0;
  // The link count is zeroed before this test, so it is defined even when the cache is disabled or
  // absent; `out` and `rest` are left untouched on those two paths.
  if (client->direntCacheDisabled()) return false;
  HdfsClient *parts = HdfsClientOf(client);
  return parts != nullptr &&
         parts->Ops().caches().LookupDirentCache(start, path, out, rest, volumeLinks, uid);
}

int SetCachedSizeAndInvalidate(FennClient *client, const fs::FidMsg &fid, uint64_t size) {
  HdfsClient *parts = HdfsClientOf(client);
  // Without the HDFS parts there is no cached size to change here, which counts as success.
  if (parts == nullptr) return 0;
  const PlainFid plain = ToPlainFid(fid);
  // Both steps use the same fid: the inode's size is set first, then the chunk fids remembered for
  // the file are dropped.
  parts->Ops().inodes().FlushAndSetSize(plain, size);
  parts->Data().ForgetChunkFids(plain);
  return 0;
}

int BraskGwSendReqToGrix(FennClient *client, uint16_t procedure,
                         const google::protobuf::MessageLite &request,
                         google::protobuf::MessageLite *reply, bool toMaster) {
  CidCache *cache = AdminCidCacheOf(client);
  // The cache's own result is passed back unchanged, so kInvalid may also come from the request
  // itself.
  return cache != nullptr ? cache->BraskGwSendReqToGrix(procedure, request, reply, toMaster)
                          : kNoLocationCache;
}

int SendReqToBraskGw(FennClient *client, const fs::FidMsg &fid, uint16_t procedure,
                     const google::protobuf::MessageLite &request,
                     google::protobuf::MessageLite *reply, uint64_t length, void *buffer,
                     void (*callback)(void *, const char *, uint64_t), void *context) {
  CidCache *cache = AdminCidCacheOf(client);
  // Length, buffer, callback and context go through as given; with no cache the callback is not
  // called from here.
  return cache != nullptr ? cache->SendReqToBraskGw(fid, procedure, request, reply, length,
                                                    buffer, callback, context)
                          : kNoLocationCache;
}

}  // namespace tesk
