// The audit record that the client files when a security-policy change of a
// file fails at the policy service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fileserver.pb.h"

namespace tesk {

// What the failed policy request left: its RPC error (0 when the call went
// through), the status of its reply when it carried one, and the failing
// policy's id and name when the reply named them.
struct PolicyRequestFailure {
  int rpcError = 0;
  std::optional<int32_t> status;
  std::optional<int32_t> policyId;
  std::optional<std::string> policyName;
};

// Fills all five fields: the file, the caller's credentials, program 28,
// procedure SetAttrAuditProc, and the details, whose error is the RPC error,
// else the reply's status, else 13 (EACCES).
void FillExternalAudit(const fs::FidMsg &fid, const fs::CredentialsMsg &creds,
                       const PolicyRequestFailure &failure,
                       fs::ExternalAuditRequest *request);

}  // namespace tesk
