// Opening tables by path and by file id, their schema cache, and the
// parent directory of a table path.
#include "table/table_open.h"

#include <cerrno>
#include <memory>
#include <mutex>

#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/reply_policy.h"
#include "fs/inode/inode_table.h"
#include "fs/ops/namespace_client.h"
#include "platform/api_common_error_string.h"
#include "platform/clock.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "table/open_tables.h"
#include "table/put/table_puts.h"
#include "table/rpc/table_rpc.h"
#include "table/table_handle.h"

namespace tesk {

namespace {

constexpr int kStaleFid = kStale;
constexpr int kNotATable = kInvalid;
// The inode table has no inode to give (the file is open too often), as
// the file opens answer it.
constexpr int kNoInode = kFileTableFull;

// Re-reads the table's attributes when the server refused a plain request,
// so that the next try travels as the attributes now say.
class TableAttrRefresher : public AttrRefresher {
 public:
  TableAttrRefresher(NamespaceClient *ops, TableHandle *handle) : ops_(ops), handle_(handle) {}
  int RefreshAttributes(bool) override {
    FileAttr attr;
    const int err = ops_->Getattr(handle_->fid(), &attr, true);
    if (err == 0) handle_->SetWireSecure(attr.wireSecure);
    return err;
  }

 private:
  NamespaceClient *ops_;
  TableHandle *handle_;
};

// What the table layer keeps on a table inode; its cached table
// information counts in the client's table-cache budget.
class OpenTableState : public InodeTableState, public TableCacheBudget {
 public:
  OpenTableState(NamespaceClient *ops, Inode *inode, const PlainFid &fid)
      : client(ops->client()),
        inodes_(&ops->inodes()),
        inode_(inode),
        handle(fid, std::string_view()),
        refresher(ops, &handle) {
    handle.SetRefresher(&refresher);
    handle.info().SetBudget(this);
    handle.indexInfo.SetBudget(this);
    // Schema changes made through this client reach the open table at once.
    RegisterOpenTable(client, &handle);
  }
  ~OpenTableState() override { ForgetOpenTable(client, &handle); }
  int FlushPutBuffers() override {
    TablePuts *puts = handle.existingPuts();
    return puts == nullptr ? 0 : puts->FlushPutBuffers(client);
  }
  void ResetTable() override { handle.ResetTable(); }
  uint32_t ClearTableCacheInfo() override {
    return handle.indexInfo.Drop() + handle.info().ClearTabletMap();
  }
  // TableCacheBudget.
  bool AtMaximum() override { return inodes_->TableCacheCheckMax(inode_); }
  void Change(int64_t tabletMapBytes) override {
    inodes_->ChangeTableCacheBytes(inode_, tabletMapBytes, 0);
  }
  void ChangeIndexBytes(int64_t indexBytes) override {
    inodes_->ChangeTableCacheBytes(inode_, 0, indexBytes);
  }
  void Trim() override { inodes_->TrimTableCache(); }

  FennClient *client;

 private:
  InodeTable *inodes_;
  Inode *inode_;

