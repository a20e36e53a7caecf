// What the location servers know, in the store: file servers, containers
// with their replicas and master, the servers taken out of containers,
// volumes and snapshot ids. What tests set for a run (topology, space,
// tiers, cluster group, registrations, queued commands) is not kept.
#include <algorithm>

#include "testcluster/grix_model.h"
#include "testcluster/sim_store_table.h"

namespace tesk {
namespace testcluster {

namespace {

// Ties each column to a member of SimFileServer, with the same key as servers_. The static is
// built on the first call and shared by Persist and SaveServerLocked, so both use one column list.
const SimStoreTable<SimFileServer> &Servers() {
  static const SimStoreTable<SimFileServer> table(
      "file_servers", {}, {"id"},
      {{"id", &SimFileServer::id},
       {"address", &SimFileServer::address},
       {"port", &SimFileServer::port},
       {"hostname", &SimFileServer::hostname},
       {"topology", &SimFileServer::topology},
       {"reachable", &SimFileServer::reachable},
       {"gwid", &SimFileServer::gwid},
       {"gw_address", &SimFileServer::gw_address},
       {"gw_ports", &SimFileServer::gw_ports}});
  return table;
}

const SimStoreTable<SimContainer> &Containers() {
  static const SimStoreTable<SimContainer> table(
      "containers", {}, {"cid"},
      {{"cid", &SimContainer::cid},
       {"volid", &SimContainer::volid},
       {"master", &SimContainer::master},
       {"replicas", &SimContainer::replicas},
       {"snapshot", &SimContainer::snapshot},
       {"rwvolid", &SimContainer::rwvolid},
       {"mirrorcid", &SimContainer::mirrorcid}});
  return table;
}

// Keyed by name rather than volid, as volumes_ is, so a save for a name replaces the row of that
// name.
const SimStoreTable<SimVolume> &Volumes() {
  static const SimStoreTable<SimVolume> table(
      "volumes", {}, {"name"},
      {{"name", &SimVolume::name},
       {"volid", &SimVolume::volid},
       {"rootcid", &SimVolume::rootcid},
       {"mirror", &SimVolume::mirror},
       {"mounted", &SimVolume::mounted},
       {"quota_mb", &SimVolume::quotaMb},
       {"used_mb", &SimVolume::usedMb},
       {"mount_cid", &SimVolume::mountCid},
       {"mount_cinum", &SimVolume::mountCinum},
       {"mount_uniq", &SimVolume::mountUniq}});
  return table;
}

}  // namespace

// Creates the tables where they are missing, replaces the model's state with their rows and checks
// that the rows agree with each other. Damage is noted in the store and loading goes on. The raw
// pointer is kept at the end, so the store has to live as long as the model saves through it.
void GrixModel::Persist(SimStore *store) {
  SimStore::Change stored(store);
  std::lock_guard<std::mutex> lock(mutex_);
  Servers().Create(store);
  Containers().Create(store);
  Volumes().Create(store);
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS taken_out(cid INTEGER, server INTEGER, "
      "PRIMARY KEY(cid, server)) WITHOUT ROWID");
  store->CreateTable("CREATE TABLE IF NOT EXISTS grix_snapshots(id INTEGER PRIMARY KEY)");
  servers_.clear();
  containers_.clear();
  volumes_.clear();
  taken_out_.clear();
  snapshots_.clear();
  Servers().Load(store, [&](const SimStoreRow &, SimFileServer server) {
    servers_[server.id] = std::move(server);
  });
  Containers().Load(store, [&](const SimStoreRow &, SimContainer container) {
    // Its replicas: servers named once each, the master among them.
    std::vector<uint64_t> sorted = container.replicas;
    // Sorting a copy puts duplicates side by side and allows binary search, while the container
    // keeps its replicas in their stored order.
    std::sort(sorted.begin(), sorted.end());
    // Server id 0 may not be a replica, but master 0 is accepted and means no master. Replicas 3,
    // 1, 3 sort to 1, 3, 3 and fail on the repeated 3; replicas 1, 2 with master 3 fail because 3
    // is not among them.
    const bool wellFormed = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() &&
                            !std::binary_search(sorted.begin(), sorted.end(), 0) &&
                            (container.master == 0 ||
                             std::binary_search(sorted.begin(), sorted.end(), container.master));
    if (!wellFormed) {
      store->NoteDamage("container " + std::to_string(container.cid) + " has replicas " +
                        JoinNumbers(container.replicas) + " and master " +
                        std::to_string(container.master));
    }
    // A damaged container is still loaded; the note is the only trace of the problem here.
    containers_[container.cid] = std::move(container);
  });
  Volumes().Load(store, [&](const SimStoreRow &, SimVolume volume) {
    volumes_[volume.name] = std::move(volume);
  });
  store->Each("SELECT cid, server FROM taken_out", [&](const SimStoreRow &row) {
    taken_out_.emplace_back(static_cast<uint32_t>(row.Int(0)), static_cast<uint64_t>(row.Int(1)));
  });
  // Every replica is a known server; a container is left without any
  // only by taking its servers out.
  for (const auto &[cid, container] : containers_) {
    // This check needs servers_ and taken_out_ complete, so it follows all their loads.
    for (uint64_t id : container.replicas) {
      if (servers_.count(id) == 0) {
        store->NoteDamage("container " + std::to_string(cid) + " names server " +
                          std::to_string(id) + ", which is not known");
      }
    }
    // The init capture copies cid because a structured binding cannot be captured by name before
    // C++20.
    const bool takenOut = std::any_of(taken_out_.begin(), taken_out_.end(),
                                      [cid = cid](const auto &out) { return out.first == cid; });
    if (container.replicas.empty() && !takenOut) {
      store->NoteDamage("container " + std::to_string(cid) + " has no replicas");
    }
  }
  store->Each("SELECT id FROM grix_snapshots", [&](const SimStoreRow &row) {
    snapshots_.insert(static_cast<int32_t>(row.Int(0)));
  });
  // Set last: until here the save methods see the earlier pointer, and from here on each of them
  // writes to this store.
  store_ = store;
}

// The caller holds mutex_ and has already changed the entry in memory. The entry must exist, since
// at() throws for an unknown id; without a store nothing is written or looked up.
void GrixModel::SaveServerLocked(uint64_t id) {
  if (store_) Servers().Put(store_, {}, servers_.at(id));
}

void GrixModel::SaveContainerLocked(uint32_t cid) {
  if (store_) Containers().Put(store_, {}, containers_.at(cid));
}

// Same contract as SaveServerLocked: SetVolumeMounted, for one, calls it with the lock held and
// after finding the name.
void GrixModel::SaveVolumeLocked(const std::string &name) {
  if (store_) Volumes().Put(store_, {}, volumes_.at(name));
}

// Brings one row in line with taken_out_, so it is called after the pair was added or removed,
// with mutex_ held. The pair's presence in memory decides between insert and delete, and repeating
// the call changes nothing.
void GrixModel::SaveTakenOutLocked(uint32_t cid, uint64_t server) {
  if (!store_) return;
  const bool out =
      std::find(taken_out_.begin(), taken_out_.end(), std::make_pair(cid, server)) !=
      taken_out_.end();
  if (out) {
    store_->Run("INSERT OR REPLACE INTO taken_out VALUES(?, ?)", {cid, server});
  } else {
    store_->Run("DELETE FROM taken_out WHERE cid = ? AND server = ?", {cid, server});
  }
}

// Works like SaveTakenOutLocked: call it after changing snapshots_, and the id's presence there
// picks insert or delete.
void GrixModel::SaveSnapshotLocked(int32_t snapshotId) {
  if (!store_) return;
  if (snapshots_.count(snapshotId)) {
    store_->Run("INSERT OR REPLACE INTO grix_snapshots VALUES(?)", {snapshotId});
  } else {
    store_->Run("DELETE FROM grix_snapshots WHERE id = ?", {snapshotId});
  }
}

}  // namespace testcluster
}  // namespace tesk
