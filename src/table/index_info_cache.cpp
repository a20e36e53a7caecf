/*
 * Keeps, under one mutex, a list of index ids per user and a shared map of descriptors by id.
 * Update fills both and charges the budget for newly stored descriptors, while Get joins them back
 * into a listing. Every id in a list has a descriptor, because descriptors are removed only
 * together with all the lists. Budget calls are made after the mutex is released, since the
 * budget's eviction enters through Drop, which locks it again.
 */
#include "table/index_info_cache.h"

#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/info/table_info.h"

namespace tesk {

namespace {

// Expands to three arguments, matching the three %llu of a trace format.
#define FID_OF(f) (unsigned long long)(f).cid, (unsigned long long)(f).cinum, \
                  (unsigned long long)(f).uniq

constexpr uint32_t kDescriptorOverhead = 64;

}  // namespace

// The caller holds mutex_. Only the user's list goes; descriptors and bytes_ stay, as other users'
// lists may name the same ids.
void IndexInfoCache::RemoveUserLocked(uint32_t uid) {
  if (byUser_.erase(uid) != 0) {
    TESK_TRACE(Client, Debug, "Removing cached index entry for user %u and fid %llu.%llu.%llu",
               uid, FID_OF(fid_));
  }
}

void IndexInfoCache::Update(uint32_t uid, uint64_t schemaVersion,
                            const fs::TableReplicaListResponse &listing) {
  TESK_TRACE(Client, Debug,
             "UpdateIndexInfoCache - caching %d index entries for user %u and fid %llu.%llu.%llu",
             listing.replicas_size(), uid, FID_OF(fid_));
  if (budget_ != nullptr && budget_->AtMaximum()) {
    TESK_TRACE(Client, Error,
               "UpdateIndexInfoCache for fid %llu.%llu.%lluTable Cache Info already at maximum",
               FID_OF(fid_));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      RemoveUserLocked(uid);
    }
    TESK_TRACE(Client, Error,
               "Unable to cache index information - error %d for user %u and fid %llu.%llu.%llu",
               kNoMemory, uid, FID_OF(fid_));
    budget_->Trim();
    return;
  }
  uint32_t cost = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    UserList list;
    list.schemaVersion = schemaVersion;
    for (const fs::TableReplicaDesc &desc : listing.replicas()) {
      if (!desc.has_siinfo()) continue;
      const uint32_t id = desc.replicaid();
      // Only a newly inserted id is charged. Two new descriptors of 100 and 200 bytes cost 164 +
      // 264 = 428; a second user listing the same two adds 0.
      if (byId_.emplace(id, desc).second) {
        cost += static_cast<uint32_t>(desc.ByteSizeLong()) + kDescriptorOverhead;
      }
      list.ids.push_back(id);
    }
    // Counted before the move below, which takes the ids out of the list.
    const int count = static_cast<int>(list.ids.size());
    // Replaces the user's earlier list. A listing with no secondary index stores an empty list,
    // which Get still reports as found.
    byUser_[uid] = std::move(list);
    bytes_ += cost;
    TESK_TRACE(Client, Debug, "%d index entries cached for user %u and fid %llu.%llu.%llu", count,
               uid, FID_OF(fid_));
  }
  if (cost != 0) {
    if (budget_ != nullptr) budget_->ChangeIndexBytes(cost);
    TESK_TRACE(Client, Debug, "IndexInfo for %llu.%llu.%llu cached for %d bytes", FID_OF(fid_),
               static_cast<int>(cost));
  }
  if (budget_ != nullptr) budget_->Trim();
}

bool IndexInfoCache::Get(uint32_t uid, uint64_t schemaVersion,
                         fs::TableReplicaListResponse *response) const {
  TESK_TRACE(Client, Debug, "GetCachedIndexInfo for fid %llu.%llu.%llu", FID_OF(fid_));
  // The response is reset and given status 0 even on a miss, so only the return value tells a miss
  // from an empty listing.
  response->Clear();
  response->set_status(0);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byUser_.find(uid);
  if (it == byUser_.end() || it->second.schemaVersion != schemaVersion) {
    TESK_TRACE(Client, Debug, "No cached index info found for user %u and fid %llu.%llu.%llu",
               uid, FID_OF(fid_));
    return false;
  }
  TESK_TRACE(Client, Debug, "Found %d index entries in the cache for user %u",
             static_cast<int>(it->second.ids.size()), uid);
  for (uint32_t id : it->second.ids) *response->add_replicas() = byId_.at(id);
  return true;
}

uint32_t IndexInfoCache::DropLocked() {
  TESK_TRACE(Client, Debug, "ClearCachedIndexInfo for fid %llu.%llu.%llu", FID_OF(fid_));
  byUser_.clear();
  byId_.clear();
  const uint32_t freed = bytes_;
  bytes_ = 0;
  return freed;
}

void IndexInfoCache::Clear() {
  uint32_t freed = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    freed = DropLocked();
  }
  // Widened before negating: negated as uint32_t, 428 would become 4294966868 instead of -428.
  if (freed != 0 && budget_ != nullptr) budget_->ChangeIndexBytes(-static_cast<int64_t>(freed));
}

uint32_t IndexInfoCache::Drop() {
  std::lock_guard<std::mutex> lock(mutex_);
  return DropLocked();
}

}  // namespace tesk
