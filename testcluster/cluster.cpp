/*
 * Builds a simulated cluster inside one process: the constructor loads the shared models, connects
 * them through callbacks and gives each node programs that work on those same models. Start then
 * brings the nodes up, saves their ports, tells the location model its endpoints and writes the
 * client folder, in that order because the later steps need the ports. Callbacks and programs hold
 * plain pointers into the cluster, so it has to stay at one address for as long as its nodes
 * serve.
 */
#include "testcluster/cluster.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "security/cluster_options.h"
#include "security/security.h"
#include "testcluster/applied_status.h"
#include "testcluster/programs/bulk_data.h"
#include "testcluster/programs/delayed_reply.h"
#include "testcluster/programs/echo.h"
#include "testcluster/programs/file_server.h"
#include "testcluster/programs/grix.h"
#include "testcluster/programs/host_stats.h"
#include "testcluster/programs/kv_files_server.h"
#include "testcluster/programs/objstore.h"
#include "testcluster/programs/policy_server.h"
#include "testcluster/programs/stream_server.h"
#include "testcluster/programs/table_server.h"
#include "testcluster/programs/tier_file_server.h"
#include "testcluster/programs/tier_gateway.h"
#include "testcluster/programs/volume_admin_server.h"
#include "testcluster/sim_store.h"
#include "testcluster/table_names.h"

