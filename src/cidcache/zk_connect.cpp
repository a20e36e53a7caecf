// The ZooKeeper connect string of the cluster's coordination service: asked
// of the current location server, with the cluster information as the
// fallback for servers that do not know the request.
#include <cstring>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_backoff.h"
#include "cidcache/grix_peer_text.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

void CidCache::GetZkConnectInfo(fs::grix::GetZkConnectStringResponse *reply) {
  static const char kFunction[] = "tesk::fs::CidCache::getZkConnectInfo";
  if (!reply) return;
  fs::grix::GetZkConnectStringRequest request;
  AddCredentials(request.mutable_creds());
  request.set_iptype(GetIpType());
  int numTries = 0;
  int tryAgainAnswers = 0;
  bool master = false;
  for (;;) {
    reply->Clear();
    RpcBinding *binding = nullptr;
    const int e = SendToGrix(fs::GrixProgramId, fs::grix::GetZkConnectStringProc, request, reply,
                             master, &binding);
    char peer[kPeerTextSize];
    GrixPeerText(binding, peer, sizeof peer);
    TESK_TRACE(Cidcache, Debug, "GetZkConnectStringRequest to GRIX %s, return %lld resp status %lld",
               peer, static_cast<long long>(e), static_cast<long long>(reply->status()));
    bool exhausted = false;
    if (IsTicketError(e)) {
      TESK_TRACE(Cidcache, Error,
                 "GetZkConnectStringRequest RPC failed since there is %s to reach GRIX. Use "
                 "tesklogin to obtain a ticket and retry",
                 TicketErrorName(e));
      reply->Clear();
      return;
    }
    if (e == kRpcErrorReply) {
      TESK_TRACE(Cidcache, Debug, "GetZkConnectStringRequest RPC not supported for GRIX %s", peer);
      reply->Clear();
      return;
    }
    if (e != 0) {
      TESK_TRACE(Cidcache, Error,
                 "GetZkConnectStringRequest to GRIX %s failed with RPC error %s(%lld)", peer,
                 ApiCommonErrorString(e), static_cast<long long>(e));
      exhausted = MoveToNextGrix(binding, &numTries, master, true);
      LoggedGrixFastBackoff(kFunction, __LINE__, exhausted, numTries, HardMountNow(),
                            HardMountNow() || !exhausted);
      reply->Clear();
    } else if (reply->status() == kGrixRetry || reply->status() == kGrixServerRetry) {
      UpgradeToHardMountOn3();
      if (SoftMountTryAgainSpent(&tryAgainAnswers)) return;
      if (master) {
        CappedGrixBackoff(&numTries, kFunction, __LINE__);
        exhausted = !HardMountNow() && numTries >= 3;
      } else {
        exhausted = MoveToNextGrix(binding, &numTries, false, true);
      }
    } else if (reply->status() == kGrixNotMaster) {
      master = true;
      exhausted = MoveToNextGrix(binding, &numTries, true, false);
    } else {
      if (reply->status() != 0) {
        TESK_TRACE(Cidcache, Error,
                   "GetZkConnectStringRequest failed to GRIX %s, returned error %s(%lld)", peer,
                   ApiCommonErrorString(reply->status()), static_cast<long long>(reply->status()));
      }
      return;
    }
    if (!HardMountNow() && exhausted) return;
  }
}

char *CidCache::GetZkConnectString() {
  fs::grix::GetZkConnectStringResponse reply;
  GetZkConnectInfo(&reply);
  if (reply.has_zkconnectstring()) return strdup(reply.zkconnectstring().c_str());
  fs::grix::ClusterInfoResponse info;
  GetClusterInfo(&info, true);
  if (!info.has_zkconnectstring()) GetClusterInfo(&info, false);
  return info.has_zkconnectstring() ? strdup(info.zkconnectstring().c_str()) : nullptr;
}

void CidCache::CappedGrixBackoff(int *numTries, const char *function, int line) {
  ++*numTries;
  if (HardMountNow() && *numTries >= 10) *numTries = 9;
  LoggedGrixBackoff(function, line, *numTries, HardMountNow());
}

}  // namespace tesk
