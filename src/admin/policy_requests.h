// Requests to the policy server, carried by the client's location cache
// with its retries (2 and 11 are backed off and asked again).
#pragma once

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cidcache/policy_caches.h"

namespace tesk {

class FennClient;

// 0 when a reply arrived whose status the caller reads itself, else the
// error; 22 for a client without a location cache.
int SendToPolicyServer(FennClient *client, uint16_t procedure,
                       const google::protobuf::MessageLite &request,
                       google::protobuf::MessageLite *reply,
                       int (*statusOf)(const google::protobuf::MessageLite &));

// A policy lookup's status, with 2 (a name or id the server does not know)
// read as 0: that is the answer, not a reason to ask again.
int LookupSecurityPolicyStatus(const google::protobuf::MessageLite &reply);

// Caches a composite id and its list both ways (lists of at most 16 ids).
void CacheCompositeList(PolicyCaches &caches, uint32_t compositeId,
                        const std::vector<uint32_t> &ids);
// Caches a policy's name and id both ways.
void CachePolicyName(PolicyCaches &caches, const std::string &name, uint32_t id);

}  // namespace tesk
