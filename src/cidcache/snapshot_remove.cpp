// Removal of a snapshot at the master location server (a snapshot whose
// creation failed half-way).
#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_request_rules.h"
#include "platform/api_common_error_string.h"
#include "platform/trace.h"

namespace tesk {

int CidCache::DeleteSnapshot(uint32_t snapshotId, const fs::CredentialsMsg &creds) {
  static const char kFunction[] = "tesk::fs::CidCache::DeleteSnapshot";
  fs::grix::SnapshotRemoveRequest request;
  request.set_snapshotid(static_cast<int32_t>(snapshotId));
  *request.mutable_creds() = creds;
  fs::grix::SnapshotRemoveResponse reply;
  GrixRequestRules rules(kFunction, "SnapshotRemove", fs::grix::SnapshotRemoveProc,
                         StatusOfReply<fs::grix::SnapshotRemoveResponse>);
  rules.master = true;
  rules.serverRetry = ServerRetry::kMovesOn;
  const unsigned long long snapshot = snapshotId;
  rules.failed = [snapshot](const GrixTry &t) {
    TESK_TRACE(Cidcache, Error,
               "SnapshotRemove to GRIX %s failed, error %s(%lld) for snapshotId %llu", t.peer,
               ApiCommonErrorString(t.error), static_cast<long long>(t.error), snapshot);
  };
  rules.retried = [snapshot](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug,
               "SnapshotRemove to GRIX %s failed: snapshotId %llu, grix says try-again with "
               "errno %lld",
               t.peer, snapshot, static_cast<long long>(t.status));
  };
  return CallGrix(rules, request, &reply);
}

}  // namespace tesk
