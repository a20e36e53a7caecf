/*
 * Builds the audit request for a failed policy change, picking the first error known.
 */
#include "fs/audit_fill.h"

#include <cerrno>

namespace tesk {

void FillExternalAudit(const fs::FidMsg &fid, const fs::CredentialsMsg &creds,
                       const PolicyRequestFailure &failure,
                       fs::ExternalAuditRequest *request) {
  // Clearing first keeps a reused request from carrying an earlier failure's policy id or name,
  // since both are set only when present.
  request->Clear();
  *request->mutable_fid() = fid;
  *request->mutable_creds() = creds;
  request->set_program(fs::FileServerProgramId);
  request->set_procedure(fs::SetAttrAuditProc);
  fs::SetAttrAuditMsg *audit = request->mutable_setattraudit();
  if (failure.policyId) audit->set_policyid(*failure.policyId);
  if (failure.policyName) audit->set_policyname(*failure.policyName);
  audit->set_error(failure.rpcError != 0 ? failure.rpcError
                                         : failure.status.value_or(EACCES));
}

}  // namespace tesk
