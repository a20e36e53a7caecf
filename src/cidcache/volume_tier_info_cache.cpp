/*
 * Answers questions about a volume's tier from a fixed table of slots, asking the location server
 * on a miss. The getters go through GetWithFetch, which finds or fetches the slot and lets
 * ReadOutputs copy the answer; the Lookup calls stop at the table. A filled slot sits on a hash
 * chain and on the recency list, an unused one on the free list, all linked by slot index with 0
 * as the end. tableLock_ guards slots, chains and retired_; recencyLock_ is taken inside it for
 * the recency and free lists, so the order is table first. Callers handed an EC client owe a
 * ReleaseEcClient, and an evicted client with users waits in retired_ for them.
 */
#include "cidcache/volume_tier_info_cache.h"

#include <cstdio>

#include "cidcache/cid_cache.h"
#include "cidcache/grix_backoff.h"
#include "config/client_init_params.h"
#include "config/client_services.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "wire/tier_lookup.h"
#include "wire/volume_ec_layout.h"

namespace tesk {

namespace {
constexpr int kLookupRetries = 3;
constexpr uint64_t kLookupRetryPauseMs = 10000;
constexpr int kNoGateway = kNoDevice;
constexpr uint64_t kMiB = 1048576;

// A location server that asked to try again gets a pause and another try,
// while tries are left; true when the caller should try again.
bool PausedToRetry(int error, int tries, uint64_t volume) {
  // `tries` counts the retries already made: 0, 1 and 2 sleep and return true, 3 gives up. One
  // call therefore sends at most four lookups with 30 s of pauses between them. The sleep is long,
  // so callers release tableLock_ first.
  if (error != kGrixTryAgain || tries >= kLookupRetries) return false;
  TESK_TRACE(Cidcache, Error, "Got Eagain from grix for vol %lu ",
             static_cast<unsigned long>(volume));
  SleepMillis(kLookupRetryPauseMs);
  return true;
}
}  // namespace

DirectTierReadSwitches &DirectTierRead() {
  // Allocated once and not deleted, so the reference stays usable for threads still running while
  // the process exits.
  static DirectTierReadSwitches *switches = new DirectTierReadSwitches;
  return *switches;
}

void LoadCloudSdk(std::string *path) {
  char library[256];
  snprintf(library, sizeof library, "%s%s", GetTeskHome(), "/lib/libTeskCloudSdk.so");
  if (path != nullptr) *path = library;
  // Checked by IsDirectReadEligible when a volume is fetched, so volumes fetched from now on go to
  // the gateway; slots already cached keep the eligibility they were given.
  DirectTierRead().cloudSdkLoaded = false;
  TESK_TRACE(Cidcache, Info, "Falling back to read using BRASKGateway for EC tiered data");
}

VolumeTierInfoCache::VolumeTierInfoCache(CidCache *cache) : cache_(cache), slots_(kSlots) {
  // Slot 0 stands for "none", which leaves 1023 slots to hand out, starting at 1.
  freeCount_ = kSlots - 1;
  freeHead_ = 1;
  // The free list borrows hashNext, as a free slot is on no hash chain. The last step links 1022
  // to 1023, whose own hashNext stays 0 and ends the list.
  for (uint16_t i = 1; i + 1 < kSlots; ++i) slots_[i].hashNext = i + 1;
}

uint16_t VolumeTierInfoCache::LookupSlot(uint64_t volid) const {
  // Ids that differ by a multiple of 1023 share a chain, for example 5 and 1028 in bucket 5, so
  // the full id is compared at each step.
  for (uint16_t at = buckets_[BucketOf(volid)]; at != 0; at = slots_[at].hashNext) {
    if (slots_[at].volumeId == volid) return at;
  }
  return 0;
}

// The slot's volumeId must be set before this call, since it picks the bucket. The slot goes to
// the head of its chain and to the newest end of the recency list.
void VolumeTierInfoCache::InsertSlot(uint16_t slot) {
  uint16_t &head = buckets_[BucketOf(slots_[slot].volumeId)];
  slots_[slot].hashNext = head;
  slots_[slot].hashPrev = 0;
  if (head != 0) slots_[head].hashPrev = slot;
  head = slot;
  std::lock_guard<std::mutex> lock(recencyLock_);
  AppendToLru(slot);
}

// A slot without a predecessor is the head of its chain, and its bucket is found again from
// volumeId. This must therefore run before ClearSlot wipes the id.
void VolumeTierInfoCache::RemoveFromHash(uint16_t slot) {
  VolumeTierSlot &s = slots_[slot];
  if (s.hashPrev != 0) {
    slots_[s.hashPrev].hashNext = s.hashNext;
  } else {
    buckets_[BucketOf(s.volumeId)] = s.hashNext;
  }
  if (s.hashNext != 0) slots_[s.hashNext].hashPrev = s.hashPrev;
  s.hashNext = s.hashPrev = 0;
}

void VolumeTierInfoCache::AppendToLru(uint16_t slot) {
  slots_[slot].recencyPrev = newest_;
  slots_[slot].recencyNext = 0;
  if (newest_ != 0) {
    slots_[newest_].recencyNext = slot;
  } else {
    oldest_ = slot;
  }
  newest_ = slot;
}

// A missing neighbour means the slot was at that end of the list, so oldest_ or newest_ moves
// instead. A sole entry takes both else branches and leaves both at 0. A slot that is not on the
// list must not be passed: its zero links would empty the list.
void VolumeTierInfoCache::RemoveFromLru(uint16_t slot) {
  VolumeTierSlot &s = slots_[slot];
  if (s.recencyPrev != 0) {
    slots_[s.recencyPrev].recencyNext = s.recencyNext;
  } else {
    oldest_ = s.recencyNext;
  }
  if (s.recencyNext != 0) {
    slots_[s.recencyNext].recencyPrev = s.recencyPrev;
  } else {
    newest_ = s.recencyPrev;
  }
  s.recencyNext = s.recencyPrev = 0;
}

// Callers hold tableLock_ from the lookup to here, so the slot cannot be evicted and reused in
// between.
void VolumeTierInfoCache::TouchLru(uint16_t slot) {
  std::lock_guard<std::mutex> lock(recencyLock_);
  RemoveFromLru(slot);
  AppendToLru(slot);
}

uint16_t VolumeTierInfoCache::AllocSlot() {
  uint16_t slot = 0;
  {
    std::lock_guard<std::mutex> lock(recencyLock_);
    if (freeCount_ > 0) {
      slot = freeHead_;
      --freeCount_;
      freeHead_ = slots_[slot].hashNext;
    } else {
      // With no free slot, the other 1023 are all in use and on the recency list, so oldest_ is
      // not 0. This holds because a slot taken here is inserted or freed before tableLock_ is
      // released.
      slot = oldest_;
      RemoveFromHash(slot);
      RemoveFromLru(slot);
      TESK_TRACE(Cidcache, Debug, "VolumeTierInfoCache: evicting volid %llu from slot %u",
                 static_cast<unsigned long long>(slots_[slot].volumeId), unsigned(slot));
    }
  }
  // References go back before the slot is cleared, as clearing would lose the handles. For a slot
  // from the free list this does nothing, its fields being empty already.
  DropOwnReferences(&slots_[slot]);
  ClearSlot(slot);
  return slot;
}

// For a slot that was allocated but not inserted: it is not unlinked from a hash chain or the
// recency list here.
void VolumeTierInfoCache::FreeSlot(uint16_t slot) {
  DropOwnReferences(&slots_[slot]);
  ClearSlot(slot);
  std::lock_guard<std::mutex> lock(recencyLock_);
  // Set after ClearSlot, which would otherwise zero the link and cut off the rest of the free
  // list.
  slots_[slot].hashNext = freeHead_;
  freeHead_ = slot;
  ++freeCount_;
}

void VolumeTierInfoCache::DropOwnReferences(VolumeTierSlot *slot) {
  if (slot->vcdMapInode != nullptr && vcdMaps_ != nullptr) vcdMaps_->Release(slot->vcdMapInode);
  if (slot->ecClient != 0) {
    // Takes off the cache's own reference. A count of 1 leaves no users and the client is
    // destroyed; a count of 3 leaves two users, and the client is retired with refs 2.
    const int16_t users = static_cast<int16_t>(slot->ecClientRefs - 1);
    if (users <= 0) {
      if (sdk_.destroyECClient) sdk_.destroyECClient(slot->ecClient);
    } else {
      // The map pointer goes along because each user still holds a reference to it, which
      // ReleaseEcClient gives back through this entry.
      retired_.push_back({slot->volumeId, slot->ecClient, users, slot->vcdMapInode});
    }
  }
  slot->ecClient = 0;
  slot->ecClientRefs = 0;
  slot->vcdMapInode = nullptr;
}

int VolumeTierInfoCache::QueryVolumeTierGateway(uint64_t volid,
                                                fs::grix::VolumeTierGatewayResponse *reply) {
  fs::grix::VolumeTierGatewayRequest request;
  // Callers widened the id through uint32_t, so this cast restores the caller's signed value:
  // 4294967295 becomes -1 again.
  request.set_volumeid(static_cast<int32_t>(volid));
  request.set_flag2(true);
  request.set_iptype(cache_->GetIpType());
  // The location server's retry rules apply to the reply's own status.
  return cache_->SendReqToGrixWithErrorHandling(
      fs::GrixProgramId, fs::grix::VolumeTierGatewayProc, request, reply, false, nullptr,
      [](const google::protobuf::MessageLite &m) {
        return static_cast<const fs::grix::VolumeTierGatewayResponse &>(m).status();
      });
}

RpcBinding *VolumeTierInfoCache::BindingFor(const fs::grix::VolumeTierGatewayResponse &reply) {
  return cache_->GetBindingForServer(reply.gatewayinfo());
}

// Runs under tableLock_ for the whole exchange, so two threads missing the same volume send one
// request: the second finds the slot. A refused lookup returns before AllocSlot and so evicts
// nothing.
int VolumeTierInfoCache::FetchVolumeTierInfo(uint64_t volid, uint16_t *out) {
  fs::grix::VolumeTierGatewayResponse reply;
  if (const int error = QueryVolumeTierGateway(volid, &reply)) return error;
  if (reply.status() != 0) return reply.status();
  const uint16_t slot = AllocSlot();
  VolumeTierSlot &s = slots_[slot];
  s.volumeId = volid;
  s.binding = BindingFor(reply);
  s.isEcTier = reply.isectier() ? 1 : 0;
  TESK_TRACE(Cidcache, Debug, "BGW:volume %llu gateway %lld ec %d",
             static_cast<unsigned long long>(volid),
             static_cast<long long>(reply.gatewayinfo().gwid()), int(s.isEcTier));
  if (s.isEcTier) {
    // The reply counts in MiB and the slot in bytes: 4 becomes 4194304.
    s.ecStripeDepth = reply.value5() * kMiB;
    int error = 0;
    // False with error still 0 is a normal outcome: the volume is cached as not eligible, without
    // a client.
    if (IsDirectReadEligible(volid, true, &error)) {
      s.directReadEligible = 1;
      error = RefreshEcClientAndVcdMap(volid, &s.ecClient, &s.ecClientRefs, &s.vcdMapInode);
    }
    // A failure in the direct-read set-up fails the whole fetch, even for a caller that wanted
    // just the gateway. The slot is given back, so no half-filled record is cached and the next
    // call starts over.
    if (error != 0) {
      FreeSlot(slot);
      return error;
    }
  }
  // Linked last, when the record is complete.
  InsertSlot(slot);
  *out = slot;
  return 0;
}

void VolumeTierInfoCache::ReadOutputs(uint16_t slot, Want want, const Outputs &out) {
  VolumeTierSlot &s = slots_[slot];
  switch (want) {
    case Want::kGateway:
      *out.isEc = s.isEcTier;
      // For a tier that is not erasure coded the caller's props are left as they were.
      if (s.isEcTier && out.props) out.props->stripeBytes = s.ecStripeDepth;
      break;
    case Want::kBinding:
      *out.binding = s.binding;
      break;
    case Want::kEligible:
      *out.eligible = s.directReadEligible != 0;
      break;
    case Want::kEcClient:
      *out.ecClient = s.ecClient;
      *out.vcdMap = s.vcdMapInode;
      // One reference for the caller on top of the cache's own, so a first user takes the count
      // from 1 to 2. A volume that is not eligible yields 0 and null with no reference taken, yet
      // the getter still succeeds, so callers must check the handle.
      if (s.ecClient != 0) ++s.ecClientRefs;
      if (s.vcdMapInode != nullptr && vcdMaps_ != nullptr) vcdMaps_->Reference(s.vcdMapInode);
      break;
  }
}

int VolumeTierInfoCache::GetWithFetch(int32_t volid, Want want, const Outputs &out,
                                      const char *failureLine) {
  // Going through uint32_t keeps a negative id from being sign-extended: -1 becomes 4294967295,
  // the same key the Lookup calls and ReleaseEcClient use.
  const uint64_t volume = static_cast<uint64_t>(static_cast<uint32_t>(volid));
  {
    std::lock_guard<std::mutex> lock(tableLock_);
    const uint16_t slot = LookupSlot(volume);
    // A cached volume without a binding falls through to the loop, which turns it into kNoGateway.
    if (slot != 0 && (want != Want::kBinding || slots_[slot].binding != nullptr)) {
      ReadOutputs(slot, want, out);
      TouchLru(slot);
      return 0;
    }
  }
  for (int tries = 0;; ++tries) {
    std::unique_lock<std::mutex> lock(tableLock_);
    // Looked up again because another thread may have fetched the volume while the lock was free,
    // either after the first check or during a pause.
    uint16_t slot = LookupSlot(volume);
    int error = 0;
    if (slot == 0) error = FetchVolumeTierInfo(volume, &slot);
    // A volume cached without a gateway has no binding to send on; it is
    // not asked about again (cached records change only by a refresh).
    if (error == 0 && want == Want::kBinding && slots_[slot].binding == nullptr) {
      return kNoGateway;
    }
    if (error == 0) {
      // No TouchLru here: a slot fetched just above is already at the newest end.
      ReadOutputs(slot, want, out);
      return 0;
    }
    // Released before the pause, so that other volumes can be served during the 10 s.
    lock.unlock();
    if (PausedToRetry(error, tries, volume)) continue;
    // failureLine serves as the format string, so it must take an int and then an unsigned long,
    // in that order.
    TESK_TRACE(Cidcache, Error, failureLine, error, static_cast<unsigned long>(volume));
    return error;
  }
}

// `props` may be null, `isEc` may not. On an error *isEc stays 0, which looks like a plain tier,
// so the return value has to be checked first.
int VolumeTierInfoCache::GetVolumeGateway(int32_t volid, uint8_t *isEc, VolumeEcProps *props) {
  *isEc = 0;
  Outputs out;
  out.isEc = isEc;
  out.props = props;
  return GetWithFetch(volid, Want::kGateway, out,
                      "Error %d in getting volid %lu to braskgateway mapping");
}

int VolumeTierInfoCache::GetVolumeGatewayBinding(int32_t volid, RpcBinding **binding) {
  RpcBinding *found = nullptr;
  Outputs out;
  out.binding = &found;
  const int error = GetWithFetch(volid, Want::kBinding, out,
                                 "Error %d in getting volid %lu to braskgateway mapping");
  // On success the binding is not null, as GetWithFetch reports a missing one as kNoGateway.
  if (error == 0) *binding = found;
  return error;
}

// The answer was settled when the volume was fetched; switches changed later do not alter it while
// the volume stays cached.
int VolumeTierInfoCache::IsTierDirectReadEligible(int32_t volid, bool *eligible) {
  *eligible = false;
  Outputs out;
  out.eligible = eligible;
  return GetWithFetch(volid, Want::kEligible, out,
                      "Error %d in getting volid %lu to isTierDirectReadEligible mapping");
}

int VolumeTierInfoCache::GetEcClientAndVcdMap(int32_t volid, uint64_t *ecClient, void **vcdMap) {
  *ecClient = 0;
  *vcdMap = nullptr;
  Outputs out;
  out.ecClient = ecClient;
  out.vcdMap = vcdMap;
  return GetWithFetch(volid, Want::kEcClient, out,
                      "Error %d in getting volid %lu to EC Client and vcdMapInode Object mapping");
}

// Unlike GetVolumeGatewayBinding, this does not turn a null binding into kNoGateway, so a caller
// may get 0 together with a null binding.
int VolumeTierInfoCache::RefreshVolumeGateway(int32_t volid, RpcBinding **binding) {
  const uint64_t volume = static_cast<uint64_t>(static_cast<uint32_t>(volid));
  for (int tries = 0;; ++tries) {
    std::unique_lock<std::mutex> lock(tableLock_);
    const uint16_t slot = LookupSlot(volume);
    if (slot == 0) {
      // Forgotten since the request failed: fetch it anew.
      uint16_t fresh = 0;
      const int error = FetchVolumeTierInfo(volume, &fresh);
      if (error == 0) {
        *binding = slots_[fresh].binding;
        return 0;
      }
      lock.unlock();
      if (PausedToRetry(error, tries, volume)) continue;
      TESK_TRACE(Cidcache, Error, "Error %d in getting volid %luto braskgateway mapping", error,
                 static_cast<unsigned long>(volume));
      return error;
    }
    VolumeTierSlot &s = slots_[slot];
    // Spares repeated requests when several threads fail on one gateway. If two fail on binding A,
    // the first stores B; the second arrives still holding A, sees B in the slot and takes it
    // without asking the server.
    if (s.binding != *binding) {
      *binding = s.binding;  // another thread refreshed it already
      return 0;
    }
    fs::grix::VolumeTierGatewayResponse reply;
    const int error = QueryVolumeTierGateway(volume, &reply);
    if (error != 0) {
      lock.unlock();
      if (PausedToRetry(error, tries, volume)) continue;
      TESK_TRACE(Cidcache, Error, "Error %d in getting volid %luto braskgateway mapping", error,
                 static_cast<unsigned long>(volume));
      return error;
    }
    if (reply.status() != 0) {
      TESK_TRACE(Cidcache, Error, "Error in getting volume tier info for volid %ld  err (%d)",
                 static_cast<long>(volume), reply.status());
      return reply.status();
    }
    // Reached only with a good reply, so a failed refresh keeps the old record. Only the gateway
    // fields change: eligibility, EC client and reference counts stay, as users may be holding
    // that client.
    s.binding = BindingFor(reply);
    s.isEcTier = reply.isectier() ? 1 : 0;
    if (s.isEcTier) s.ecStripeDepth = reply.value5() * kMiB;
    *binding = s.binding;
    return 0;
  }
}

// A hit counts as a use and moves the volume to the newest end. Once the lock is released the slot
// may be reused for another volume, so the returned index serves as a hit flag, not as a lasting
// handle.
uint16_t VolumeTierInfoCache::LookupVolumeGateway(int32_t volid, uint8_t *isEc,
                                                  VolumeEcProps *props) {
  *isEc = 0;
  std::lock_guard<std::mutex> lock(tableLock_);
  const uint16_t slot = LookupSlot(static_cast<uint32_t>(volid));
  if (slot == 0) return 0;
  Outputs out;
  out.isEc = isEc;
  out.props = props;
  ReadOutputs(slot, Want::kGateway, out);
  TouchLru(slot);
  return slot;
}

uint16_t VolumeTierInfoCache::LookupTierDirectReadEligible(int32_t volid, bool *eligible) {
  *eligible = false;
  std::lock_guard<std::mutex> lock(tableLock_);
  const uint16_t slot = LookupSlot(static_cast<uint32_t>(volid));
  if (slot == 0) return 0;
  *eligible = slots_[slot].directReadEligible != 0;
  TouchLru(slot);
  return slot;
}

// A hit with a client takes references just as GetEcClientAndVcdMap does, and needs the same
// ReleaseEcClient.
uint16_t VolumeTierInfoCache::LookupEcClientAndVcdMap(int32_t volid, uint64_t *ecClient,
                                                      void **vcdMap) {
  *ecClient = 0;
  *vcdMap = nullptr;
  std::lock_guard<std::mutex> lock(tableLock_);
  const uint16_t slot = LookupSlot(static_cast<uint32_t>(volid));
  if (slot == 0) return 0;
  Outputs out;
  out.ecClient = ecClient;
  out.vcdMap = vcdMap;
  ReadOutputs(slot, Want::kEcClient, out);
  TouchLru(slot);
  return slot;
}

int VolumeTierInfoCache::ReleaseEcClient(int32_t volid) {
  const uint64_t volume = static_cast<uint32_t>(volid);
  std::lock_guard<std::mutex> lock(tableLock_);
  if (const uint16_t slot = LookupSlot(volume)) {
    VolumeTierSlot &s = slots_[slot];
    // Stops at 1, the cache's own reference. A client still in the table is therefore not
    // destroyed here, however many users leave.
    if (s.ecClient != 0 && s.ecClientRefs > 1) --s.ecClientRefs;
    if (s.vcdMapInode != nullptr && vcdMaps_ != nullptr) vcdMaps_->Release(s.vcdMapInode);
    return 0;
  }
  // The volume was evicted while its client was in use. A client retired with refs 2 survives the
  // first release and is destroyed at the second.
  for (auto it = retired_.begin(); it != retired_.end(); ++it) {
    if (it->volumeId != volume) continue;
    if (it->vcdMap != nullptr && vcdMaps_ != nullptr) vcdMaps_->Release(it->vcdMap);
    if (--it->refs <= 0) {
      if (sdk_.destroyECClient) sdk_.destroyECClient(it->ecClient);
      // Erasing invalidates the iterator, so the loop must be left right after it, as the return
      // below does.
      retired_.erase(it);
    }
    return 0;
  }
  return -1;
}

// Reads sdk_ without tableLock_, relying on SetCloudSdk having run before reads start.
void *VolumeTierInfoCache::GetObjectLocationInfoFn() {
  if (sdk_.getObjectLocationInfo == nullptr) {
    TESK_TRACE(Cidcache, Error, "getObjectLocationInfoFn_ not initialized");
  }
  return sdk_.getObjectLocationInfo;
}

void VolumeTierInfoCache::SetCloudSdk(const CloudSdkEntryPoints &entryPoints) {
  std::lock_guard<std::mutex> lock(tableLock_);
  // Clients already cached would from here on be destroyed through the new entry points, so this
  // belongs before the first fetch.
  sdk_ = entryPoints;
}

// The copy takes no references and does not count as a use. Its client and map may be gone once
// the volume is evicted, so those fields are for inspection.
bool VolumeTierInfoCache::SlotOf(int32_t volid, VolumeTierSlot *out) {
  std::lock_guard<std::mutex> lock(tableLock_);
  const uint16_t slot = LookupSlot(static_cast<uint32_t>(volid));
  if (slot == 0) return false;
  *out = slots_[slot];
  return true;
}

// False has two meanings: with *error untouched the volume is merely not eligible, with *error set
// the lookup failed. The caller must set *error to 0 beforehand.
bool VolumeTierInfoCache::IsDirectReadEligible(uint64_t volid, bool isEcTier, int *error) {
  DirectTierReadSwitches &on = DirectTierRead();
  const bool wanted = DirectTieredReadEnabled();
  // Checked before the properties are asked for, so no request is sent while a switch is off or
  // the tier is not erasure coded.
  if (!on.isZarn || !wanted || !on.cloudSdkLoaded || !isEcTier) {
    TESK_TRACE(Cidcache, Debug,
               "Direct tiered read not possible for volId %lu, g_isZarn: %d, "
               "g_zarnConfTierDirectRead: %d, g_isCloudSdkLoaded: %d, isECtier: %d",
               static_cast<unsigned long>(volid), int(on.isZarn.load()), int(wanted),
               int(on.cloudSdkLoaded.load()), int(isEcTier));
    return false;
  }
  fs::grix::VolumePropertiesLookupResponse reply;
  if (const int e = cache_->GetVolumeProperties(static_cast<int32_t>(volid), &reply)) {
    *error = e;
    TESK_TRACE(Cidcache, Error, "Failed to get volume properties for volId: %lu, err: %d",
               static_cast<unsigned long>(volid), e);
    return false;
  }
  if (reply.volproperties().mirror()) {
    TESK_TRACE(Cidcache, Debug, "Volume with id %lu is a mirror, direct tiered read not possible",
               static_cast<unsigned long>(volid));
    return false;
  }
  return true;
}

// On success the client and the map are both in place with a count of 1, the cache's own; on
// failure the handle and the count are 0. The references held before are dropped first, which does
// nothing for the cleared slot FetchVolumeTierInfo passes.
int VolumeTierInfoCache::RefreshEcClientAndVcdMap(uint64_t volid, uint64_t *handle,
                                                  int16_t *refs, void **vcdMap) {
  // The destroy function is required up front too, because the failure path below calls it without
  // a check.
  if (!sdk_.createECClient || !sdk_.destroyECClient) {
    TESK_TRACE(Cidcache, Error, "EC client functions not initialized");
    return kInvalid;
  }
  if (*handle != 0) sdk_.destroyECClient(*handle);
  *handle = 0;
  *refs = 0;
  if (*vcdMap != nullptr && vcdMaps_ != nullptr) vcdMaps_->Release(*vcdMap);
  *vcdMap = nullptr;
  uint32_t tierId = 0;
  if (const int error = CreateEcClient(volid, handle, &tierId)) {
    TESK_TRACE(Cidcache, Error, "Error in getting ECClient for volId %lu err (%d)",
               static_cast<unsigned long>(volid), error);
    return error;
  }
  if (const int error = GetVcdMapInode(volid, tierId, vcdMap)) {
    TESK_TRACE(Cidcache, Error, "Error in getting VcdMapInode for volId %lu err (%d)",
               static_cast<unsigned long>(volid), error);
    // The client is of no use without its map, and the caller frees the slot on an error, so the
    // handle would be lost if it were not destroyed here.
    sdk_.destroyECClient(*handle);
    *handle = 0;
    return error;
  }
  *refs = 1;
  return 0;
}

int VolumeTierInfoCache::CreateEcClient(uint64_t volid, uint64_t *handle, uint32_t *tierId) {
  fs::grix::VolumePropertiesLookupRequest request;
  request.set_volumeid(static_cast<int32_t>(volid));
  // The request goes with whatever credentials could be filled.
  cache_->AddCredentials(request.mutable_creds());
  fs::grix::VolumePropertiesLookupResponse reply;
  int e =
      cache_->BraskGwSendReqToGrix(fs::grix::VolumePropertiesLookupProc, request, &reply, false);
  // The exchange can succeed while the server refuses the request, so the reply's own status is
  // folded into the same error.
  if (e == 0) e = reply.status();
  if (e != 0) {
    TESK_TRACE(Cidcache, Error, "Error in getting ECClient for volId %lu err (%d)",
               static_cast<unsigned long>(volid), e);
    return e;
  }
  // The tier id from this layout goes back to the caller, which needs it to find the VCD map; the
  // client must therefore be created before GetVcdMapInode runs.
  const VolumeEcLayout layout = ReadVolumeEcLayout(reply.volproperties());
  *tierId = layout.tierId;
  TESK_TRACE(Cidcache, Debug,
             "Got tierId %lu, numDataColumns %u, numParityColumns %u, numLocalParityColumns %u, "
             "wiresecurity %d, ecStripeDepth %u for volId %lu ",
             static_cast<unsigned long>(layout.tierId), unsigned(layout.dataColumns),
             unsigned(layout.parityColumns), unsigned(layout.localParityColumns),
             int(layout.wireSecurity), unsigned(layout.stripeDepthBytes),
             static_cast<unsigned long>(volid));
  *handle = sdk_.createECClient(volid, layout.wireSecurity ? 1 : 0,
                                static_cast<uint8_t>(layout.dataColumns),
                                static_cast<uint8_t>(layout.parityColumns),
                                static_cast<uint8_t>(layout.localParityColumns),
                                static_cast<uint32_t>(layout.stripeDepthBytes), 127, 127,
                                owningClient_);
  // The SDK reports failure as handle 0 without an error number, so kEio stands in for it.
  if (*handle == 0) {
    TESK_TRACE(Cidcache, Error, "createECClient failed for volume %lu",
               static_cast<unsigned long>(volid));
    return kEio;
  }
  return 0;
}

int VolumeTierInfoCache::GetVcdMapInode(uint64_t volid, uint32_t tierId, void **vcdMap) {
  fs::grix::TierLookupResponse reply;
  if (const int e = cache_->LookupTier(static_cast<int32_t>(tierId), &reply)) return e;
  const std::string *tierPath = TierMetaVolumePath(reply);
  // Without SetVcdMapTables each eligible volume ends here, and its fetch fails with kInvalid.
  if (tierPath == nullptr || vcdMaps_ == nullptr) return kInvalid;
  char path[4096];
  // One table per volume below the tier's path: path /t and volume 7 give /t/7/vmap.db.
  snprintf(path, sizeof path, "%s/%llu/%s", tierPath->c_str(),
           static_cast<unsigned long long>(volid), "vmap.db");
  TESK_TRACE(Cidcache, Debug, "GetVcdMapInode: tablePath %s", path);
  // The one reference Open hands out becomes the cache's own, given back by DropOwnReferences.
  return vcdMaps_->Open(path, vcdMap);
}

}  // namespace tesk
