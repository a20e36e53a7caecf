// The tables the simulated table server keeps: per table its tablets (key
// ranges with file ids, optional time ranges and partition split keys),
// its rows (per row key the stored bytes of each family: cells, see
// table_cells.h, or documents) and a versioned schema. Tests
// split and move tablets under a running client and switch on the reply
// quirks that a misbehaving server shows. On a data folder the tables are
// kept in the store (table_model_persist.cpp): each call that changed a
// table writes it through before it returns. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testcluster/fs_namespace.h"
#include "testcluster/sim_store.h"
#include "testcluster/table_cells.h"
#include "testcluster/table_schema_model.h"
#include "testcluster/table_replication.h"

namespace tesk {
namespace testcluster {

struct SimTablet {
  SimFid fid;
  std::string start;  // empty: the lowest key
  std::string end;    // empty: beyond the highest key
  std::vector<std::string> splits;
  bool hasTimeRange = false;
  int64_t minStamp = 0;
  int64_t maxStamp = 0;
  uint32_t sourceCid = 0;  // non-zero: a snapshot container taken from this one
  bool Holds(const std::string &key) const;
};

struct SimTable {
  SimFid fid;
  SimFid parent;
  std::string name;  // empty until linked
  uint32_t mode = 0, uid = 0, gid = 0;
  uint64_t schemaVersion = 1;
  bool secure = false;  // row data travels encrypted both ways
  // Table attributes the schema calls report.
  bool json = false;
  bool stream = false;
  fs::TolvanTableAttr streamAttr;  // reported with a stream table's attributes
  fs::TableAces aces;              // the table's access-control expressions
  bool familyCompression = false;
  // Family bytes of a put that do not read as cells are kept as sent (and
  // served whole) instead of refused with 22: for tests of the transport
  // that send bytes of their own.
  bool keepsUnreadFamilies = false;
  // Raised by every change of the tablets (split, move, merge, add).
  uint64_t tabletMapVersion = 1;
  // Raised by every put that wrote rows; put replies carry it.
  uint64_t updateTime = 0;
  // Per stream feed (a key's bytes up to its first ':', when that is not
  // the first byte), the keys of the rows written, in the order they were.
  std::map<std::string, std::vector<std::string>> feedLog;
  // The uid of the credentials of the put that last wrote each row.
  std::map<std::string, uint32_t> writerOf;
  std::vector<SimTablet> tablets;  // in key order
  std::map<std::string, SimRow> rows;
  std::map<SimFid, uint64_t> refreshedTo;  // tablet -> schema version
  SimTableSchema schema;  // families, replicas and upstreams
  // The rows SetRow changed since the model last kept them.
  std::set<std::string> changedRows;

  // Keeps `row` as the stored row of `key` (a row left without families
  // goes), to be kept in the store when the call ends. Rows changed
  // otherwise (tests that set `rows` by hand) are the memory's alone.
  void SetRow(const std::string &key, SimRow row);
  // The same for family `family` of the row of `key`.
  void SetFamily(const std::string &key, int32_t family, std::string bytes);
  // Whether the families hold cells (not documents of a JSON or stream
  // table).
  bool HoldsCells() const { return !json && !stream; }
  // The cell operations on this table's rows at the server's time now.
  TableCells Cells() const;
  // Announced to the namespace: the table is gone once its inode is.
  bool inNamespace = false;
};

// Reply quirks, each taken by the next reply it fits.
enum class TableQuirk {
  kShortBulk,         // reply data one byte shorter than the message lists
  kExtraResponses,    // a multi-tablet get lists one response more than asked
  kMovedRow,          // the second row of a get or put has status 19
  kPlainReply,        // a secure table's reply data comes unencrypted
  kBadCipher,         // a secure table's reply data does not decrypt
  kMapVersionBump,    // after a tablet lookup's reply the tablet-map version moves on
  kStaleRow,          // an append, increment or check-and-put answers 116 (stale)
  kStuckScan,         // a scan answers no rows and its own start key as the next key
};

class TableModel {
 public:
  // A table under `parent` whose tablets live in container `cid`; one
  // tablet per range between `splits` (which must be ascending).
  SimFid CreateTable(const SimFid &parent, const std::string &name, uint32_t cid,
                     const std::vector<std::string> &splits = {});
  // Appends a tablet [start, end) to a table made without its name; the
  // new tablet's fid.
  bool AddTablet(const SimFid &table, const std::string &start, const std::string &end,
                 uint32_t cid, SimFid *tablet);
  // Splits the tablet holding `key` at `key`: both halves get new fids.
  bool Split(const SimFid &table, const std::string &key);
  // Moves the tablet holding `key` to container `cid` (a new fid).
  bool Move(const SimFid &table, const std::string &key, uint32_t cid);
  // Merges tablet `tablet` with the next one (a new fid): 0, 116 when the
  // tablet is gone, 22 when it is the last.
  int Merge(const SimFid &table, const SimFid &tablet);
  void SetSecure(const SimFid &table, bool secure);
  void SetPartitionSplits(const SimFid &table, const std::string &key,
                          const std::vector<std::string> &splits);
  void SetSourceCid(const SimFid &table, const std::string &key, uint32_t sourceCid);

