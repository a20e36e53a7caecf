// Capacity and use of the volume that holds a file, from the master
// location server; the cluster's when the volume is unknown.
#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

int CidCache::GetDiskStatusForFid(const fs::FidMsg *fid, uint64_t *capacity, uint64_t *used) {
  static const char kFunction[] = "tesk::fs::CidCache::GetDiskStatusForFid";
  if (!fid) {
    TESK_TRACE(Cidcache, Error, "fid is NULL");
    return 22;
  }
  fs::grix::VolumeLookupRequest request;
  request.set_containerid(static_cast<int32_t>(fid->cid()));
  request.set_flag7(true);
  AddCredentials(request.mutable_creds());
  fs::grix::VolumeLookupResponse reply;
  int numTries = 0;
  int tryAgainAnswers = 0;
  int result = 0;
  for (;;) {
    reply.Clear();
    RpcBinding *binding = nullptr;
    const int e =
        SendToGrix(fs::GrixProgramId, fs::grix::VolumeLookupProc, request, &reply, true, &binding);
    char peer[kPeerTextSize];
    GrixPeerText(binding, peer, sizeof peer);
    TESK_TRACE(Cidcache, Debug, "VolumeLookupRequest to GRIX %s, return %lld", peer,
               static_cast<long long>(e));
    if (IsTicketError(e)) {
      TESK_TRACE(Cidcache, Error,
                 "VolumeLookupRequest RPC failed since there is %s to reach GRIX. Use tesklogin "
                 "to obtain a ticket and retry",
                 TicketErrorName(e));
      return e;
    }
    bool exhausted = false;
    if (e != 0) {
      TESK_TRACE(Cidcache, Error, "VolumeLookupRequest to GRIX %s failed with RPC error %s(%lld)",
                 peer, ApiCommonErrorString(e), static_cast<long long>(e));
      exhausted = MoveToNextGrix(binding, &numTries, true, true);
      LoggedGrixFastBackoff(kFunction, __LINE__, exhausted, numTries, HardMountNow(),
                            HardMountNow() || !exhausted);
      result = e;
    } else if (reply.status() == kGrixRetry) {
      UpgradeToHardMountOn3();
      result = kGrixRetry;
      if (SoftMountTryAgainSpent(&tryAgainAnswers)) break;
      CappedGrixBackoff(&numTries, kFunction, __LINE__);
      exhausted = !HardMountNow() && numTries >= 3;
    } else if (reply.status() == kGrixNotMaster) {
      exhausted = MoveToNextGrix(binding, &numTries, true, false);
      result = kGrixNotMaster;
    } else {
      result = reply.status();
      break;
    }
    if (!HardMountNow() && exhausted) break;
  }
  if (result == kGrixNoSuchContainer) {
    TESK_TRACE(Cidcache, Debug, "VolumeLookupRequest returned ENOENT. Falling back toClusterInfoRequest");
    GetClusterCapacity(capacity, used);
    return 0;
  }
  if (result != 0) return result;
  const fs::grix::VolumeInfo &info = reply.volinfo();
  uint64_t total = 0, taken = 0;
  if (info.volproperties().quota() != 0) {
    total = info.volquota().quotamb() << 20;
    taken = info.volquota().usedmb() << 20;
  } else {
    total = reply.capacitymb() << 20;
    taken = reply.usedmb() << 20;
  }
  if (taken > total) taken = total;
  if (capacity) *capacity = total;
  if (used) *used = taken;
  TESK_TRACE(Cidcache, Debug, "VolumeLookupRequest successful: fid %u.%u.%u capacity %lu, used %lu",
             fid->cid(), fid->cinum(), fid->uniq(), static_cast<unsigned long>(total),
             static_cast<unsigned long>(taken));
  return 0;
}

}  // namespace tesk
