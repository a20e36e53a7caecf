// Snapshot creation with its verifier: a snapshot that already exists is
// this call's own only when the server kept this call's verifier with it.
#include "admin/admin_call.h"
#include "admin/admin_support.h"
#include "admin/volume_admin.h"
#include "cidcache/cid_cache.h"
#include "fileserver.pb.h"
#include "fs/client/backoff.h"
#include "fs/snapshot_rules.h"
#include "platform/clock_lease.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

namespace {

// Sends a snapshot request that may have to be repeated, and works out what an "already exists"
// answer means for this call. CreateSnapshotLite fills one request with credentials and a verifier
// taken from the clock, then loops over RunAdminCall with that same request. ResolveSnapshotExists
// compares each such answer with the verifier and decides whether to refuse, accept, or delete and
// send again. Any other answer leaves the loop and becomes the result.
constexpr uint16_t kSnapVolumeV2Proc = 67;
constexpr int kNoSuchSnapshot = kNoEntry;

// Splits the clock into seconds and the microseconds within that second: 1,700,000,000,123,456,789
// ns gives 1,700,000,000 and 123,456. The last three digits are dropped.
uint64_t VerifierNow() {
  const int64_t nanos = LeasedRealtimeNanos();
  const uint32_t seconds = static_cast<uint32_t>(nanos / 1'000'000'000);
  const uint32_t micros = static_cast<uint32_t>(nanos % 1'000'000'000 / 1000);
  return SnapshotVerifier(seconds, micros);
}

// Three errors are logged at Debug and the rest at Error. kExists does not reach this function, as
// the loop settles it with lines of its own.
void LogSnapshotFailure(const char *volume, const char *snapshot, int error) {
  if (error == kOtherCluster || error == kQuietLookupError || error == kTierOverwrite) {
    TESK_TRACE(Client, Debug, "Snapshot create failed for Volume %s, snapshot %s, error %lld",
               volume, snapshot, static_cast<long long>(error));
  } else {
    TESK_TRACE(Client, Error, "Snapshot create failed for Volume %s, snapshot %s, error %lld",
               volume, snapshot, static_cast<long long>(error));
  }
}

}  // namespace

// Blocks the calling thread through every send and wait. The number of resends has no limit: the
// loop goes on while the server keeps reporting this call's snapshot as incomplete and the
// deletions succeed.
int CreateSnapshotLite(FennClient *client, const char *volumeName, int32_t volumeId,
                       uint32_t rootCid, const char *snapshotName, bool flag, int32_t number,
                       const char *userName, int32_t capability) {
  if (client == nullptr || snapshotName == nullptr) return kInvalid;
  const char *volume = volumeName != nullptr ? volumeName : "";
  // Kept apart from the request because deleting an incomplete snapshot needs the same credentials
  // again.
  fs::CredentialsMsg creds;
  if (const int error = client->AddCredentials(&creds, userName, nullptr, &capability)) {
    return error;
  }
  // One verifier for every send of this call, the resends after an
  // incomplete snapshot was removed included.
  const uint64_t verifier = VerifierNow();
  SnapshotRequestArgs args;
  args.snapshotName = snapshotName;
  args.num2 = static_cast<uint32_t>(volumeId);
  args.cid = rootCid;
  args.flag4 = flag;
  args.num5 = number;
  fs::SnapVolumeV2Request request;
  FillSnapVolumeRequest(args, creds, verifier, &request);
  fs::SnapVolumeResponse reply;
  const FennClient::CallShape shape = AdminShape(ContainerFid(rootCid), true);
  uint32_t resends = 0;
  int error = 0;
  for (;;) {
    // The reply object is reused, and the verifier check reads it. Clearing it keeps the fields of
    // an earlier round from being taken for this round's answer.
    reply.Clear();
    error = RunAdminCall(client, "SnapVolumeV2Proc", kSnapVolumeV2Proc, shape, &request, &reply,
                         AdminReplyStatus<fs::SnapVolumeResponse>, [&](RequestLineUse use) {
                           TESK_REQUEST_LINE(use, "SnapVolumeV2Proc volume %s snapshot %s",
                                             volume, snapshotName);
                         });
    // An answer other than "already exists" is the call's outcome; that
    // one is settled here, with its own line.
    if (error != kExists) break;
    const SnapshotExists exists = ResolveSnapshotExists(reply, verifier);
    if (exists == SnapshotExists::kVerifierMissing) {
      TESK_TRACE(Client, Debug,
                 "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier "
                 "missing",
                 volume, snapshotName);
      return kExists;
    }
    if (exists == SnapshotExists::kVerifierMismatch) {
      TESK_TRACE(Client, Debug,
                 "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier "
                 "mismatches",
                 volume, snapshotName);
      return kExists;
    }
    // An earlier send made the snapshot although its success never got back here, so "already
    // exists" counts as success.
    if (exists == SnapshotExists::kOwnAttempt) {
      TESK_TRACE(Client, Debug,
                 "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier "
                 "matches. Treating this as successful",
                 volume, snapshotName);
      return 0;
    }
    TESK_TRACE(Client, Info,
               "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier "
               "matches, but snapshot create is incomplete. Deleting snapshot and retrying",
               volume, snapshotName);
    CidCache *cache = AdminCidCacheOf(client);
    // The id comes from the reply just examined, so it must be read before the next round clears
    // that reply.
    const uint32_t snapshotId = static_cast<uint32_t>(reply.snapshotinfo().value11());
    // Without a cache nothing can be deleted; kInvalid then takes the failure branch below, and
    // the caller gets kExists.
    const int removed = cache != nullptr ? cache->DeleteSnapshot(snapshotId, creds) : kInvalid;
    // A snapshot that is already gone is as good as deleted, so the resend goes ahead.
    if (removed != 0 && removed != kNoSuchSnapshot) {
      TESK_TRACE(Client, Error,
                 "createSnapshot volume %s snapshot %s : failed with EEXIST, and deletion of "
                 "incomplete snapshot failed %lld",
                 volume, snapshotName, static_cast<long long>(removed));
      return kExists;
    }
    // The counter is raised after its use, so the first wait is computed from 0 and the second
    // from 1.
    SleepSeconds(SnapshotResendWaitSeconds(resends++));
  }
  if (error != 0) LogSnapshotFailure(volume, snapshotName, error);
  return error;
}

}  // namespace tesk
