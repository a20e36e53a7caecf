// The snapshots the simulated file servers made of volumes: by volume and
// name, each with its id (known to the location server, which removes
// snapshots by id), its container, the verifier of the request that made
// it and whether its creation is still under way. Two switches stand for
// what a client meets on a real cluster: a request that arrives twice (the
// client sees the answer to the repeat: "exists", with its own verifier)
// and a creation that stalls half-way (the snapshot stays in progress and
// the answer is "exists"). Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace tesk {
namespace testcluster {

struct SimSnapshot {
  int32_t id = 0;
  uint32_t cid = 0;  // the snapshot's container
  uint64_t verifier = 0;
  bool inProgress = false;
};

class SimStore;

class VolumeSnapshots {
 public:
  // Keeps the snapshots in `store` from now on, replacing what it holds
  // with what the store holds (before the servers start).
  void Persist(SimStore *store);
  bool Find(int32_t volumeId, const std::string &name, SimSnapshot *out) const;
  // Records a new snapshot with the next id and container.
  SimSnapshot Add(int32_t volumeId, const std::string &name, uint64_t verifier, bool inProgress);
  void Drop(int32_t volumeId, const std::string &name);
  // The next `count` creations arrive twice / stall.
  void RepeatNextCreates(int count);
  void StallNextCreates(int count);
  // Takes one of the switched creations; false when none is left.
  bool TakeRepeat();
  bool TakeStall();

 private:
  SimStore *store_ = nullptr;  // null: memory only
  mutable std::mutex mutex_;
  std::map<std::pair<int32_t, std::string>, SimSnapshot> snapshots_;
  int32_t nextId_ = 9001;
  int repeats_ = 0;
  int stalls_ = 0;
};

// Containers of snapshots start here.
constexpr uint32_t kFirstSnapshotContainer = 257000000;

}  // namespace testcluster
}  // namespace tesk
