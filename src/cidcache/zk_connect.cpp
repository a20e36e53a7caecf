// The ZooKeeper connect string of the cluster's coordination service: asked
// of the current location server, with the cluster information as the
// fallback for servers that do not know the request.
#include <cstring>

#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_request_rules.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"

namespace tesk {

// The outcome reaches the caller through `reply` alone: the result of CallGrix is not passed on,
// and the handlers set here write trace lines without changing anything. A caller therefore tests
// whether the reply holds the string, as GetZkConnectString does. A null `reply` returns before
// any request is built.
void CidCache::GetZkConnectInfo(fs::grix::GetZkConnectStringResponse *reply) {
  static const char kFunction[] = "tesk::fs::CidCache::getZkConnectInfo";
  if (!reply) return;
  fs::grix::GetZkConnectStringRequest request;
  AddCredentials(request.mutable_creds());
  request.set_iptype(GetIpType());
  GrixRequestRules rules(kFunction, "GetZkConnectStringRequest RPC",
                         fs::grix::GetZkConnectStringProc,
                         StatusOfReply<fs::grix::GetZkConnectStringResponse>);
  rules.serverRetry = ServerRetry::kAsRetry;
  // The handler captures the pointer, so status() is read when the handler runs, and `reply` has
  // to stay alive until CallGrix returns.
  rules.sent = [reply](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug,
               "GetZkConnectStringRequest to GRIX %s, return %lld resp status %lld", t.peer,
               static_cast<long long>(t.error), static_cast<long long>(reply->status()));
  };
  rules.unsupported = [](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug, "GetZkConnectStringRequest RPC not supported for GRIX %s", t.peer);
  };
  rules.failed = [](const GrixTry &t) {
    TESK_TRACE(Cidcache, Error,
               "GetZkConnectStringRequest to GRIX %s failed with RPC error %s(%lld)", t.peer,
               ApiCommonErrorString(t.error), static_cast<long long>(t.error));
  };
  rules.answered = [](const GrixTry &t) {
    if (t.status != 0) {
      TESK_TRACE(Cidcache, Error,
                 "GetZkConnectStringRequest failed to GRIX %s, returned error %s(%lld)", t.peer,
                 ApiCommonErrorString(t.status), static_cast<long long>(t.status));
    }
  };
  CallGrix(rules, request, reply);
}

// The text comes from strdup, so the caller owns it and releases it with free().
char *CidCache::GetZkConnectString() {
  fs::grix::GetZkConnectStringResponse reply;
  GetZkConnectInfo(&reply);
  // Presence decides, not content: a field that is set but empty is returned as "" and the
  // fallback is not asked.
  if (reply.has_zkconnectstring()) return strdup(reply.zkconnectstring().c_str());
  fs::grix::ClusterInfoResponse info;
  GetClusterInfo(&info, true);
  // The second request goes out only when the first left the field absent.
  if (!info.has_zkconnectstring()) GetClusterInfo(&info, false);
  return info.has_zkconnectstring() ? strdup(info.zkconnectstring().c_str()) : nullptr;
}

}  // namespace tesk
