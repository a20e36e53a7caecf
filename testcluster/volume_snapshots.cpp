/*
 * Keeps volume snapshots in a map in memory and, once Persist has attached a store, repeats each
 * change there. Persist comes first: it loads the stored rows and moves the id counter on, and Add
 * and Drop then write through. Without a store the same calls work on the map alone. The repeat
 * and stall switches are plain countdowns that are never stored.
 */
#include "testcluster/volume_snapshots.h"

#include <algorithm>

#include "testcluster/sim_store_table.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr char kNextId[] = "snapshots.next_id";

// Built once, on first use. Persist reads key columns by position, volume_id at 0 and name at 1,
// so their order matters.
const SimStoreTable<SimSnapshot> &Snapshots() {
  static const SimStoreTable<SimSnapshot> table("volume_snapshots", {"volume_id", "name"},
                                                {"volume_id", "name"},
                                                {{"id", &SimSnapshot::id},
                                                 {"cid", &SimSnapshot::cid},
                                                 {"verifier", &SimSnapshot::verifier},
                                                 {"in_progress", &SimSnapshot::inProgress}});
  return table;
}

}  // namespace

void VolumeSnapshots::Persist(SimStore *store) {
  // Declared before the lock, as in Add and Drop, so the change ends only after mutex_ is
  // released.
  SimStore::Change stored(store);
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshots().Create(store);
  snapshots_.clear();
  // Stays -1 when the store has no snapshots.
  int64_t highest = -1;
  Snapshots().Load(store, [&](const SimStoreRow &row, SimSnapshot snapshot) {
    highest = std::max<int64_t>(highest, snapshot.id);
    snapshots_[{static_cast<int32_t>(row.Int(0)), std::string(row.Bytes(1))}] = snapshot;
  });
  uint64_t next = static_cast<uint64_t>(nextId_);
  store->LoadCounterBeyond(kNextId, highest, &next);
  nextId_ = static_cast<int32_t>(next);
  store_ = store;
}

bool VolumeSnapshots::Find(int32_t volumeId, const std::string &name, SimSnapshot *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = snapshots_.find({volumeId, name});
  if (found == snapshots_.end()) return false;
  *out = found->second;
  return true;
}

SimSnapshot VolumeSnapshots::Add(int32_t volumeId, const std::string &name, uint64_t verifier,
                                 bool inProgress) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  SimSnapshot snapshot;
  snapshot.id = nextId_++;
  // The container follows from the id: the first id, 9001, gives 257009001.
  snapshot.cid = kFirstSnapshotContainer + static_cast<uint32_t>(snapshot.id);
  snapshot.verifier = verifier;
  snapshot.inProgress = inProgress;
  // An existing snapshot of the same volume and name is replaced, under a new id.
  snapshots_[{volumeId, name}] = snapshot;
  if (store_) {
    Snapshots().Put(store_, {volumeId, name}, snapshot);
    // Saved separately because the rows can't show ids of dropped snapshots, which would otherwise
    // be given out again after a reload.
    store_->SaveCounter(kNextId, static_cast<uint64_t>(nextId_));
  }
  return snapshot;
}

void VolumeSnapshots::Drop(int32_t volumeId, const std::string &name) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  // Dropping an unknown name changes nothing in the map.
  snapshots_.erase({volumeId, name});
  if (store_) Snapshots().Delete(store_, {volumeId, name});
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