  // Runs `fn` with the table (under the lock); false when unknown or
  // deleted (its tablets then answer stale, as a real server's do). What
  // `fn` changed is kept when it returns.
  template <typename Fn>
  bool WithTable(const SimFid &table, Fn fn) {
    SimStore::Change stored(store_);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tables_.find(table);
    if (it == tables_.end() || Deleted(it->second)) return false;
    fn(it->second);
    KeepLocked(&it->second);
    return true;
  }
  // The table that holds tablet `tablet`, under the lock; null when gone.
  template <typename Fn>
  bool WithTablet(const SimFid &tablet, Fn fn) {
    SimStore::Change stored(store_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[fid, table] : tables_) {
      if (Deleted(table)) continue;
      for (SimTablet &t : table.tablets) {
        if (t.fid == tablet) {
          fn(table, t);
          KeepLocked(&table);
          return true;
        }
      }
    }
    return false;
  }
  std::optional<SimTable> Table(const SimFid &table);
  // Whether `table` was made and then deleted (its ids answer stale).
  bool WasDeleted(const SimFid &table);
  size_t RowCount(const SimFid &table);
  // What the row of `key` serves now: its live cells, every version (the
  // served documents of a document table); empty when there is no row.
  SimCells LiveCells(const SimFid &table, const std::string &key);

  ReplicationModel &replication() { return replication_; }

  void AddQuirk(TableQuirk quirk);
  bool TakeQuirk(TableQuirk quirk);

  // Scripts the row statuses of the next put requests, one list a request:
  // its reply lists exactly these statuses (rows beyond them are neither
  // answered nor written); a row is written only where its status is 0
  // and its tablet holds it.
  void ScriptPutStatuses(const std::vector<std::vector<int32_t>> &lists);
  // The next scripted list, when there is one.
  bool TakePutStatuses(std::vector<int32_t> *statuses);

  // Scripted answers of gets and update-and-gets (table_model_scripts.cpp).
  // The next gets of `key` (plain or multi-tablet), one a status: each
  // answers its row with that status and no data (0: served as usual).
  void ScriptGetStatuses(const std::string &key, const std::vector<int32_t> &statuses);
  // The scripted status of this get of `key`; 0 when none is left.
  int32_t TakeGetStatus(const std::string &key);
  // The next update-and-get requests, one answer a request: the reply
  // status and, when the status is 0, one {condition code, row status}
  // a row; nothing is written.
  struct UpdateAnswer {
    int32_t status = 0;
    std::vector<std::pair<int32_t, int32_t>> rows;
  };
  void ScriptUpdateAnswers(const std::vector<UpdateAnswer> &answers);
  bool TakeUpdateAnswer(UpdateAnswer *answer);
  // Another writer: runs once, with the table and the row key, just before
  // the next conditional write of an update-and-get judges its condition
  // (under the table's lock: it changes `table.rows` directly).
  using RacingWriter = std::function<void(SimTable &table, const std::string &key)>;
  void ScriptRacingWriter(RacingWriter writer);
  RacingWriter TakeRacingWriter();

  // Told of each table the table server created (after its attributes
  // are set), with the caller of the request: 0, or the status the
  // creation is refused with (table_names.cpp names tables in the file
  // system this way). Set before the servers start.
  using CreateHook = std::function<int(const SimTable &table, const SimCaller &caller)>;
  void SetCreateHook(CreateHook hook) { createHook_ = std::move(hook); }
  int Announce(const SimFid &table, const SimCaller &caller);
  // Whether an announced table's inode is still in the namespace (called
  // under the lock; set before the servers start).
  using PresenceCheck = std::function<bool(const SimFid &table)>;
  void SetPresenceCheck(PresenceCheck check) { presence_ = std::move(check); }

  // Keeps the tables in `store` and loads those it holds (before the
  // servers start). A table whose inode `names` no longer holds was
  // deleted: it goes, with its rows.
  void Persist(SimStore *store, const FsNamespace &names);
  SimStore *store() const { return store_; }

 private:
  // What the store keeps of a table besides its rows, as last written.
  struct Kept {
    std::vector<std::vector<SimStoredRecord>> records;  // of each store table
    uint64_t updateTime = 0;
  };

  SimFid NextFid(uint32_t cid);
  bool Deleted(const SimTable &table) const {
    return table.inNamespace && presence_ && !presence_(table.fid);
  }
  void SaveNextInodeLocked();
  // Writes what changed of `table` since it was last kept: its
  // description (attributes, schema, tablets) when it differs, the rows
  // SetRow changed (table_model_persist.cpp).
  void KeepLocked(SimTable *table);

  std::mutex mutex_;
  std::map<SimFid, SimTable> tables_;
  std::mutex quirkMutex_;  // apart: quirks are taken while a table is held
  std::map<int, int> quirks_;
  std::vector<std::vector<int32_t>> putStatuses_;  // front first
  std::map<std::string, std::vector<int32_t>> getStatuses_;  // by key, front first
  std::vector<UpdateAnswer> updateAnswers_;                  // front first
  RacingWriter racingWriter_;
  uint32_t nextInode_ = 1000;
  CreateHook createHook_;
  PresenceCheck presence_;
  ReplicationModel replication_;
  SimStore *store_ = nullptr;    // null: memory only
  std::map<SimFid, Kept> kept_;  // by table
};

}  // namespace testcluster
}  // namespace tesk
