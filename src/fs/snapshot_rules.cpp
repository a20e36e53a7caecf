#include "fs/snapshot_rules.h"

namespace tesk {

uint64_t SnapshotVerifier(uint64_t seconds, uint32_t microseconds) {
  return (seconds << 31) + microseconds / 100;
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
  return kStep * (attempt % kSteps + 1);
}

}  // namespace tesk
