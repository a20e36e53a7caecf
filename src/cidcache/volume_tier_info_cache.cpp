#include "cidcache/volume_tier_info_cache.h"

#include "cidcache/cid_cache.h"
#include "cidcache/grix_backoff.h"
#include "grix.pb.h"
#include "platform/trace.h"

namespace tesk {

namespace {
constexpr uint16_t kVolumeTierGatewayProc = 260;
constexpr int kLookupRetries = 3;
constexpr uint64_t kLookupRetryPauseMs = 10000;
constexpr int kNoGateway = 19;
}  // namespace

bool VolumeTierInfoCache::Find(int32_t volid, Record *out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(volid);
  if (it == records_.end()) return false;
  *out = it->second;
  return true;
}

int VolumeTierInfoCache::Fetch(int32_t volid, Record *out) {
  fs::grix::VolumeTierGatewayRequest request;
  request.set_volumeid(volid);
  request.set_flag2(true);
  request.set_iptype(cache_->GetIpType());
  fs::grix::VolumeTierGatewayResponse reply;
  if (const int error = cache_->BraskGwSendReqToGrix(kVolumeTierGatewayProc, request, &reply, false)) {
    return error;
  }
  out->gateway = reply.gatewayinfo();
  out->isEc = reply.isectier();
  out->ecStripeBytes = out->isEc ? reply.value5() << 20 : 0;
  out->binding = nullptr;
  if (out->gateway.has_gwid()) {
    fs::Server server;
    *server.mutable_braskgwinfo() = out->gateway;
    RpcBinding *bindings[kMaxGatewayBindings] = {};
    if (cache_->GetBindingToBraskGw(server, bindings, kMaxGatewayBindings) > 0) {
      out->binding = bindings[0];
    }
  }
  TESK_TRACE(Cidcache, Debug, "BGW:volume %d gateway %lld ec %d", int(volid),
             static_cast<long long>(out->gateway.gwid()), int(out->isEc));
  return 0;
}

int VolumeTierInfoCache::Lookup(int32_t volid, Record *out) {
  for (int retries = 0;; ++retries) {
    if (Find(volid, out)) return 0;
    const int error = Fetch(volid, out);
    if (error == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      *out = records_.emplace(volid, *out).first->second;  // a record stored meanwhile wins
      return 0;
    }
    if (error != kGrixTryAgain || retries == kLookupRetries) return error;
    SleepMillis(kLookupRetryPauseMs);
  }
}

int VolumeTierInfoCache::GetVolumeGateway(int32_t volid, uint8_t *isEc, VolumeEcProps *props) {
  *isEc = 0;
  Record record;
  if (const int error = Lookup(volid, &record)) return error;
  *isEc = record.isEc ? 1 : 0;
  if (record.isEc && props) props->stripeBytes = record.ecStripeBytes;
  return 0;
}

int VolumeTierInfoCache::GetVolumeGatewayBinding(int32_t volid, RpcBinding **binding) {
  Record record;
  if (const int error = Lookup(volid, &record)) return error;
  if (!record.binding) {
    // Known without a gateway: ask once more, the volume may have one now.
    if (const int error = RenewVolumeGatewayBinding(volid, nullptr)) return error;
    if (const int error = Lookup(volid, &record)) return error;
    if (!record.binding) return kNoGateway;
  }
  *binding = record.binding;
  return 0;
}

int VolumeTierInfoCache::RenewVolumeGatewayBinding(int32_t volid, RpcBinding *failed) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(volid);
    if (it != records_.end()) {
      if (it->second.binding != failed) return 0;  // renewed by another caller
      records_.erase(it);
    }
  }
  Record record;
  return Lookup(volid, &record);
}

}  // namespace tesk
