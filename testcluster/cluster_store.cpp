// A cluster on a data folder: the store is opened, checked to hold this
// cluster, and the models load from it and write to it; the nodes take up
// the ports and server ids they had.
#include <cstdio>

#include "testcluster/cluster.h"
#include "testcluster/sim_store.h"

namespace tesk {
namespace testcluster {

void Cluster::OpenStore() {
  if (options_.data_dir.empty()) return;
  store_ = SimStore::Open(options_.data_dir, &store_error_);
  if (!store_) return;
  // What makes the cluster what it is: a folder made by another cluster is
  // refused, not taken over.
  const std::pair<const char *, std::string> settings[] = {
      {"name", options_.name},
      {"nodes", std::to_string(options_.node_count)},
      {"secure", options_.secure ? "yes" : "no"},
      {"location servers", std::to_string(options_.grix_count)},
      {"files from creates", options_.files_from_creates ? "yes" : "no"},
      {"file chunk size", std::to_string(options_.file_chunk_size)},
  };
  SimStore::Change stored(store_.get());
  for (const auto &[name, value] : settings) {
    std::string was;
    if (!store_->MatchSetting(name, value, &was)) {
      store_error_ = options_.data_dir + " holds another cluster (" + name + ": " + was + ", not " +
                     value + ")";
      break;
    }
  }
  store_->CreateTable(
      "CREATE TABLE IF NOT EXISTS nodes(node INTEGER PRIMARY KEY, server_id INTEGER, "
      "port INTEGER)");
}

void Cluster::PersistModels() {
  if (!store_) return;
  if (!store_error_.empty()) {
    store_.reset();  // left as it was
    return;
  }
  SimStore *store = store_.get();
  // One change: a store found damaged while it loads is left as it was.
  SimStore::Change loading(store);
  model_.Persist(store);
  fs_namespace_.Persist(store);
  // Tables and streams after the namespace, which tells which are still
  // there.
  tables_.Persist(store, fs_namespace_);
  stream_feeds_.Persist(store, [this](const SimFid &table) {
    SimInode inode;
    return fs_namespace_.Get(table, &inode);
  });
  file_store_.Persist(store);
  grix_.Persist(store);
  policies_.Persist(store);
  kv_files_.Persist(store);
  snapshots_.Persist(store);
  stream_groups_.Persist(store);
  // What the models found wrong with what they loaded.
  store_error_ = store->damage();
}

void Cluster::ResumeNodes() {
  if (!store_) return;
  store_->Each("SELECT node, server_id, port FROM nodes", [&](const SimStoreRow &row) {
    const int64_t index = row.Int(0);
    if (index >= 0 && index < static_cast<int64_t>(nodes_.size())) {
      nodes_[static_cast<size_t>(index)]->Resume(static_cast<uint16_t>(row.Int(2)),
                                                 static_cast<uint64_t>(row.Int(1)));
    }
  });
}

void Cluster::SaveNodes() {
  if (!store_) return;
  SimStore::Change stored(store_.get());
  for (size_t i = 0; i < nodes_.size(); ++i) {
    store_->Run("INSERT OR REPLACE INTO nodes VALUES(?, ?, ?)",
                {i, nodes_[i]->server_id(), nodes_[i]->port()});
  }
}

}  // namespace testcluster
}  // namespace tesk
