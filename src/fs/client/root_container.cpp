// The client's root container: the root volume's container as the location
// server last gave it, looked up again once the container cache's entries
// would have expired.
#include "cidcache/cid_cache_settings.h"
#include "fs/client/fenn_client.h"
#include "platform/clock_lease.h"
#include "platform/trace.h"

namespace tesk {

namespace {

uint32_t NowSeconds() { return static_cast<uint32_t>(LeasedRealtimeNanos() / 1'000'000'000); }

}  // namespace

int FennClient::RefreshRootCid() {
  if (rootVolumeName_.empty() || !cidCache_) return ClientLocations::kNoLocationServer;
  uint32_t cid = 0;
  const int error = cidCache_->GetCidForVolume(rootVolumeName_, true, &cid);
  if (error != 0 || cid == 0) {
    TESK_TRACE(Client, Error, "RefreshRootCid: lookup of volume %s failed, error %d",
               rootVolumeName_.c_str(), error);
    return error != 0 ? error : ClientLocations::kNoLocationServer;
  }
  SetRootCid(cid);
  return 0;
}

void FennClient::SetRootCid(uint32_t cid) {
  rootCid_.store(cid);
  rootCidTime_.store(NowSeconds());
}

uint32_t FennClient::GetRootCid() {
  if (rootVolumeName_.empty() || !cidCache_) return rootCid_.load();
  uint32_t cid = 0;
  if (alwaysLookupRootCid_) {
    if (cidCache_->GetCidForVolume(rootVolumeName_, false, &cid) == 0 && cid != 0) return cid;
    return rootCid_.load();
  }
  const uint32_t expiry = GetCidCacheSettings().expirySeconds.load();
  const uint32_t last = rootCidTime_.load();
  if (expiry == 0 || int64_t{last} + int64_t{expiry} >= int64_t{NowSeconds()}) {
    return rootCid_.load();
  }
  // One caller looks the root up; the others keep the answer they have.
  uint32_t expected = last;
  if (!rootCidTime_.compare_exchange_strong(expected, NowSeconds())) return rootCid_.load();
  if (cidCache_->GetCidForVolume(rootVolumeName_, false, &cid) == 0 && cid != 0) {
    SetRootCid(cid);
  } else {
    // Asked again on the next call.
    rootCidTime_.store(last);
  }
  return rootCid_.load();
}

}  // namespace tesk
