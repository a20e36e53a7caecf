// The policy server of the simulated cluster (program 5001), served beside
// the location server: a policy by id or by name (5), the composite id of
// a list of policy ids or names (6), and the list of a composite id (7).
// Every request must carry credentials (else status 13). A lookup of an
// unknown policy and the list of an unknown composite id are status 2. A
// composite request naming an unknown policy is 22, one naming a policy
// the caller may not apply 13; either refusal names the policy in
// `failedpolicyprop`.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/policy_model.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

constexpr int32_t kPolicyServerProgramId = 5001;
constexpr uint16_t kLookupSecurityPolicyProc = 5;
constexpr uint16_t kGetCompositePolicyIdProc = 6;
constexpr uint16_t kGetCompositePolicyIdListProc = 7;

class PolicyServerProgram : public ProgramModule {
 public:
  explicit PolicyServerProgram(PolicyModel *policies) : policies_(policies) {}
  int32_t program_id() const override { return kPolicyServerProgramId; }
  bool Serve(uint16_t procedure, const std::string &request, std::string_view bulk,
             Answer *answer) override;

 private:
  PolicyModel *policies_;
};

}  // namespace testcluster
}  // namespace tesk
