/*
 * Keeps the cluster's tables in memory under one mutex and hands out copies, so callers hold no
 * reference into the maps. Changes to file servers, containers, volumes and snapshots open a store
 * change, take the lock, alter the map and then write the record through a Save method; groups,
 * endpoints, space figures and registrants stay in memory. FailServer and ReadmitAnswering work as
 * a pair through taken_out_: one moves a silent server out of a container's replicas, the other
 * brings it back. These two and ClusterSpace copy their callback under the lock and call it after
 * letting go, since the mutex is not recursive.
 */
#include "testcluster/grix_model.h"

#include <algorithm>

#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

void GrixModel::AddFileServer(const SimFileServer &server) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  // A server with the same id is replaced whole; containers and volumes below are treated the same
  // way.
  servers_[server.id] = server;
  SaveServerLocked(server.id);
}

void GrixModel::AddContainer(const SimContainer &container) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  containers_[container.cid] = container;
  SaveContainerLocked(container.cid);
}

void GrixModel::AddVolume(const SimVolume &volume) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  volumes_[volume.name] = volume;
  SaveVolumeLocked(volume.name);
}

void GrixModel::AddGroup(const std::string &name, uint32_t gid) {
  std::lock_guard<std::mutex> lock(mutex_);
  groups_[name] = gid;
}

bool GrixModel::FindContainer(uint32_t cid, SimContainer *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = containers_.find(cid);
  if (found == containers_.end()) return false;
  *out = found->second;
  return true;
}

// With replicas {4, 5} of which only 5 is known, the address of 5 gives true and any other gives
// false. With neither known, anyKnown stays false and every address gives true.
bool GrixModel::ServesContainer(uint32_t cid, const std::string &address, uint16_t port) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto container = containers_.find(cid);
  if (container == containers_.end()) return true;
  bool anyKnown = false;
  for (uint64_t id : container->second.replicas) {
    const auto server = servers_.find(id);
    if (server == servers_.end()) continue;
    if (server->second.address == address && server->second.port == port) return true;
    anyKnown = true;
  }
  return !anyKnown;
}

bool GrixModel::FindFileServer(uint64_t id, SimFileServer *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = servers_.find(id);
  if (found == servers_.end()) return false;
  *out = found->second;
  return true;
}

bool GrixModel::FindVolume(const std::string &name, SimVolume *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = volumes_.find(name);
  if (found == volumes_.end()) return false;
  *out = found->second;
  return true;
}

// The map is keyed by name, so this walks all volumes; if two share an id, the first by name is
// returned.
bool GrixModel::FindVolumeById(int32_t volid, SimVolume *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &entry : volumes_) {
    if (entry.second.volid == volid) {
      *out = entry.second;
      return true;
    }
  }
  return false;
}

bool GrixModel::FindGroup(const std::string &name, uint32_t *gid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = groups_.find(name);
  if (found == groups_.end()) return false;
  *gid = found->second;
  return true;
}

bool GrixModel::FindGroupName(uint32_t gid, std::string *name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Several names may carry the same gid; the first in name order is told.
  for (const auto &group : groups_) {
    if (group.second == gid) {
      *name = group.first;
      return true;
    }
  }
  return false;
}

// Calls already running keep the copy they took, so the former probe may still be asked after this
// returns.
void GrixModel::SetServerProbe(ServerProbe probe) {
  std::lock_guard<std::mutex> lock(mutex_);
  probe_ = std::move(probe);
}

