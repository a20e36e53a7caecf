#include "table/index_info_cache.h"

namespace tesk {

void IndexInfoCache::Update(uint32_t uid, uint64_t schemaVersion,
                            const fs::TableReplicaListResponse &listing) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry &entry = byUser_[uid];
  entry.schemaVersion = schemaVersion;
  entry.indexes = listing.replicas();
}

bool IndexInfoCache::Get(uint32_t uid, uint64_t schemaVersion,
                         fs::TableReplicaListResponse *response) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byUser_.find(uid);
  if (it == byUser_.end() || it->second.schemaVersion != schemaVersion) return false;
  response->Clear();
  response->set_status(0);
  *response->mutable_replicas() = it->second.indexes;
  return true;
}

void IndexInfoCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  byUser_.clear();
}

}  // namespace tesk
