/*
 * Ties a snapshot creation to its resends through a verifier. The number goes out in the request,
 * and when a reply says that the snapshot exists, comparing it with the reply's number tells the
 * client's own earlier attempt from another snapshot.
 */
#include "fs/snapshot_rules.h"

namespace tesk {

uint64_t SnapshotVerifier(uint64_t seconds, uint32_t microseconds) {
  // For microseconds below 1000000 the second term is at most 9999, so it stays clear of the
  // seconds' bits. 1 s and 250 us give 2147483648 + 2.
  return (seconds << 31) + microseconds / 100;
}

void FillSnapVolumeRequest(const SnapshotRequestArgs &args,
                           const fs::CredentialsMsg &creds, uint64_t verifier,
                           fs::SnapVolumeV2Request *request) {
  request->Clear();
  request->set_snapshotname(args.snapshotName);
  request->set_num2(args.num2);
  request->set_cid(args.cid);
  request->set_flag4(args.flag4);
  if (args.num5 != 0) request->set_num5(args.num5);
  *request->mutable_creds() = creds;
  request->set_verifier(verifier);
  if (args.flag4) request->set_flag10(false);
}

SnapshotExists ResolveSnapshotExists(const fs::SnapVolumeResponse &reply,
                                     uint64_t verifier) {
  if (!reply.has_snapshotinfo() || !reply.snapshotinfo().has_value18()) {
    return SnapshotExists::kVerifierMissing;
  }
  const auto &info = reply.snapshotinfo();
  if (info.value18() != verifier) return SnapshotExists::kVerifierMismatch;
  return info.flag12() ? SnapshotExists::kRemoveIncomplete
                           : SnapshotExists::kOwnAttempt;
}

uint32_t SnapshotResendWaitSeconds(uint32_t attempt) {
  constexpr uint32_t kStep = 4;
  constexpr uint32_t kSteps = 80 / kStep;
  // Attempt 0 gives 4, attempt 19 gives 80, and attempt 20 wraps to 4.
  return kStep * (attempt % kSteps + 1);
}

}  // namespace tesk
