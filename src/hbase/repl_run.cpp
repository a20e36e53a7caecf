// The replication request on a worker of the client pool: the tables it
// names are resolved (and opened where the call needs them, as the
// connection's user), checked, the request is built and sent with one
// replica or upstream call, and the outcome reaches the callback.
#include "fs/inode/inode.h"
#include "hbase/admin_handles.h"
#include "hbase/connection.h"
#include "hbase/repl_handle.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_paths.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/admin/api_common_admin.h"
#include "table/c/c_user_info.h"
#include "table/replication/replica_admin_rpc.h"
#include "table/replication/replication_rpc.h"
#include "table/rpc/table_rpc.h"
#include "table/table_layer.h"

namespace tesk {

namespace {

// Carries out one replication call whose parameters lie in the handle: Run checks the connection,
// Perform does the work and Complete reports to the program. Perform builds a ReplRequest, which
// turns the handle's table texts into ReplTables and its columns and options into protobuf
// messages, and a switch on opKind then sends the call. Replica kinds go to the source's cluster,
// upstream kinds to the replica's. The request object is local to Perform, so the tables are
// closed and their clients given back before the callback runs.
constexpr int32_t kDirectCopyEnabled = 3;
constexpr char kGlobalPrefix[] = "/tesk/";
constexpr size_t kGlobalPrefixLength = sizeof(kGlobalPrefix) - 1;
constexpr char kReplicaKind[] = "TeskDB";

// A table of the request: its cluster and path, and once opened the
// client of its cluster and the table; both given back at the end.
struct ReplTable {
  std::string cluster, path;
  HdfsClient *client = nullptr;
  Inode *inode = nullptr;

  ReplTable() = default;
  ReplTable(const ReplTable &) = delete;
  ReplTable &operator=(const ReplTable &) = delete;
  ~ReplTable() {
    // The table goes first, as closing it goes through the client's operations.
    if (inode != nullptr) CloseTable(&client->Ops(), inode);
    if (client != nullptr) ReleaseClient(client);
  }
  FennClient *fenn() const { return client->client; }
  const PlainFid &fid() const { return inode->primaryFid(); }
  TableHandle *table() const { return TableOf(inode); }
  bool SameAs(const ReplTable &other) const {
    return cluster == other.cluster && path == other.path;
  }
};

struct TableRole {
  int32_t invalid;
  const char *invalidText;
  const char *cannotOpenText;
};
constexpr TableRole kSource{kReplSourceInvalid, "source table not valid",
                            "source table cannot open"};
constexpr TableRole kReplica{kReplReplicaInvalid, "replica table not valid",
                             "replica table cannot open"};
constexpr TableRole kNewReplica{kReplNewReplicaInvalid, "new replica not valid",
                                "new replica cannot open"};

// Splits `text` into `table`; with `open` also reaches its cluster, makes
// the connection's user the thread's user there, and opens the table.
int32_t Resolve(const char *text, bool open, const TableRole &role, ApiCommonUserInfo *user,
                ReplTable *table) {
  if (SplitTablePath(text, &table->cluster, &table->path) != 0) {
    TESK_TRACE(LibHdfsApi, Error, "%s", role.invalidText);
    return role.invalid;
  }
  if (!open) return 0;
  int err = 0;
  // From here on `table` holds what has been obtained, and its destructor gives the client back,
  // so the early returns below do not release it.
  table->client = GetClientForTables(table->cluster.c_str(), &err, 1, 0);
  if (table->client == nullptr) {
    TESK_TRACE(LibHdfsApi, Error, "%s", role.cannotOpenText);
    return role.invalid;
  }
  // Set before the open, so that the table is opened as the connection's user. A failure here is
  // returned as it came, not as the role's code.
  err = ApiCommonSetThreadUser(table->fenn(), user);
  if (err != 0) {
    TESK_TRACE(LibHdfsApi, Error, "Error setting the thread user: %s(%d)",
               ApiCommonErrorString(err), err);
    return err;
  }
  std::string trail;
  table->inode = ApiCommonOpenTable(&table->client->Ops(), table->path.c_str(), &trail, &err);
  if (table->inode == nullptr || err != 0) {
    // An inode that came with an error is closed and cleared here, or the destructor would close
    // it again. The open's own error gives way to the role's code.
    if (table->inode != nullptr) CloseTable(&table->client->Ops(), table->inode);
    table->inode = nullptr;
    TESK_TRACE(LibHdfsApi, Error, "%s", role.cannotOpenText);
    return role.invalid;
  }
  return 0;
}

int32_t SameTable() {
  TESK_TRACE(LibHdfsApi, Error, "Error source and replica are the same table");
  return kReplSameTable;
}

int32_t NoSuchColumn() {
  TESK_TRACE(LibHdfsApi, Error, "Error specified column family not in the source table");
  return kReplNoSuchColumn;
}

}  // namespace

// In "/tesk/c1/t/a" the cluster starts at 6, after the prefix, and the next slash is at 8, which
// leaves the path "/t/a"; extra slashes before the cluster are skipped. "/tesk/c1" has no slash
// after its cluster and gives -1. A text without the prefix is taken whole as the path. `table`
// must not be null, and on -1 the outputs may already have been written.
int SplitTablePath(const char *table, std::string *cluster, std::string *path) {
  const std::string text = table;
  if (!GetClusterNameFromPath(text, cluster)) return -1;
  if (text.compare(0, kGlobalPrefixLength, kGlobalPrefix) != 0) {
    *path = text;
  } else {
    const size_t start = text.find_first_not_of('/', kGlobalPrefixLength);
    const size_t slash = start == std::string::npos ? std::string::npos : text.find('/', start);
    if (slash == std::string::npos) return -1;  // a cluster without a path
    *path = text.substr(slash);
  }
  return cluster->size() > kReplMaxText || path->size() > kReplMaxText ? -1 : 0;
}

namespace {

// The parts of a request that every kind shares, over one handle.
class ReplRequest {
 public:
  explicit ReplRequest(TeskDBReplHandle *handle)
      : h_(handle), user_(handle->admin->connection->userInfo) {}

