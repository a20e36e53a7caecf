// Small accessors and forwarders of the client that other parts call: the
// calling thread's ids, the number of cached security policies, and the
// location cache's gateway requests.
#include "admin/admin_support.h"
#include "admin/container_admin.h"
#include "cidcache/cid_cache.h"
#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"

namespace tesk {

namespace {

constexpr int kNoLocationCache = 22;

}  // namespace

uint32_t GetThreadLocalUid(const FennClient *client) {
  if (const ThreadUserInfo *user = ThreadUser()) return user->uid;
  return client->Identity().uid;
}

uint32_t GetThreadLocalGid(const FennClient *client) {
  if (const ThreadUserInfo *user = ThreadUser()) {
    if (user->gid != -1) return static_cast<uint32_t>(user->gid);
    if (!user->gids.empty()) return user->gids.front();
  }
  // The process's real group, recorded when the client was made.
  return client->Identity().primaryGid;
}

uint32_t GetNumSecurityPolicies(FennClient *client) {
  PolicyCaches *caches = client->policyCaches();
  return caches != nullptr ? static_cast<uint32_t>(caches->nameToId.EntryCount()) : 0;
}

int BraskGwSendReqToGrix(FennClient *client, uint16_t procedure,
                         const google::protobuf::MessageLite &request,
                         google::protobuf::MessageLite *reply, bool toMaster) {
  CidCache *cache = AdminCidCacheOf(client);
  return cache != nullptr ? cache->BraskGwSendReqToGrix(procedure, request, reply, toMaster)
                          : kNoLocationCache;
}

int SendReqToBraskGw(FennClient *client, const fs::FidMsg &fid, uint16_t procedure,
                     const google::protobuf::MessageLite &request,
                     google::protobuf::MessageLite *reply, uint64_t length, void *buffer,
                     void (*callback)(void *, const char *, uint64_t), void *context) {
  CidCache *cache = AdminCidCacheOf(client);
  return cache != nullptr ? cache->SendReqToBraskGw(fid, procedure, request, reply, length,
                                                    buffer, callback, context)
                          : kNoLocationCache;
}

}  // namespace tesk
