// Per volume: its tiering gateway, a binding to that gateway, whether the
// volume's tier is erasure coded and its stripe depth, fetched from the
// location server (procedure 260) on first use, and the direct-read state
// of erasure-coded tiers (eligibility, the cloud SDK's EC client and the
// volume's VCD map table). A fixed table of 1023 usable slots in hash
// chains by volume id, the least recently used volume evicted when full;
// gateway records change only when a failed binding is refreshed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common.pb.h"
#include "grix.pb.h"

namespace tesk {

class CidCache;
class RpcBinding;

// Erasure-coding properties of a volume's tier.
struct VolumeEcProps {
  uint64_t stripeBytes = 0;  // the location server tells MiB
};

// The process-wide switches of direct reads of erasure-coded tiers. All
// three are needed for one: the library runs inside the object-store host
// (set by the asynchronous layer's start), the client property
// "fs.tesk.zarn.direct.tiered.data.read" asks for them, and the cloud SDK
// is usable.
struct DirectTierReadSwitches {
  std::atomic<bool> isZarn{false};
  std::atomic<bool> cloudSdkLoaded{true};
};
DirectTierReadSwitches &DirectTierRead();
// Composes the cloud SDK's path ("<TESK_HOME>/lib/libTeskCloudSdk.so",
// the folder read once per process) into `path` when given, records the
// SDK as not loaded (it is not part of this system) and logs the fallback
// to the gateway.
void LoadCloudSdk(std::string *path = nullptr);

// The cloud SDK's entry points (none until an SDK is installed).
struct CloudSdkEntryPoints {
  // Handle (non-zero) or 0 on failure.
  uint64_t (*createECClient)(uint64_t volumeId, uint8_t wireSecurity, uint8_t dataColumns,
                             uint8_t parityColumns, uint8_t localParityColumns,
                             uint32_t stripeDepth, int32_t, int32_t, void *client) = nullptr;
  void (*destroyECClient)(uint64_t handle) = nullptr;
  void *getObjectLocationInfo = nullptr;  // its caller knows its type
};

// Opens and references the VCD map tables of volumes ("vmap.db" tables of
// the table store); the tier layer provides it.
class VcdMapTables {
 public:
  virtual ~VcdMapTables() = default;
  // The opened table at `path` (one reference) or an error.
  virtual int Open(const std::string &path, void **table) = 0;
  virtual void Reference(void *table) = 0;
  virtual void Release(void *table) = 0;
};

// One volume's record.
struct VolumeTierSlot {
  uint64_t volumeId = 0;
  RpcBinding *binding = nullptr;
  uint8_t isEcTier = 0;
  uint8_t directReadEligible = 0;
  uint64_t ecClient = 0;
  int16_t ecClientRefs = 0;  // the cache's own and one per user
  void *vcdMapInode = nullptr;
  uint64_t ecStripeDepth = 0;  // bytes
  uint16_t hashNext = 0, hashPrev = 0;
  uint16_t recencyNext = 0, recencyPrev = 0;  // toward newer, toward older
};

class VolumeTierInfoCache {
 public:
  static constexpr uint16_t kSlots = 1024;  // slot 0 means none
  static constexpr uint16_t kBuckets = 1023;

  // Location-server requests and gateway bindings go through `cache`.
  explicit VolumeTierInfoCache(CidCache *cache);
  VolumeTierInfoCache(const VolumeTierInfoCache &) = delete;
  VolumeTierInfoCache &operator=(const VolumeTierInfoCache &) = delete;

  // -- fetched on a miss; 0 or an error number --
  // Clears *isEc, then copies the volume's erasure-coded flag and, when it
  // is set, its properties.
  int GetVolumeGateway(int32_t volid, uint8_t *isEc, VolumeEcProps *props);
  // The binding of the volume's gateway; *binding is left alone on an
  // error (19 when the volume has no reachable gateway).
  int GetVolumeGatewayBinding(int32_t volid, RpcBinding **binding);
  // Asks the location server again when the volume's binding is still
  // *binding (the one that failed), and hands back the binding now in
  // place. A volume no longer cached is fetched anew.
  int RefreshVolumeGateway(int32_t volid, RpcBinding **binding);
  int RenewVolumeGatewayBinding(int32_t volid, RpcBinding *failed) {
    return RefreshVolumeGateway(volid, &failed);
  }
  int IsTierDirectReadEligible(int32_t volid, bool *eligible);
  // The volume's EC client and VCD map table, each with one reference
  // taken for the caller.
  int GetEcClientAndVcdMap(int32_t volid, uint64_t *ecClient, void **vcdMap);