  int32_t Source(bool open) { return Resolve(h_->srcTable.text, open, kSource, user_, &src_); }
  int32_t Replica(bool open) {
    return Resolve(h_->replicaTable.text, open, kReplica, user_, &rep_);
  }
  const ReplTable &src() const { return src_; }
  const ReplTable &rep() const { return rep_; }

  // The selected families as ids of the source table; a family the source
  // lacks is refused with `refuseUnknown`, else sent as id 0.
  int32_t Columns(bool refuseUnknown, fs::TableReplicaDesc *desc) {
    if (h_->allColumns || h_->columns.empty()) return 0;
    // Needs the source opened first. A selection of cf1 without qualifiers and cf2 with a and b
    // gives two entries: the first carries its family id alone, which stands for the whole family,
    // the second its id and two qualifiers.
    for (const auto &[family, qualifiers] : h_->columns) {
      int32_t id = 0;
      if (ApiCommonGetColumnFamilyId(src_.fenn(), src_.table(), family.c_str(), &id) != 0) {
        if (refuseUnknown) return NoSuchColumn();
        // Both callers that pass false also run FamiliesOf, which refuses a family missing from
        // the source's schema before the request is sent.
        id = 0;
      }
      fs::Qualifier *entry = desc->add_columns();
      entry->set_familyid(id);
      for (const std::string &qualifier : qualifiers) entry->add_qualifiers(qualifier);
    }
    return 0;
  }

  // An option the program has not set stays absent from the message, so paused set to false and
  // paused never set make different requests.
  void Options(fs::TableReplicaDesc *desc) const {
    if (h_->compressionSet) {
      // A value with no case of its own, such as 1, leaves the field out, just as when
      // compressionSet is false.
      switch (h_->compression) {
        case 0: desc->set_compression(fs::FCT_OFF); break;
        case 2: desc->set_compression(fs::FCT_LZF); break;
        case 3: desc->set_compression(fs::FCT_LZ4); break;
        case 4: desc->set_compression(fs::FCT_ZLIB); break;
        default: break;  // no compression is sent
      }
    }
    if (h_->encryption.set) desc->set_encryption(h_->encryption.value);
    if (h_->paused.set) desc->set_paused(h_->paused.value);
    if (h_->throttle.set) desc->set_throttle(h_->throttle.value);
    if (h_->synchronous.set) desc->set_synchronous(h_->synchronous.value);
  }

  // Every selected family is a family of the source's schema.
  bool FamiliesOf(const fs::GetTableSchemaResponse &schema) const {
    // With no family selected the loop does not run and the answer is true, whatever the schema
    // holds.
    for (const auto &entry : h_->columns) {
      bool found = false;
      for (const fs::ColumnFamilyAttr &family : schema.cfattrs()) {
        found = found || family.schfamily().name() == entry.first;
      }
      if (!found) return false;
    }
    return true;
  }

  // The replica's place as the add and auto-setup requests name it.
  void Place(fs::TableReplicaDesc *desc) const {
    desc->set_replicatypename(kReplicaKind);
    desc->set_clustername(rep_.cluster);
    desc->set_tablepath(rep_.path);
  }

