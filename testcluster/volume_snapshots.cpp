#include "testcluster/volume_snapshots.h"

namespace tesk {
namespace testcluster {

bool VolumeSnapshots::Find(int32_t volumeId, const std::string &name, SimSnapshot *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = snapshots_.find({volumeId, name});
  if (found == snapshots_.end()) return false;
  *out = found->second;
  return true;
}

SimSnapshot VolumeSnapshots::Add(int32_t volumeId, const std::string &name, uint64_t verifier,
                                 bool inProgress) {
  std::lock_guard<std::mutex> lock(mutex_);
  SimSnapshot snapshot;
  snapshot.id = nextId_++;
  snapshot.cid = kFirstSnapshotContainer + static_cast<uint32_t>(snapshot.id);
  snapshot.verifier = verifier;
  snapshot.inProgress = inProgress;
  snapshots_[{volumeId, name}] = snapshot;
  return snapshot;
}

void VolumeSnapshots::Drop(int32_t volumeId, const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  snapshots_.erase({volumeId, name});
}

void VolumeSnapshots::RepeatNextCreates(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  repeats_ = count;
}

void VolumeSnapshots::StallNextCreates(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  stalls_ = count;
}

bool VolumeSnapshots::TakeRepeat() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (repeats_ == 0) return false;
  --repeats_;
  return true;
}

bool VolumeSnapshots::TakeStall() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stalls_ == 0) return false;
  --stalls_;
  return true;
}

}  // namespace testcluster
}  // namespace tesk