namespace tesk {
namespace testcluster {

namespace {

// The space each simulated node offers: 100 GiB.
constexpr int64_t kNodeCapacityMb = 102400;

}  // namespace

User ProcessUser() {
  User user;
  user.uid = getuid();
  user.gids.push_back(getgid());
  passwd entry;
  passwd *found = nullptr;
  char buffer[4096];
  // A user without an entry gives result 0 with `found` left null, so both are tested. The name
  // points into `buffer` and is copied into the user before that goes away.
  if (getpwuid_r(user.uid, &entry, buffer, sizeof buffer, &found) == 0 && found) {
    user.name = found->pw_name;
  } else {
    user.name = "uid" + std::to_string(user.uid);
  }
  return user;
}

// The store is opened and the models loaded before users are added and callbacks set. The nodes
// come after that, since their programs take pointers to the models.
Cluster::Cluster(ClusterOptions options) : options_(std::move(options)) {
  if (options_.users.empty()) options_.users.push_back(ProcessUser());
  OpenStore();
  PersistModels();
  for (const User &user : options_.users) model_.AddUser(user);
  // Attributes of a file the store holds tell its chunking, as a file
  // server's do, so that a client cuts writes where the store does.
  fs_namespace_.SetLayoutSource([this](const SimFid &fid, FsNamespace::DataLayout *out) {
    return file_store_.Layout(fid, &out->chunkSize, &out->dataInPrimaryFid);
  });
  // Every tablet of a stream table is a stream server's tablet, with or
  // without message rows.
  stream_feeds_.SetTabletSource(
      [this](uint32_t cid, uint32_t cinum, uint32_t uniq, SimFeedTablet *out) {
        // Stays false when no tablet has this id. For a table that is not a stream the keys are
        // filled in all the same, but the result is false and the remaining fields are left alone.
        bool found = false;
        tables_.WithTablet(SimFid{cid, cinum, uniq}, [&](SimTable &table, SimTablet &tablet) {
          found = table.stream;
          out->startKey = tablet.start;
          out->endKey = tablet.end;
        });
        if (found) {
          out->cid = cid;
          out->cinum = cinum;
          out->uniq = uniq;
          out->hasStats = false;
        }
        return found;
      });
  if (options_.files_from_creates) {
    fs_namespace_.SetFileHook([this](const SimFid &fid, const uint64_t *size) {
      // A null size reports a created file, any other a size that was set. A fid that already has
      // data keeps it, as only unknown ones are added.
      if (size == nullptr) {
        if (!file_store_.Has(fid)) file_store_.AddFile(fid, options_.file_chunk_size, false);
      } else {
        file_store_.Truncate(fid, *size);
      }
    });
  }
  fs_namespace_.SetVolumeSource([this](uint32_t cid, uint32_t *volumeId) {
    SimContainer container;
    if (!grix_.FindContainer(cid, &container)) return false;
    *volumeId = static_cast<uint32_t>(container.volid);
    return true;
  });
  NameTablesInNamespace(&tables_, &fs_namespace_);
  // The location server tells the space of the nodes and what the files use.
  grix_.SetDefaultSpace(int64_t{kNodeCapacityMb} * options_.node_count,
                        [this] { return fs_namespace_.FileBytes(); });
  for (int i = 0; i < options_.node_count; ++i) {
    NodeConfig config;
    config.name = "node" + std::to_string(i + 1);
    // With two addresses given, the third node (i = 2) is "node3" on 127.0.0.3.
    config.address = static_cast<size_t>(i) < options_.addresses.size()
                         ? options_.addresses[i]
                         : "127.0.0." + std::to_string(i + 1);
    config.cluster_name = options_.name;
    config.secure = options_.secure;
    auto node = std::make_unique<Node>(config, &switchboard_, &model_);
    node->AddProgram(std::make_unique<EchoProgram>());
    node->AddProgram(std::make_unique<DelayedReplyProgram>());
    node->AddProgram(std::make_unique<BulkDataProgram>());
    // The lambdas below copy these pointers, because the locals end with each turn of the loop
    // while the models they point to last as long as the cluster.
    ObjectStoreModel *store = &ObjectStoreOf(*this);
    FsNamespace *names = &fs_namespace_;
    GrixModel *grix = &grix_;
    KvFiles *kvFiles = &kv_files_;
    VolumeSnapshots *snapshots = &snapshots_;
    FileStore *files = &file_store_;
    auto fileServer = std::make_unique<FileServerProgram>(&fs_namespace_, &file_store_);
    const Model *model = &model_;
    fileServer->SetContainerInfoSource([model, grix](uint32_t cid, std::string *bytes) {
      return ContainerInfoBytes(*model, *grix, cid, bytes);
    });
    node->AddProgram(std::make_unique<ExtendedProgram>(
        std::move(fileServer),
        [store, names, grix, kvFiles, snapshots, files](uint16_t procedure,
                                                        const std::string &request,
                                                        Answer *answer) {
          // The handlers are tried in this order and the first to return true ends the search, so
          // a procedure that two of them accepted would go to the earlier one.
          return ServeBucketCreateFinish(store, names, procedure, request, answer) ||
                 ServeTierFileServer(files, names, procedure, request, answer) ||
                 ServeKvFiles(names, kvFiles, procedure, request, answer) ||
                 ServeVolumeAdmin(names, grix, snapshots, procedure, request, answer);
        }));
    node->AddProgram(std::make_unique<ExtendedProgram>(
        std::make_unique<HostStatsProgram>(),
        [store, names, grix](uint16_t procedure, const std::string &request, Answer *answer) {
          return ServeVolumeCommand(store, names, grix, procedure, request, answer);
        }));
    // The plain pointer stays valid when `node` is moved into nodes_ below, since only the
    // ownership moves. The port is read on each call, because an ephemeral one is known only once
    // the node has started.
    const Node *self = node.get();
    node->AddProgram(std::make_unique<StreamServerProgram>(
        &stream_feeds_, &tables_, &stream_groups_,
        [grix, self](uint32_t cid) {
          return grix->ServesContainer(cid, self->config().address, self->port());
        }));
    node->AddProgram(std::make_unique<TableServerProgram>(kTableProgramId, &tables_,
                                                          &stream_feeds_, &file_store_));
    node->AddProgram(
        std::make_unique<TableServerProgram>(kIndexProgramId, &tables_, &stream_feeds_));
    node->AddProgram(std::make_unique<TierGatewayProgram>(&file_store_, &fs_namespace_));
    // With grix_count 1 and three nodes, only node1 gets the programs in this block. They share
    // one model, and the index `i` tells the instances apart.
    if (i < options_.grix_count) {
      node->AddProgram(std::make_unique<ExtendedProgram>(
          std::make_unique<GrixProgram>(kGrixProgramId, i, &grix_, &model_, options_.name),
          [store](uint16_t procedure, const std::string &request, Answer *answer) {
            return ServeObjectStoreGrix(store, procedure, request, answer);
          }));
      node->AddProgram(std::make_unique<ObjStoreProgram>(store));
      node->AddProgram(std::make_unique<PolicyServerProgram>(&policies_));
      node->AddProgram(std::make_unique<GrixProgram>(kGrixS3ProgramId, i, &grix_, &model_,
                                                     options_.name));
    }
    // Null for a cluster kept in memory only.
    node->SetStore(store_.get());
    nodes_.push_back(std::move(node));
  }
  // Saved ports and server ids are matched to nodes by index, so nodes_ must be complete by now.
  ResumeNodes();
}

// The nodes are stopped first, so that none is serving while the queues and the object store they
// use are dropped.
Cluster::~Cluster() {
  Stop();
  ForgetAppliedStatus(&switchboard_);
  DropObjectStoreOf(*this);
}

// Returns at the first error without undoing earlier steps: nodes already started run on until
// Stop or the destructor.
int Cluster::Start() {
  if (!store_error_.empty()) return EINVAL;
  // The nodes' servers read their cluster's security from the option table
  // of this process, as a server reads its own configuration.
  char option[] = "secure=false";
  // The array is sized by the longer text, "secure=false" (13 bytes with its end), so
  // "secure=true" fits.
  if (options_.secure) strcpy(option, "secure=true");
  if (const int error = SetClusterOptionEntry(options_.name.c_str(), option)) return error;
  NoteClusterOptionsParsed();
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const uint16_t port = i < options_.ports.size() ? options_.ports[i] : 0;
    if (const int error = nodes_[i]->Start(port)) return error;
  }
  // Only after every node has started, when ephemeral ports have become real numbers that a later
  // run can take up again.
  SaveNodes();
  std::vector<SimGrixEndpoint> endpoints;
  // Bounded by both counts, so a grix_count above the number of nodes lists just the nodes there
  // are.
  for (int i = 0; i < options_.grix_count && i < static_cast<int>(nodes_.size()); ++i) {
    endpoints.push_back({nodes_[i]->config().address, nodes_[i]->port()});
  }
  grix_.SetGrixEndpoints(endpoints);
  // A file server answers while a running node serves its address and port.
  grix_.SetServerProbe([this](const SimFileServer &server) {
    for (const auto &node : nodes_) {
      if (node->running() && node->config().address == server.address &&
          node->port() == server.port) {
        return true;
      }
    }
    return false;
  });
  // Only the first Start picks a folder; a later one writes into the same place. With a store it
  // is "home" in the data folder, which is kept, otherwise a temporary folder removed with the
  // cluster.
  if (folder_.home().empty()) {
    const int error = store_ ? folder_.Use(store_->folder() + "/home") : folder_.Create();
    if (error) return error;
  }
  return WriteFolder();
}

void Cluster::Stop() {
  for (auto &node : nodes_) node->Stop();
}

ClusterLine Cluster::Line() const {
  ClusterLine line;
  line.name = options_.name;
  line.secure = options_.secure;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    // With grix_count 1 and three nodes the line holds one host; with 0 the test never applies and
    // it holds all three.
    if (options_.grix_count > 0 && static_cast<int>(i) >= options_.grix_count) break;
    line.hosts.push_back(nodes_[i]->Endpoint());
  }
  return line;
}

// Stops at the first failure and leaves the files written so far. The clusters file carries the
// nodes' ports, so this has to follow their start.
int Cluster::WriteFolder() {
  if (const int error = folder_.WriteClustersFile({Line()})) return error;
  if (const int error = folder_.WriteCoreSite()) return error;
  if (const int error = folder_.WriteDbClientConf()) return error;
  const uint64_t expiry =
      options_.ticket_expiry ? options_.ticket_expiry : fs::Security::MAX_EXPIRY_TIME;
  for (const User &user : options_.users) {
    fs::TicketAndKey ticket;
    // The ticket is minted by user name, which relies on the constructor having added these same
    // users to the model.
    if (const int error = model_.MintTicket(user.name, fs::ServerKey, expiry, &ticket)) {
      return error;
    }
    if (const int error = folder_.WriteTicketFile(user.name, {{options_.name, ticket}})) {
      return error;
    }
  }
  return 0;
}

}  // namespace testcluster
}  // namespace tesk
