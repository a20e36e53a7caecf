/*
 * Sends policy-server calls through the client's location cache, which is handed a function to
 * read the status out of each reply, and stores answers in the policy caches in both directions,
 * so that a pair learned from one kind of lookup also serves the opposite one.
 */
#include "admin/policy_requests.h"

#include "admin/admin_support.h"
#include "cidcache/cid_cache.h"
#include "platform/error_numbers.h"
#include "policyserver.pb.h"

namespace tesk {

namespace {

constexpr uint16_t kPolicyServerProgram = 5001;
constexpr int kUnknown = kNoEntry;

}  // namespace

int SendToPolicyServer(FennClient *client, uint16_t procedure,
                       const google::protobuf::MessageLite &request,
                       google::protobuf::MessageLite *reply,
                       int (*statusOf)(const google::protobuf::MessageLite &)) {
  CidCache *cache = AdminCidCacheOf(client);
  if (cache == nullptr) return kInvalid;
  return cache->SendReqToGrixWithErrorHandling(kPolicyServerProgram, procedure, request, reply,
                                               false, nullptr, statusOf);
}

int LookupSecurityPolicyStatus(const google::protobuf::MessageLite &reply) {
  const int status = static_cast<const fs::LookupSecurityPolicyResponse &>(reply).status();
  // A status turned into 0 here is still in the reply, where the caller's own parsing meets it.
  return status == kUnknown ? 0 : status;
}

void CacheCompositeList(PolicyCaches &caches, uint32_t compositeId,
                        const std::vector<uint32_t> &ids) {
  // A longer list goes into neither cache, so it costs a request each time.
  if (ids.size() > kMaxPolicyIds) return;
  const uint32_t count = static_cast<uint32_t>(ids.size());
  caches.compositeToIds.Insert(compositeId, ids.data(), count);
  caches.idsToComposite.Insert(ids.data(), count, compositeId);
}

void CachePolicyName(PolicyCaches &caches, const std::string &name, uint32_t id) {
  caches.nameToId.Insert(name, id);
  caches.idToName.Insert(id, name);
}

}  // namespace tesk