 public:
  TableHandle handle;
  TableAttrRefresher refresher;
};

OpenTableState *StateOf(Inode *inode) {
  return inode == nullptr ? nullptr : dynamic_cast<OpenTableState *>(inode->tableState());
}

bool IsTable(const FileAttr &attr) {
  return attr.type == fs::FTKvstore &&
         (attr.subtype == fs::FSTKvTable || attr.subtype == fs::FSTKvIndexTable);
}

// The table of `fid`.
Inode *OpenAt(NamespaceClient *ops, const PlainFid &fid, FileAttr *given, int *err,
              bool forceRefresh) {
  const auto c = (unsigned long long)fid.cid, i = (unsigned long long)fid.cinum,
             u = (unsigned long long)fid.uniq;
  TESK_TRACE(Client, Debug, "-- Enter OpenTableWithFid -- %llu.%llu.%llu", c, i, u);
  FileAttr local;
  FileAttr *attr = given != nullptr ? given : &local;
  int result = 0;
  Inode *inode = nullptr;
  if (!attr->filled) result = ops->Getattr(fid, attr);
  if (result != kNoEntry && result != kStaleFid) {
    // Attributes that could not be read hold no table type either.
    result = IsTable(*attr) ? 0 : kNotATable;
  }
  if (result == 0) {
    attr->fid = fid;
    inode = ops->inodes().CreateOrUpdate(fid, attr, nullptr, true, false, true, nullptr, true);
    if (inode == nullptr) result = kNoInode;
  }
  if (inode != nullptr) {
    if (inode->GetFennClient() == nullptr) inode->SetFennClient(ops->client());
    if (attr->subtype == fs::FSTKvTable) {
      TESK_TRACE(Client, Debug, "OpenTableWithFid for primary table %llu.%llu.%llu", c, i, u);
    } else {
      TESK_TRACE(Client, Debug, "OpenTableWithFid for index table %llu.%llu.%llu", c, i, u);
    }
    if (StateOf(inode) == nullptr) {
      auto state = std::make_unique<OpenTableState>(ops, inode, fid);
      state->handle.SetFileType(attr->type, attr->subtype);
      state->handle.SetWireSecure(attr->wireSecure);
      inode->InstallTableState(std::move(state));
    } else if (attr->wireSecure) {
      // Attributes may lag behind a repair: wire security is only raised.
      TableOf(inode)->SetWireSecure(true);
    }
    result = UseCachedOrGetSchema(ops, inode, forceRefresh);
    if (result != 0) {
      TESK_TRACE(Client, Error,
                 "Failed to update schema information for table fid = %llu.%llu.%llu, error = "
                 "%lld",
                 c, i, u, (long long)result);
      CloseTable(ops, inode);
      inode = nullptr;
    }
  }
  TESK_TRACE(Client, Debug, "-- Exit OpenTableWithFid -- %llu.%llu.%llu err=%lld", c, i, u,
             (long long)result);
  *err = result;
  return inode;
}

}  // namespace

TableHandle *TableOf(Inode *inode) {
  OpenTableState *state = StateOf(inode);
  return state == nullptr ? nullptr : &state->handle;
}

void CloseTable(NamespaceClient *ops, Inode *inode) {
  if (inode != nullptr) ops->inodes().Release(inode);
}

bool RefreshTableInodeSchema(FennClient *client, const PlainFid &fid) {
  // An inode made here has no attributes, so it counts as no table inode:
  // its last release drops it rather than keep empty attributes cached.
  InodeTable *inodes = InodeTable::OfClient(client);
  Inode *inode = inodes == nullptr ? nullptr
                                   : inodes->CreateOrUpdate(fid, nullptr, nullptr, true, false,
                                                            false, nullptr, false);
  if (inode == nullptr) return false;
  if (TableHandle *table = TableOf(inode)) {
    (void)table->info().UpdateSchema(client);
  } else {
    // No table information is kept on the inode yet: the schema is read
    // for it all the same.
    TableHandle once(fid, std::string_view());
    (void)once.info().UpdateSchema(client);
  }
  (void)inode->FlushPutBuffers();
  inodes->Release(inode);
  return true;
}

int UseCachedOrGetSchema(NamespaceClient *ops, Inode *inode, bool forceRefresh) {
  OpenTableState *state = StateOf(inode);
  if (state == nullptr) return kNotATable;
  return state->handle.info().UseCachedOrGetSchema(ops->client(), forceRefresh);
}

Inode *OpenTable(NamespaceClient *ops, std::string_view path, int *err, std::string *trail) {
  const std::string text(path);
  TESK_TRACE(Client, Debug, "-- Enter OpenTable -- path %s, fennclient %p", text,
             static_cast<void *>(ops->client()));
  ops->client()->StartPeriodicFlusher();
  Inode *inode = nullptr;
  for (int attempt = 0;; ++attempt) {
    PlainFid fid;
    FileAttr attr;
    int result = ops->Lookupfid(path, &fid, &attr, true, nullptr, trail);
    if (result != 0) {
      TESK_TRACE(Client, Debug,
                 "OpenTable failed for path %s, LookupFid error %s(%lld) for fid %llu.%llu.%llu",
                 text, ApiCommonErrorString(result), (long long)result,
                 (unsigned long long)fid.cid, (unsigned long long)fid.cinum,
                 (unsigned long long)fid.uniq);
      *err = result;
      return nullptr;
    }
    inode = OpenAt(ops, fid, &attr, &result, false);
    if (inode != nullptr) break;
    if ((result == kNoEntry || result == kStaleFid) && attempt == 0) {
      // The table went away under its name; what the caches hold of the
      // path goes too, and the path is looked up afresh.
      ops->ForgetPath(path);
      continue;
    }
    TESK_TRACE(Client, Error,
               "OpenTable failed for path %s, OpenTableWithFid error %s(%lld) for fid "
               "%llu.%llu.%llu",
               text, ApiCommonErrorString(result), (long long)result,
               (unsigned long long)fid.cid, (unsigned long long)fid.cinum,
               (unsigned long long)fid.uniq);
    *err = result;
    return nullptr;
  }
  // The table is known by the path it was opened through last.
  TableOf(inode)->UsePath(text, [ops, text] { ops->ForgetPath(text); });
  TESK_TRACE(Client, Debug, "-- Exit OpenTable -- %s, allocated inode %p", text,
             static_cast<void *>(inode));
  *err = 0;
  return inode;
}

Inode *OpenTableWithFid(NamespaceClient *ops, const PlainFid &fid, FileAttr *attr, int *err,
                        bool forceRefresh) {
  return OpenAt(ops, fid, attr, err, forceRefresh);
}

int GetParentFid(NamespaceClient *ops, std::string_view path, PlainFid *parent, FileAttr *attr) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    TESK_TRACE(Client, Error, "GetParentFid: path %s names no directory", std::string(path));
    return EINVAL;
  }
  // The root holds the entries of "/name".
  const std::string parentPath = slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
  TESK_TRACE(Client, Debug, "-- GetParentFid  %s", parentPath);
  for (int attempt = 0;; ++attempt) {
    std::string trail;
    int err = ops->Lookupfid(parentPath, parent, attr, true, nullptr, &trail);
    if (err != 0) {
      TESK_TRACE(Client, Error,
                 "GetParentFid failed for path %s, LookupFid error %s(%lld) for fid "
                 "%llu.%llu.%llu",
                 std::string(path), ApiCommonErrorString(err), (long long)err,
                 (unsigned long long)parent->cid, (unsigned long long)parent->cinum,
                 (unsigned long long)parent->uniq);
      return err;
    }
    if (attr->filled) return 0;
    err = ops->Getattr(*parent, attr);
    if (err == 0) return 0;
    if ((err == kNoEntry || err == kStaleFid) && attempt == 0) {
      ops->caches().DeleteFidCache(parentPath);
      continue;
    }
    TESK_TRACE(Client, Error,
               "GetParentFid failed for path %s, Gettatr failed error %s(%lld)for fid "
               "%llu.%llu.%llu",
               std::string(path), ApiCommonErrorString(err), (long long)err,
               (unsigned long long)parent->cid, (unsigned long long)parent->cinum,
               (unsigned long long)parent->uniq);
    return err;
  }
}

}  // namespace tesk
