// Cluster-wide questions to the master location server: capacity and use.
#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_request_rules.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"
#include "wire/location_request_rules.h"

namespace tesk {

// Returns no result of its own: a failure shows in the trace, and a status the server sent is in
// `reply`. With a null reply no request is made.
void CidCache::GetClusterInfo(fs::grix::ClusterInfoResponse *reply, bool flag) {
  static const char kFunction[] = "tesk::fs::CidCache::getClusterInfo";
  if (!reply) return;
  fs::grix::ClusterInfoRequest request;
  AddCredentials(request.mutable_creds());
  request.set_flag3(flag);
  request.set_iptype(GetIpType());
  GrixRequestRules rules(kFunction, "ClusterInfoRequest", fs::grix::ClusterInfoProc,
                         StatusOfReply<fs::grix::ClusterInfoResponse>);
  // The question goes to the master location server.
  rules.master = true;
  rules.serverRetry = ServerRetry::kAsRetry;
  rules.sent = [reply](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug, "ClusterInfoRequest to GRIX %s, return %lld resp status %lld",
               t.peer, static_cast<long long>(t.error), static_cast<long long>(reply->status()));
  };
  // This callback reports a try that failed as an RPC, while the one below reports an RPC that
  // went through but whose answer carries an error status. Hence one prints t.error and the other
  // t.status.
  rules.failed = [](const GrixTry &t) {
    TESK_TRACE(Cidcache, Error, "ClusterInfoRequest to GRIX %s failed with RPC error %s(%lld)",
               t.peer, ApiCommonErrorString(t.error), static_cast<long long>(t.error));
  };
  rules.answered = [](const GrixTry &t) {
    if (t.status != 0) {
      TESK_TRACE(Cidcache, Error, "ClusterInfoRequest failed to GRIX %s, returned error %s(%lld)",
                 t.peer, ApiCommonErrorString(t.status), static_cast<long long>(t.status));
    }
  };
  CallGrix(rules, request, reply);
}

// Either pointer may be null if the caller wants just one figure; if both are null the request is
// saved altogether.
void CidCache::GetClusterCapacity(uint64_t *capacity, uint64_t *used) {
  if (!capacity && !used) return;
  fs::grix::ClusterInfoResponse reply;
  GetClusterInfo(&reply, true);
  ReadClusterSpace(reply, capacity, used);
  // A figure that was not asked for is traced as 0, since there is nothing to read it from.
  TESK_TRACE(Cidcache, Debug, "ClusterInfoRequest successful: capacity %lu, used %lu",
             static_cast<unsigned long>(capacity ? *capacity : 0),
             static_cast<unsigned long>(used ? *used : 0));
}

}  // namespace tesk