  // -- from the cache only: the slot index, 0 when not cached --
  uint16_t LookupVolumeGateway(int32_t volid, uint8_t *isEc, VolumeEcProps *props);
  uint16_t LookupTierDirectReadEligible(int32_t volid, bool *eligible);
  uint16_t LookupEcClientAndVcdMap(int32_t volid, uint64_t *ecClient, void **vcdMap);

  // Gives back a user's references: 0, or -1 when the volume is unknown.
  int ReleaseEcClient(int32_t volid);
  // The SDK's object-location entry point, or null.
  void *GetObjectLocationInfoFn();

  // Set-up of the direct-read road (before reads start).
  void SetCloudSdk(const CloudSdkEntryPoints &entryPoints);
  void SetVcdMapTables(VcdMapTables *tables) { vcdMaps_ = tables; }
  void SetOwningClient(void *client) { owningClient_ = client; }

  // A copy of the volume's slot (false when not cached).
  bool SlotOf(int32_t volid, VolumeTierSlot *out);
  static uint16_t BucketOf(uint64_t volid) { return static_cast<uint16_t>(volid % kBuckets); }

 private:
  enum class Want { kGateway, kBinding, kEligible, kEcClient };
  struct Outputs {
    uint8_t *isEc = nullptr;
    VolumeEcProps *props = nullptr;
    RpcBinding **binding = nullptr;
    bool *eligible = nullptr;
    uint64_t *ecClient = nullptr;
    void **vcdMap = nullptr;
  };
  // The getters' common walk: cached answer, else fetch (11 retried three
  // times 10 s apart). `failureLine` names the operation in the error line.
  int GetWithFetch(int32_t volid, Want want, const Outputs &out, const char *failureLine);
  void ReadOutputs(uint16_t slot, Want want, const Outputs &out);

  // Under the table lock.
  uint16_t LookupSlot(uint64_t volid) const;
  int FetchVolumeTierInfo(uint64_t volid, uint16_t *slot);
  int QueryVolumeTierGateway(uint64_t volid, fs::grix::VolumeTierGatewayResponse *reply);
  RpcBinding *BindingFor(const fs::grix::VolumeTierGatewayResponse &reply);
  void InsertSlot(uint16_t slot);
  void RemoveFromHash(uint16_t slot);
  void FreeSlot(uint16_t slot);
  // Under the recency lock.
  void AppendToLru(uint16_t slot);
  void RemoveFromLru(uint16_t slot);
  void TouchLru(uint16_t slot);
  // A free slot, else the least recently used one evicted (its own EC
  // client and VCD map references given back). Cleared.
  uint16_t AllocSlot();
  void ClearSlot(uint16_t slot) { slots_[slot] = VolumeTierSlot(); }

  // Direct reads (under the table lock).
  bool IsDirectReadEligible(uint64_t volid, bool isEcTier, int *error);
  int RefreshEcClientAndVcdMap(uint64_t volid, uint64_t *handle, int16_t *refs, void **vcdMap);
  int CreateEcClient(uint64_t volid, uint64_t *handle, uint32_t *tierId);
  int GetVcdMapInode(uint64_t volid, uint32_t tierId, void **vcdMap);
  // The cache's own references of an evicted slot; a client still used
  // waits in retired_ for its users' releases.
  void DropOwnReferences(VolumeTierSlot *slot);

  CidCache *cache_;
  std::mutex tableLock_;
  uint16_t buckets_[kBuckets] = {};
  std::vector<VolumeTierSlot> slots_;
  int16_t freeCount_ = 0;
  uint16_t freeHead_ = 0;
  uint16_t oldest_ = 0, newest_ = 0;
  std::mutex recencyLock_;
  CloudSdkEntryPoints sdk_;
  VcdMapTables *vcdMaps_ = nullptr;
  void *owningClient_ = nullptr;
  struct Retired {
    uint64_t volumeId;
    uint64_t ecClient;
    int16_t refs;
    void *vcdMap;
  };
  std::vector<Retired> retired_;  // under the table lock
};

}  // namespace tesk
