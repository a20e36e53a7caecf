// Per volume: its tiering gateway, a binding to that gateway and whether
// the volume's tier is erasure coded, fetched from the location server
// (procedure 260) on first use and kept until a failed binding is renewed.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "common.pb.h"

namespace tesk {

class CidCache;
class RpcBinding;

// Erasure-coding properties of a volume's tier.
struct VolumeEcProps {
  uint64_t stripeBytes = 0;  // the location server tells MiB
};

class VolumeTierInfoCache {
 public:
  // Location-server requests and gateway bindings go through `cache`.
  explicit VolumeTierInfoCache(CidCache *cache) : cache_(cache) {}

  // Clears *isEc, then copies the volume's erasure-coded flag and, when it
  // is set, its properties. 0 or an error number.
  int GetVolumeGateway(int32_t volid, uint8_t *isEc, VolumeEcProps *props);
  // The binding of the volume's gateway; *binding is left alone on an
  // error (19 when the volume has no reachable gateway).
  int GetVolumeGatewayBinding(int32_t volid, RpcBinding **binding);
  // Asks the location server again when the volume's binding is still
  // `failed` (another thread may have renewed it already). 0 or an error.
  int RenewVolumeGatewayBinding(int32_t volid, RpcBinding *failed);

 private:
  struct Record {
    fs::GatewayInfo gateway;
    bool isEc = false;
    uint64_t ecStripeBytes = 0;
    RpcBinding *binding = nullptr;
  };
  // The volume's record, asking the location server when it is missing
  // (up to 3 more times, 10 s apart, while the answer is 11).
  int Lookup(int32_t volid, Record *out);
  int Fetch(int32_t volid, Record *out);
  bool Find(int32_t volid, Record *out);

  CidCache *cache_;
  std::mutex mutex_;
  std::unordered_map<int32_t, Record> records_;
};

}  // namespace tesk
