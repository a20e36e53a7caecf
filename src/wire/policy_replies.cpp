#include "wire/policy_replies.h"

#include "platform/error_numbers.h"

namespace tesk {

int ReadPolicyLookup(const fs::LookupSecurityPolicyResponse &reply,
                     uint32_t *policyId, std::string *policyName) {
  if (reply.policyprops_size() == 0) {
    return reply.status() != 0 ? reply.status() : kInvalid;
  }
  const fs::SecurityPolicyProperties &first = reply.policyprops(0);
  *policyId = first.num1();
  *policyName = first.text2();
  return 0;
}

int ReadCompositePolicyId(const fs::GetCompositePolicyIdResponse &reply,
                          uint32_t *compositeId) {
  if (reply.status() != 0) return reply.status();
  if (reply.compositepolicyinfos_size() == 0) return kDenied;
  *compositeId = reply.compositepolicyinfos(0).compositeid();
  return 0;
}

int ReadCompositePolicyList(const fs::GetCompositePolicyIdListResponse &reply,
                            std::vector<uint32_t> *policyIds) {
  if (reply.status() != 0 || reply.compositepolicyinfos_size() == 0) return kDenied;
  const fs::CompositePolicyInfo &first = reply.compositepolicyinfos(0);
  policyIds->assign(first.policyids().begin(), first.policyids().end());
  return 0;
}

}  // namespace tesk