// Works in two locked steps with the probe between them: find the reported server, ask whether it
// answers, then change the container.
bool GrixModel::FailServer(uint32_t cid, const std::string &address, uint16_t port,
                           SimContainer *out, bool *alive) {
  SimStore::Change stored(store_);
  *alive = false;
  ServerProbe probe;
  // The id stays 0 when no known replica has this address. The container is then returned
  // unchanged with `*alive` false, so 0 cannot serve as a real server id.
  SimFileServer reported;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = containers_.find(cid);
    if (found == containers_.end()) return false;
    for (uint64_t id : found->second.replicas) {
      const auto server = servers_.find(id);
      if (server != servers_.end() && server->second.address == address &&
          server->second.port == port) {
        reported = server->second;
      }
    }
    probe = probe_;
  }
  // The probe runs without the lock: it may look at the nodes.
  *alive = reported.id != 0 && probe && probe(reported);
  // The replicas may have changed while the probe ran, so the server is looked up in them again.
  // If another call has already taken it out, it is not recorded a second time.
  std::lock_guard<std::mutex> lock(mutex_);
  SimContainer &container = containers_[cid];
  const auto listed = std::find(container.replicas.begin(), container.replicas.end(), reported.id);
  if (!*alive && reported.id != 0 && listed != container.replicas.end()) {
    container.replicas.erase(listed);
    taken_out_.emplace_back(cid, reported.id);
    // With replicas {3, 5, 8} and master 3, losing 3 leaves {5, 8} with master 5. Losing 5 instead
    // keeps master 3. When the last replica goes, the master becomes 0.
    if (container.master == reported.id) {
      container.master = container.replicas.empty() ? 0 : container.replicas.front();
    }
    // Both records are saved within one change, as the shortened replica list and the note for
    // readmission belong together.
    SaveContainerLocked(cid);
    SaveTakenOutLocked(cid, reported.id);
  }
  *out = container;
  return true;
}

// Copies the candidates under the lock, probes them without it, then locks again to put back those
// that answered. Without a probe nobody is readmitted.
void GrixModel::ReadmitAnswering() {
  SimStore::Change stored(store_);
  std::vector<std::pair<uint32_t, SimFileServer>> candidates;
  ServerProbe probe;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (taken_out_.empty() || !probe_) return;
    probe = probe_;
    for (const auto &[cid, id] : taken_out_) {
      const auto server = servers_.find(id);
      // A pair whose server has no record is not probed and stays in taken_out_.
      if (server != servers_.end()) candidates.emplace_back(cid, server->second);
    }
  }
  std::vector<std::pair<uint32_t, uint64_t>> back;
  for (const auto &[cid, server] : candidates) {
    if (probe(server)) back.emplace_back(cid, server.id);
  }
  if (back.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &entry : back) {
    // Removes each copy of the pair before SaveTakenOutLocked is called for it. This happens even
    // when the container is no longer known.
    taken_out_.erase(std::remove(taken_out_.begin(), taken_out_.end(), entry), taken_out_.end());
    SaveTakenOutLocked(entry.first, entry.second);
    const auto found = containers_.find(entry.first);
    if (found == containers_.end()) continue;
    SimContainer &container = found->second;
    // The server may have come back by another way during the probing, such as a container added
    // anew, and must not be listed twice.
    if (std::find(container.replicas.begin(), container.replicas.end(), entry.second) ==
        container.replicas.end()) {
      container.replicas.push_back(entry.second);
    }
    // A returning server goes to the end and does not take the master's place back: {5, 8} with
    // master 5 becomes {5, 8, 3}, still with master 5. An empty container becomes {3} with master
    // 3.
    if (container.master == 0) container.master = entry.second;
    SaveContainerLocked(entry.first);
  }
}

void GrixModel::SetGrixEndpoints(const std::vector<SimGrixEndpoint> &endpoints) {
  std::lock_guard<std::mutex> lock(mutex_);
  grix_ = endpoints;
}

std::vector<SimGrixEndpoint> GrixModel::GrixEndpoints() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return grix_;
}

void GrixModel::SetClusterSpace(int64_t capacityMb, int64_t usedMb) {
  std::lock_guard<std::mutex> lock(mutex_);
  capacity_mb_ = capacityMb;
  used_mb_ = usedMb;
  // Drops the source given to SetDefaultSpace; otherwise ClusterSpace would put its figure over
  // usedMb.
  used_bytes_ = nullptr;
}

void GrixModel::SetDefaultSpace(int64_t capacityMb, std::function<uint64_t()> usedBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  capacity_mb_ = capacityMb;
  // Stands only when usedBytes is empty; otherwise ClusterSpace replaces it with the source's
  // figure.
  used_mb_ = -1;
  used_bytes_ = std::move(usedBytes);
}