  void RefreshSource(int32_t err, uint64_t version) const {
    if (err == 0) RefreshSchemaOnAllTablets(src_.fenn(), src_.table(), version);
  }

  // Points an edit at another table, which has to open or its role's code ends the request.
  // `added` is closed on return; by then the message has its own copies of the uuid, cluster and
  // path.
  int32_t EditNewReplica(fs::TableReplicaDesc *desc) {
    ReplTable added;
    int32_t err = Resolve(h_->newReplica.text, true, kNewReplica, user_, &added);
    if (err != 0) return err;
    fs::GetTableSchemaResponse schema;
    if (GetTableAttr(added.fenn(), added.fid(), 0, false, &schema) == 0) {
      desc->set_uuid(schema.uuid());
      desc->set_clustername(added.cluster);
      desc->set_tablepath(added.path);
    }
    return 0;
  }

 private:
  TeskDBReplHandle *h_;
  ApiCommonUserInfo *user_;
  ReplTable src_, rep_;
};

// Turns one server status into replication's own code and passes the rest through, 0 included:
// kExists from adding a replica becomes kReplReplicaExists (-10026), while another error reaches
// the program unchanged.
int32_t Mapped(int32_t err, int32_t serverStatus, int32_t mapped) {
  return err == serverStatus ? mapped : err;
}

}  // namespace

int32_t TeskDBReplHandle::Perform(bool *listed) {
  ReplRequest request(this);
  // A table that is not opened keeps a null client and inode, so the branches below may use
  // fenn(), fid() and table() just on a side opened here. Removing, pausing, resuming or editing a
  // replica opens the source and takes the replica by its text, so the listed replica itself need
  // not open.
  const bool sourceOpened = opKind != kRemoveUpstream && opKind != kListUpstream;
  const bool replicaOpened = opKind == kAddReplica || opKind == kAddUpstream ||
                             opKind == kRemoveUpstream || opKind == kListUpstream;
  int32_t err = 0;
  if (opKind != kListUpstream && (err = request.Source(sourceOpened)) != 0) return err;
  if (opKind != kListReplica && (err = request.Replica(replicaOpened)) != 0) return err;
  // Compares the split texts, so it works for a table that was not opened. The list kinds are left
  // out because they resolve one table and the other stays empty.
  if (opKind != kListReplica && opKind != kListUpstream && request.src().SameAs(request.rep())) {
    return SameTable();
  }
  const ReplTable &src = request.src(), &rep = request.rep();
  uint64_t version = 0;
  fs::TableReplicaDesc desc;
  switch (opKind) {
    case kAddReplica: {
      if ((err = request.Columns(false, &desc)) != 0) return err;
      request.Place(&desc);
      fs::GetTableSchemaResponse replicaSchema, sourceSchema;
      if (GetTableAttr(rep.fenn(), rep.fid(), 0, false, &replicaSchema) == 0) {
        desc.set_uuid(replicaSchema.uuid());
      }
      GetTableAttr(src.fenn(), src.fid(), 0, false, &sourceSchema);
      if (sourceSchema.attr().bulkload()) {
        TESK_TRACE(LibHdfsApi, Error, "Error source table bulkload flag is true");
        return kReplBulkLoadSource;
      }
      if (!request.FamiliesOf(sourceSchema)) return NoSuchColumn();
      request.Options(&desc);
      err = AddTableReplica(src.fenn(), src.fid(), desc, nullptr, &version, nullptr, nullptr,
                            nullptr);
      request.RefreshSource(err, version);
      return Mapped(err, kExists, kReplReplicaExists);
    }
    case kAddUpstream: {
      fs::TableUpstreamDesc upstreamDesc;
      upstreamDesc.set_clustername(src.cluster);
      upstreamDesc.set_tablepath(src.path);
      fs::GetTableSchemaResponse sourceSchema;
      if (GetTableAttr(src.fenn(), src.fid(), 0, false, &sourceSchema) == 0) {
        upstreamDesc.set_uuid(sourceSchema.uuid());
      }
      // The add itself has the replica's tablets refresh their schema.
      err = AddTableUpstream(rep.fenn(), rep.fid(), upstreamDesc, &version);
      return Mapped(err, kExists, kReplUpstreamExists);
    }
    case kRemoveReplica:
      desc.set_clustername(rep.cluster);
      desc.set_tablepath(rep.path);
      return Mapped(RemoveTableReplica(src.fenn(), src.fid(), desc), kNoEntry, kReplNoSuchReplica);
    case kRemoveUpstream: {
      fs::TableUpstreamDesc upstreamDesc;
      // The source is named but not opened, so an upstream can be removed even when its table no
      // longer opens.
      upstreamDesc.set_clustername(src.cluster);
      upstreamDesc.set_tablepath(src.path);
      return Mapped(RemoveTableUpstream(rep.fenn(), rep.fid(), upstreamDesc), kNoEntry,
                    kReplNoSuchUpstream);
    }
    case kPauseReplica:
    case kResumeReplica:
      desc.set_paused(opKind == kPauseReplica);
      err = EditTableReplica(src.fenn(), src.fid(), rep.cluster.c_str(), rep.path.c_str(), false,
                             desc, &version);
      request.RefreshSource(err, version);
      return err;
    case kEditReplica:
      if ((err = request.Columns(true, &desc)) != 0) return err;
      request.Options(&desc);
      if (newReplica.set && (err = request.EditNewReplica(&desc)) != 0) return err;
      // Columns adds nothing both for all columns and for no selection; the allColumns argument is
      // what tells the two apart.
      err = EditTableReplica(src.fenn(), src.fid(), rep.cluster.c_str(), rep.path.c_str(),
                             allColumns, desc, &version);
      request.RefreshSource(err, version);
      return err;
    case kListReplica: {
      // `listed` is set before the list call, so the callback gets the list even if that call
      // fails; it gets null when the table could not be resolved.
      list.listKind = 0;
      list.cluster = src.cluster;
      list.path = src.path;
      *listed = true;
      ReplicaListOptions options;
      options.wantStats = true;
      options.refreshNow = refreshNow.value;
      return ListTableReplicas(src.fenn(), src.fid(), src.table(), options, &list.replicas);
    }
    case kListUpstream:
      list.listKind = 1;
      *listed = true;
      return ListTableUpstreams(rep.fenn(), rep.fid(), &list.upstreams);
    case kAutoSetup: {
      fs::GetTableSchemaResponse sourceSchema;
      GetTableAttr(src.fenn(), src.fid(), 0, false, &sourceSchema);
      if (!request.FamiliesOf(sourceSchema)) return NoSuchColumn();
      if ((err = request.Columns(false, &desc)) != 0) return err;
      request.Place(&desc);
      request.Options(&desc);
      desc.set_replicastate(fs::REPLICA_STATE_WAIT_TILL_BULKLOAD);
      fs::TableReplAutoSetupInfo setup;
      setup.set_multimaster(multiMaster.value);
      setup.set_useexistingreplica(useExistingReplica.value);
      // Starts at a value other than kDirectCopyEnabled (3), so a call that ends without writing
      // it counts as unfinished. With err 0 and a status of 2 the source is still refreshed, but
      // the program gets kReplSetupIncomplete (-10035); with a status of 3 it gets err.
      int setupStatus = 1;
      err = AddTableReplicaWithSetup(src.fenn(), src.fid(), desc, &setup, &version, &setupStatus);
      request.RefreshSource(err, version);
      // Anything short of a finished set-up, a failed request too.
      return setupStatus == kDirectCopyEnabled ? err : kReplSetupIncomplete;
    }
    default: return kInvalid;
  }
}

void TeskDBReplHandle::Run() {
  bool listed = false;
  // A dead connection skips the work but not the callback, so the program still gets an answer and
  // Complete still cleans up.
  const int32_t err = admin->ConnectionAlive() ? Perform(&listed) : kInvalid;
  Complete(err, listed);
}

void TeskDBReplHandle::Complete(int32_t err, bool listed) {
  // Comes before the callback, because the descriptor kinds hand the handle back there and it must
  // not be written to afterwards.
  busy = false;
  // Kept in a local because `this` may be gone by the last line, deleted either below or by the
  // program in its callback.
  TeskDBAdminHandle *owner = admin;
  const hb_admin_t a = reinterpret_cast<hb_admin_t>(owner);
  FlushCallerTrace();
  switch (opKind) {
    case kAddReplica:
    case kEditReplica:
    case kAutoSetup:
      // The descriptor is the program's: it may be gone once this returns.
      descCallback(err, a, AsC(this), userData);
      break;
    case kListReplica:
      // The list is a member of the handle, which is deleted right after, so the program can read
      // it during the callback only.
      listReplicaCallback(err, a, srcTable.text,
                          listed ? reinterpret_cast<hb_repl_list_t>(&list) : nullptr,
                          refreshNow.value, userData);
      delete this;
      break;
    case kListUpstream:
      listUpstreamCallback(err, a, replicaTable.text,
                           listed ? reinterpret_cast<hb_repl_list_t>(&list) : nullptr, userData);
      delete this;
      break;
    default:
      tablesCallback(err, a, srcTable.text, replicaTable.text, userData);
      delete this;
      break;
  }
  owner->ReplOpDone();
}

}  // namespace tesk
