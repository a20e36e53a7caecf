// Cluster-wide questions to the master location server: capacity and use.
#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

void CidCache::GetClusterInfo(fs::grix::ClusterInfoResponse *reply, bool flag) {
  static const char kFunction[] = "tesk::fs::CidCache::getClusterInfo";
  if (!reply) return;
  fs::grix::ClusterInfoRequest request;
  AddCredentials(request.mutable_creds());
  request.set_flag3(flag);
  request.set_iptype(GetIpType());
  int numTries = 0;
  int tryAgainAnswers = 0;
  for (;;) {
    reply->Clear();
    RpcBinding *binding = nullptr;
    const int e =
        SendToGrix(fs::GrixProgramId, fs::grix::ClusterInfoProc, request, reply, true, &binding);
    char peer[kPeerTextSize];
    GrixPeerText(binding, peer, sizeof peer);
    TESK_TRACE(Cidcache, Debug, "ClusterInfoRequest to GRIX %s, return %lld resp status %lld", peer,
               static_cast<long long>(e), static_cast<long long>(reply->status()));
    bool exhausted = false;
    if (IsTicketError(e)) {
      TESK_TRACE(Cidcache, Error,
                 "ClusterInfoRequest failed since there is %s to reach GRIX. Use tesklogin to "
                 "obtain a ticket and retry",
                 TicketErrorName(e));
      reply->Clear();
      return;
    }
    if (e != 0) {
      TESK_TRACE(Cidcache, Error, "ClusterInfoRequest to GRIX %s failed with RPC error %s(%lld)",
                 peer, ApiCommonErrorString(e), static_cast<long long>(e));
      exhausted = MoveToNextGrix(binding, &numTries, true, true);
      LoggedGrixFastBackoff(kFunction, __LINE__, exhausted, numTries, HardMountNow(),
                            HardMountNow() || !exhausted);
      reply->Clear();
    } else if (reply->status() == kGrixRetry || reply->status() == kGrixServerRetry) {
      UpgradeToHardMountOn3();
      if (SoftMountTryAgainSpent(&tryAgainAnswers)) return;
      CappedGrixBackoff(&numTries, kFunction, __LINE__);
      exhausted = !HardMountNow() && numTries >= 3;
    } else if (reply->status() == kGrixNotMaster) {
      exhausted = MoveToNextGrix(binding, &numTries, true, false);
    } else {
      if (reply->status() != 0) {
        TESK_TRACE(Cidcache, Error, "ClusterInfoRequest failed to GRIX %s, returned error %s(%lld)",
                   peer, ApiCommonErrorString(reply->status()),
                   static_cast<long long>(reply->status()));
      }
      return;
    }
    if (!HardMountNow() && exhausted) return;
  }
}

void CidCache::GetClusterCapacity(uint64_t *capacity, uint64_t *used) {
  if (!capacity && !used) return;
  fs::grix::ClusterInfoResponse reply;
  GetClusterInfo(&reply, true);
  if (capacity && reply.has_capacitymb()) *capacity = reply.capacitymb() << 20;
  if (used && reply.has_usedmb()) *used = reply.usedmb() << 20;
  if (capacity && used && *used > *capacity) *used = *capacity;
  TESK_TRACE(Cidcache, Debug, "ClusterInfoRequest successful: capacity %lu, used %lu",
             static_cast<unsigned long>(capacity ? *capacity : 0),
             static_cast<unsigned long>(used ? *used : 0));
}

}  // namespace tesk
