// Capacity and use of the volume that holds a file, from the master
// location server; the cluster's when the volume is unknown.
#include "cidcache/cid_cache_types.h"
#include "cidcache/grix_request_rules.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"

namespace tesk {

// Returns 0 or an error number. On an error the outputs are left untouched, and either output
// pointer may be null.
int CidCache::GetDiskStatusForFid(const fs::FidMsg *fid, uint64_t *capacity, uint64_t *used) {
  static const char kFunction[] = "tesk::fs::CidCache::GetDiskStatusForFid";
  if (!fid) {
    TESK_TRACE(Cidcache, Error, "fid is NULL");
    return kInvalid;
  }
  fs::grix::VolumeLookupRequest request;
  // The volume is found through the container number in the file identifier; the file's own
  // numbers are used only in the trace.
  request.set_containerid(static_cast<int32_t>(fid->cid()));
  request.set_flag7(true);
  AddCredentials(request.mutable_creds());
  fs::grix::VolumeLookupResponse reply;
  GrixRequestRules rules(kFunction, "VolumeLookupRequest RPC", fs::grix::VolumeLookupProc,
                         StatusOfReply<fs::grix::VolumeLookupResponse>);
  rules.master = true;
  rules.sent = [](const GrixTry &t) {
    TESK_TRACE(Cidcache, Debug, "VolumeLookupRequest to GRIX %s, return %lld", t.peer,
               static_cast<long long>(t.error));
  };
  rules.failed = [](const GrixTry &t) {
    TESK_TRACE(Cidcache, Error, "VolumeLookupRequest to GRIX %s failed with RPC error %s(%lld)",
               t.peer, ApiCommonErrorString(t.error), static_cast<long long>(t.error));
  };
  const int result = CallGrix(rules, request, &reply);
  // A container unknown to the server is not an error for the caller: the whole cluster's figures
  // are given instead, with result 0.
  if (result == kGrixNoSuchContainer) {
    TESK_TRACE(Cidcache, Debug,
               "VolumeLookupRequest returned ENOENT. Falling back toClusterInfoRequest");
    GetClusterCapacity(capacity, used);
    return 0;
  }
  if (result != 0) return result;
  const fs::grix::VolumeInfo &info = reply.volinfo();
  uint64_t total = 0, taken = 0;
  // With a quota set, the quota is the capacity and the use is counted against it; otherwise the
  // reply's general figures apply. All arrive in megabytes, and the shift by 20 makes them bytes:
  // 5 becomes 5242880.
  if (info.volproperties().quota() != 0) {
    total = info.volquota().quotamb() << 20;
    taken = info.volquota().usedmb() << 20;
  } else {
    total = reply.capacitymb() << 20;
    taken = reply.usedmb() << 20;
  }
  // Use can exceed a quota. With 100 MB allowed and 120 MB taken, 100 MB is reported as used, so a
  // caller's unsigned capacity minus used gives 0 instead of wrapping.
  if (taken > total) taken = total;
  if (capacity) *capacity = total;
  if (used) *used = taken;
  TESK_TRACE(Cidcache, Debug, "VolumeLookupRequest successful: fid %u.%u.%u capacity %lu, used %lu",
             fid->cid(), fid->cinum(), fid->uniq(), static_cast<unsigned long>(total),
             static_cast<unsigned long>(taken));
  return 0;
}

}  // namespace tesk
