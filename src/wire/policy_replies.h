// What the client takes from the security-policy service's replies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "policyserver.pb.h"

namespace tesk {

// A policy lookup: the id and name of the first policy found, and 0. With
// no policy found the lookup fails with the reply's status, or with 22 when
// that status is absent or 0.
int ReadPolicyLookup(const fs::LookupSecurityPolicyResponse &reply,
                     uint32_t *policyId, std::string *policyName);

// A composite-id request whose call went through: 0 and the composite id of
// the first entry. A non-zero status fails with that status; a reply without
// entries fails with 13 unless its status says otherwise.
int ReadCompositePolicyId(const fs::GetCompositePolicyIdResponse &reply,
                          uint32_t *compositeId);

// A composite-id expansion: 0 and the policy ids of the first entry (none
// when it lists none); a non-zero status or no entry fail with 13.
int ReadCompositePolicyList(const fs::GetCompositePolicyIdListResponse &reply,
                            std::vector<uint32_t> *policyIds);

}  // namespace tesk
