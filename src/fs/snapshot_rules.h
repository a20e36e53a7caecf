// The create verifier of a volume snapshot and how a "snapshot exists" reply
// is resolved.
#pragma once

#include <cstdint>
#include <string>

#include "fileserver.pb.h"

namespace tesk {

// Verifier of one snapshot-create attempt: the clock's seconds shifted left
// by 31 bits plus its microseconds in hundreds.
uint64_t SnapshotVerifier(uint64_t seconds, uint32_t microseconds);

struct SnapshotRequestArgs {
  std::string snapshotName;
  uint32_t num2 = 0;     // the caller's number given with the volume
  uint32_t cid = 0;      // the volume's container that gets the request
  bool flag4 = false;    // the caller's yes/no option
  int64_t num5 = 0;      // sent only when not 0
};

// Builds the request once; every resend uses it unchanged so that the
// verifier stays the same.
void FillSnapVolumeRequest(const SnapshotRequestArgs &args,
                           const fs::CredentialsMsg &creds, uint64_t verifier,
                           fs::SnapVolumeV2Request *request);

enum class SnapshotExists {
  kVerifierMissing,      // fail with EEXIST
  kVerifierMismatch,     // fail with EEXIST
  kOwnAttempt,           // our earlier attempt made it: success
  kRemoveIncomplete,     // our attempt left it incomplete: remove and resend
};

// Resolves a reply of status 17 to a request carrying `verifier`.
SnapshotExists ResolveSnapshotExists(const fs::SnapVolumeResponse &reply,
                                     uint64_t verifier);

// Seconds to wait before resend number `attempt` (0 first) after an
// incomplete snapshot was removed: 4, 8, ... 80, then 4 again.
uint32_t SnapshotResendWaitSeconds(uint32_t attempt);

}  // namespace tesk
