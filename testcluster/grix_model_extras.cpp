/*
 * Setters and lookups over state that GrixModel shares between threads, each holding mutex_ while
 * it touches a member. The Find methods copy the entry out under the lock and leave *out untouched
 * on a miss. A volume's mount state is also written to the store; tiers, tier paths and the RDMA
 * setting change in memory alone.
 */
#include "testcluster/grix_model.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

bool GrixModel::HasSnapshot(int32_t snapshotId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshots_.count(snapshotId) != 0;
}

bool GrixModel::SetVolumeMounted(const std::string &name, bool mounted, const uint32_t *at) {
  // Built before the lock, so it is destroyed only after mutex_ has been released.
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = volumes_.find(name);
  if (it == volumes_.end()) return false;
  it->second.mounted = mounted;
  // A null at keeps the earlier mount point; otherwise it must point to three values: cid, cinum,
  // uniq.
  if (at != nullptr) {
    it->second.mountCid = at[0];
    it->second.mountCinum = at[1];
    it->second.mountUniq = at[2];
  }
  SaveVolumeLocked(name);
  return true;
}

void GrixModel::SetVolumeTier(int32_t volid, const SimVolumeTier &tier) {
  std::lock_guard<std::mutex> lock(mutex_);
  tiers_[volid] = tier;
}

bool GrixModel::FindVolumeTier(int32_t volid, SimVolumeTier *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tiers_.find(volid);
  if (it == tiers_.end()) return false;
  *out = it->second;
  return true;
}

void GrixModel::SetTierPath(uint32_t tierId, const std::string &path) {
  std::lock_guard<std::mutex> lock(mutex_);
  tierPaths_[tierId] = path;
}

bool GrixModel::FindTierPath(uint32_t tierId, std::string *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tierPaths_.find(tierId);
  if (it == tierPaths_.end()) return false;
  *out = it->second;
  return true;
}

void GrixModel::SetRdmaAllowed(int allowed) {
  std::lock_guard<std::mutex> lock(mutex_);
  rdma_allowed_ = allowed;
}

int GrixModel::RdmaAllowed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rdma_allowed_;
}

}  // namespace testcluster
}  // namespace tesk