// Adding one byte less than a MiB before the shift rounds up: 0 bytes give 0, 1 byte gives 1,
// 1048576 bytes give 1 and 1048577 give 2.
void GrixModel::ClusterSpace(int64_t *capacityMb, int64_t *usedMb) const {
  std::function<uint64_t()> usedBytes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    *capacityMb = capacity_mb_;
    *usedMb = used_mb_;
    usedBytes = used_bytes_;
  }
  // Asked outside the lock: the source takes locks of its own.
  if (usedBytes) *usedMb = static_cast<int64_t>((usedBytes() + (1u << 20) - 1) >> 20);
}

void GrixModel::SetClusterGroup(const std::vector<SimClusterGroupEntry> &group) {
  std::lock_guard<std::mutex> lock(mutex_);
  group_ = group;
}

void GrixModel::AddSnapshot(int32_t snapshotId) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  // A set, so adding the same id twice keeps one snapshot, and one removal takes it away.
  snapshots_.insert(snapshotId);
  SaveSnapshotLocked(snapshotId);
}

bool GrixModel::RemoveSnapshot(int32_t snapshotId) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (snapshots_.erase(snapshotId) == 0) return false;
  SaveSnapshotLocked(snapshotId);
  return true;
}

void GrixModel::AddClusterGroupEntry(const SimClusterGroupEntry &entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  group_.push_back(entry);
}

std::vector<SimClusterGroupEntry> GrixModel::ClusterGroup() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return group_;
}

void GrixModel::SetGrixReachable(int index, bool reachable) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index outside the list is ignored, so the endpoints have to be set before their
  // reachability.
  if (index >= 0 && index < static_cast<int>(grix_.size())) grix_[index].reachable = reachable;
}

void GrixModel::SetMasterGrix(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  master_grix_ = index;
}

int GrixModel::MasterGrix() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return master_grix_;
}

void GrixModel::SetClientTopology(const std::string &topology) {
  std::lock_guard<std::mutex> lock(mutex_);
  topology_ = topology;
}

std::string GrixModel::ClientTopology() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return topology_;
}

void GrixModel::SetZkConnectString(const std::string &text) {
  std::lock_guard<std::mutex> lock(mutex_);
  zk_ = text;
}

std::string GrixModel::ZkConnectString() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return zk_;
}

void GrixModel::SetPosixAdmission(bool admit) {
  std::lock_guard<std::mutex> lock(mutex_);
  admit_posix_ = admit;
}

bool GrixModel::PosixAdmission() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return admit_posix_;
}

void GrixModel::QueueServerCommand(int32_t work) {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back(work);
}

std::vector<int32_t> GrixModel::TakeServerCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int32_t> taken;
  // The swap empties the queue in the same locked step that reads it, so each queued command is
  // handed out once.
  taken.swap(commands_);
  return taken;
}

void GrixModel::AddExternalNfsServer(const std::string &name, const std::string &ips) {
  std::lock_guard<std::mutex> lock(mutex_);
  ext_nfs_.emplace_back(name, ips);
}

std::vector<std::pair<std::string, std::string>> GrixModel::ExternalNfsServers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ext_nfs_;
}

void GrixModel::Register(const SimRegistrant &registrant) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Registering an fsid again replaces its record, and the heartbeat count goes on from the value
  // in the new one.
  registrants_[registrant.fsid] = registrant;
}

// The count includes this heartbeat: the first after registering with 0 gives 1. For an unknown
// fsid `*count` is not written.
bool GrixModel::Heartbeat(uint64_t fsid, uint32_t *count) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = registrants_.find(fsid);
  if (found == registrants_.end()) return false;
  *count = ++found->second.heartbeats;
  return true;
}

bool GrixModel::FindRegistrant(uint64_t fsid, SimRegistrant *out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = registrants_.find(fsid);
  if (found == registrants_.end()) return false;
  *out = found->second;
  return true;
}

}  // namespace testcluster
}  // namespace tesk
