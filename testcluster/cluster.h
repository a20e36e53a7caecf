// A simulated cluster: nodes on 127.0.0.1, 127.0.0.2, ... (each its own RPC
// server and port), one switchboard and one model shared by all, and the
// install folder a client is pointed at (clusters file, ticket files).
//
//   testcluster::ClusterOptions options;
//   options.name = "c1";
//   options.node_count = 2;
//   testcluster::Cluster cluster(options);
//   ASSERT_EQ(cluster.Start(), 0);
//   cluster.switchboard().Script(kEchoProgramId, kEchoProc, {Outcome::Of(Fault::kNoAnswer)});
//   ... point the client at cluster.folder().home() (TESK_HOME) and, on a
//   secure cluster, at cluster.folder().TicketFilePath(user) ...
//   EXPECT_EQ(cluster.switchboard().Count(kEchoProgramId, kEchoProc), 1u);
//
// In-process nodes share the process's RPC layer, whose switch for the
// frame layout of accepted connections every RPC start-up rewrites (from
// its cluster name; none for a client's start-up). So on a secure cluster
// start the library (its first client open) before Start(), or the nodes
// read the client's secure frames in the plain layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testcluster/cluster_folder.h"
#include "testcluster/file_store.h"
#include "testcluster/fs_namespace.h"
#include "testcluster/grix_model.h"
#include "testcluster/kv_files.h"
#include "testcluster/model.h"
#include "testcluster/node.h"
#include "testcluster/policy_model.h"
#include "testcluster/stream_feeds.h"
#include "testcluster/stream_groups.h"
#include "testcluster/switchboard.h"
#include "testcluster/table_model.h"
#include "testcluster/volume_snapshots.h"

namespace tesk {
namespace testcluster {

struct ClusterOptions {
  std::string name = "sim.cluster";
  int node_count = 1;
  bool secure = false;
  // Users with a ticket file each; empty: the user running the process.
  std::vector<User> users;
  // Expiry of the minted tickets, seconds since the epoch (0: never).
  uint64_t ticket_expiry = 0;
  // Ports of the nodes in order (missing or 0: ephemeral).
  std::vector<uint16_t> ports;
  // Loopback addresses of the nodes in order (missing: 127.0.0.1,
  // 127.0.0.2, ...). Services on fixed ports (cluster commands, single
  // sign-on) need an address of the test process's own.
  std::vector<std::string> addresses;
  // The first `grix_count` nodes serve the location server and alone
  // appear in the clusters file (0: no location server, every node listed).
  int grix_count = 0;
  // Regular files created through the file server get their data in the
  // file store, and sizes set through the namespace cut or extend it. They
  // are cut in chunks of `file_chunk_size` (0: all data in the primary
  // fid), which their attributes tell the client.
  bool files_from_creates = false;
  uint64_t file_chunk_size = 0;
  // A folder that keeps the cluster's state (made when missing; empty:
  // memory only). A cluster made on a folder that holds one continues it:
  // the same namespace, data, volumes, containers, keys and counters, its
  // nodes on the ports and with the server ids they had unless `ports`
  // says otherwise, its client folder in "home" below it. Every change a
  // node serves is kept there before it is answered. The options above
  // must be those the folder's cluster was first made with.
  std::string data_dir;
};

class Cluster {
 public:
  explicit Cluster(ClusterOptions options = ClusterOptions());
  ~Cluster();
  Cluster(const Cluster &) = delete;
  Cluster &operator=(const Cluster &) = delete;

  // Starts every node with the transport test programs and writes the
  // install folder. 0 or an error number (`store_error()` tells why a
  // data folder could not be used).
  int Start();
  void Stop();

  const ClusterOptions &options() const { return options_; }
  size_t size() const { return nodes_.size(); }
  Node &node(size_t index) { return *nodes_[index]; }
  const Node &node(size_t index) const { return *nodes_[index]; }
  Switchboard &switchboard() { return switchboard_; }
  Model &model() { return model_; }
  // The namespace the nodes' file servers (program 28) serve.
  FsNamespace &fs_namespace() { return fs_namespace_; }
  // The file data the nodes' file servers serve.
  FileStore &file_store() { return file_store_; }
  GrixModel &grix() { return grix_; }
  // The security policies the location-server nodes' policy servers
  // (program 5001) serve.
  PolicyModel &policies() { return policies_; }
  // The pairs of the key-value store files the file servers serve.
  KvFiles &kv_files() { return kv_files_; }
  // The volume snapshots the file servers made.
  VolumeSnapshots &snapshots() { return snapshots_; }
  // The feeds the nodes' stream servers (program 37) serve.
  StreamFeeds &stream_feeds() { return stream_feeds_; }
  // Their consumer groups.
  StreamGroups &stream_groups() { return stream_groups_; }
  // The tables the nodes' table servers (programs 35 and 39) serve.
  TableModel &tables() { return tables_; }
  ClusterFolder &folder() { return folder_; }
  // The store of `data_dir` (null: memory only, or it could not be used).
  SimStore *store() { return store_error_.empty() ? store_.get() : nullptr; }
  const std::string &store_error() const { return store_error_; }

  // The clusters-file line of this cluster (its nodes as Grix hosts).
  ClusterLine Line() const;
  // Rewrites the clusters file, writes core-site.xml when missing, and
  // mints and writes the ticket files.
  int WriteFolder();

 private:
  // Opens the store of `data_dir` and checks it holds this cluster
  // (cluster_store.cpp); the models then load from it.
  void OpenStore();
  void PersistModels();
  // Keeps the nodes' ports and server ids, and takes them up again.
  void ResumeNodes();
  void SaveNodes();

  ClusterOptions options_;
  std::unique_ptr<SimStore> store_;  // outlives the models that write to it
  std::string store_error_;
  Switchboard switchboard_;
  Model model_;
  FsNamespace fs_namespace_;
  FileStore file_store_;
  GrixModel grix_;
  PolicyModel policies_;
  KvFiles kv_files_;
  VolumeSnapshots snapshots_;
  StreamFeeds stream_feeds_;
  StreamGroups stream_groups_;
  TableModel tables_;
  ClusterFolder folder_;
  std::vector<std::unique_ptr<Node>> nodes_;
};

// The user running this process (name from the password database, else
// "uid<N>"), with its primary group.
User ProcessUser();

}  // namespace testcluster
}  // namespace tesk
