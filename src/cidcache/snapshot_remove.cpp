// Removal of a snapshot at the master location server (a snapshot whose
// creation failed half-way).
#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

int CidCache::DeleteSnapshot(uint32_t snapshotId, const fs::CredentialsMsg &creds) {
  static const char kFunction[] = "tesk::fs::CidCache::DeleteSnapshot";
  fs::grix::SnapshotRemoveRequest request;
  request.set_snapshotid(static_cast<int32_t>(snapshotId));
  *request.mutable_creds() = creds;
  fs::grix::SnapshotRemoveResponse reply;
  int numTries = 0;
  int tryAgainAnswers = 0;
  int pending = 0;
  for (;;) {
    reply.Clear();
    RpcBinding *binding = nullptr;
    const int e = SendToGrix(fs::GrixProgramId, fs::grix::SnapshotRemoveProc, request, &reply, true,
                             &binding);
    char peer[kPeerTextSize];
    GrixPeerText(binding, peer, sizeof peer);
    if (IsTicketError(e)) {
      TESK_TRACE(Cidcache, Error,
                 "SnapshotRemove failed since there is %s to reach GRIX. Use tesklogin to obtain "
                 "a ticket and retry",
                 TicketErrorName(e));
      return e;
    }
    bool exhausted = false;
    const int s = e == 0 ? reply.status() : 0;
    if (e != 0) {
      TESK_TRACE(Cidcache, Error, "SnapshotRemove to GRIX %s failed, error %s(%lld) for snapshotId %llu",
                 peer, ApiCommonErrorString(e), static_cast<long long>(e),
                 static_cast<unsigned long long>(snapshotId));
      exhausted = MoveToNextGrix(binding, &numTries, true, true);
      LoggedGrixFastBackoff(kFunction, __LINE__, exhausted, numTries, HardMountNow(),
                            HardMountNow() || !exhausted);
      pending = e;
    } else if (s == kGrixRetry || s == kGrixServerRetry || s == kGrixNotMaster) {
      TESK_TRACE(Cidcache, Debug,
                 "SnapshotRemove to GRIX %s failed: snapshotId %llu, grix says try-again with "
                 "errno %lld",
                 peer, static_cast<unsigned long long>(snapshotId), static_cast<long long>(s));
      pending = s;
      if (s == kGrixRetry) {
        UpgradeToHardMountOn3();
        if (SoftMountTryAgainSpent(&tryAgainAnswers)) return s;
        CappedGrixBackoff(&numTries, kFunction, __LINE__);
        exhausted = !HardMountNow() && numTries >= 3;
      } else {
        exhausted = MoveToNextGrix(binding, &numTries, true, s == kGrixServerRetry);
      }
    } else {
      return s;
    }
    if (!HardMountNow() && exhausted) return pending;
  }
}

}  // namespace tesk
