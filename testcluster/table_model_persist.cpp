// The tables in the store: per table one record of its attributes, and
// records of its tablets (with their split keys), its families, replicas
// and upstreams in their order; per row and family the bytes the cell
// store or the document store keeps there, markers included; the next
// inode number of table and tablet fids. (Object-store row information
// and version ids: table_row_info.cpp.) A table's records are rewritten
// whole when its description changed in a call (a rare change: a schema
// or tablet change), its update time alone after a put; rows are written
// where SetRow changed them.
#include <algorithm>
#include <tuple>

#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr char kNextInode[] = "tables.next_inode";

// The store tables of a table's description, in the order of
// Kept::records; each holds (tbl, position, ...) after the first, whose
// record is the table's own row (tbl, update_time, ...).
struct DescriptionTable {
  const char *table;
  const char *columns;  // after tbl and position (update_time)
};
constexpr DescriptionTable kDescriptionTables[] = {
    {"tables",
     "parent BLOB, name BLOB, mode INTEGER, uid INTEGER, gid INTEGER, schema_version INTEGER, "
     "secure INTEGER, json INTEGER, stream INTEGER, stream_attr BLOB, aces BLOB, "
     "family_compression INTEGER, keeps_unread INTEGER, tablet_map_version INTEGER, "
     "next_family_id INTEGER, next_replica_id INTEGER, family_limit INTEGER, "
     "replica_limit INTEGER, upstream_limit INTEGER, gateways_configured INTEGER"},
    {"table_tablets",
     "fid BLOB, start_key BLOB, end_key BLOB, has_time_range INTEGER, min_stamp INTEGER, "
     "max_stamp INTEGER, source_cid INTEGER"},
    {"table_splits", "tablet INTEGER, split BLOB"},
    {"table_families", "id INTEGER, name BLOB, attr BLOB"},
    {"table_replicas", "replica BLOB"},
    {"table_upstreams", "upstream BLOB"},
};
enum DescriptionTableIndex {
  kTableRecord, kTablets, kSplits, kFamilies, kReplicas, kUpstreams, kDescriptionTableCount
};
static_assert(sizeof kDescriptionTables / sizeof kDescriptionTables[0] == kDescriptionTableCount,
              "one index a store table");

int64_t Int(uint64_t value) { return static_cast<int64_t>(value); }

// How many values a store table's records hold: its columns.
size_t ColumnCount(const DescriptionTable &table) {
  size_t count = 1;
  for (const char *c = table.columns; *c; ++c) count += *c == ',';
  return count;
}

std::string Marks(size_t count) {
  std::string marks;
  for (size_t i = 0; i < count; ++i) marks += i ? ", ?" : "?";
  return marks;
}

template <typename Message>
std::vector<SimStoredRecord> Messages(const std::vector<Message> &messages) {
  std::vector<SimStoredRecord> records;
  for (const Message &message : messages) records.push_back({message.SerializeAsString()});
  return records;
}

// What the store keeps of `table` besides its rows and update time.
std::vector<std::vector<SimStoredRecord>> Describe(const SimTable &t) {
  std::vector<std::vector<SimStoredRecord>> records(kDescriptionTableCount);
  const SimTableSchema &schema = t.schema;
  records[kTableRecord].push_back(
      {SimFidBytes(t.parent), t.name, t.mode, t.uid, t.gid, Int(t.schemaVersion), t.secure,
       t.json, t.stream, t.streamAttr.SerializeAsString(), t.aces.SerializeAsString(),
       t.familyCompression, t.keepsUnreadFamilies, Int(t.tabletMapVersion),
       schema.nextFamilyId, schema.nextReplicaId, Int(schema.familyLimit),
       Int(schema.replicaLimit), Int(schema.upstreamLimit), schema.gatewaysConfigured});
  for (size_t i = 0; i < t.tablets.size(); ++i) {
    const SimTablet &tablet = t.tablets[i];
    records[kTablets].push_back({SimFidBytes(tablet.fid), tablet.start, tablet.end,
                               tablet.hasTimeRange, tablet.minStamp, tablet.maxStamp,
                               tablet.sourceCid});
    for (const std::string &split : tablet.splits) {
      records[kSplits].push_back({Int(i), split});
    }
  }
  for (const fs::ColumnFamilyAttr &family : schema.families) {
    records[kFamilies].push_back(
        {family.schfamily().id(), family.schfamily().name(), family.SerializeAsString()});
  }
  records[kReplicas] = Messages(schema.replicas);
  records[kUpstreams] = Messages(schema.upstreams);
  return records;
}

template <typename Message>
void ParseInto(std::string_view bytes, Message *message) {
  message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

void DeleteDescription(SimStore *store, const SimFid &fid) {
  for (const DescriptionTable &table : kDescriptionTables) {
    store->Run(std::string("DELETE FROM ") + table.table + " WHERE tbl = ?", {fid});
  }
}

}  // namespace

void TableModel::Persist(SimStore *store, const FsNamespace &names) {
  SimStore::Change stored(store);
  std::lock_guard<std::mutex> lock(mutex_);
  store->CreateTable(std::string("CREATE TABLE IF NOT EXISTS tables(tbl BLOB PRIMARY KEY, ") +
                     "update_time INTEGER, " + kDescriptionTables[kTableRecord].columns +
                     ") WITHOUT ROWID");
  for (int i = kTablets; i < kDescriptionTableCount; ++i) {
    store->CreateTable(std::string("CREATE TABLE IF NOT EXISTS ") + kDescriptionTables[i].table +
                       "(tbl BLOB, position INTEGER, " + kDescriptionTables[i].columns +
                       ", PRIMARY KEY(tbl, position)) WITHOUT ROWID");
  }
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS table_rows(tbl BLOB, key BLOB, family INTEGER, bytes BLOB, "
      "PRIMARY KEY(tbl, key, family)) WITHOUT ROWID");
  // Object-store row information (table_row_info.cpp).
  store->CreateTable(
      "CREATE TABLE IF NOT EXISTS table_row_info(tbl BLOB, key BLOB, info BLOB, "
      "PRIMARY KEY(tbl, key)) WITHOUT ROWID");
  tables_.clear();
  kept_.clear();
  store->Each(
      "SELECT tbl, parent, name, mode, uid, gid, schema_version, secure, json, stream, "
      "stream_attr, aces, family_compression, keeps_unread, tablet_map_version, next_family_id, "
      "next_replica_id, family_limit, replica_limit, upstream_limit, gateways_configured, "
      "update_time FROM tables",
      [&](const SimStoreRow &row) {
        SimTable t;
        t.fid = row.Fid(0);
        t.parent = row.Fid(1);
        row.Get(2, &t.name);
        row.Get(3, &t.mode);
        row.Get(4, &t.uid);
        row.Get(5, &t.gid);
        row.Get(6, &t.schemaVersion);
        row.Get(7, &t.secure);
        row.Get(8, &t.json);
        row.Get(9, &t.stream);
        ParseInto(row.Bytes(10), &t.streamAttr);
        ParseInto(row.Bytes(11), &t.aces);
        row.Get(12, &t.familyCompression);
        row.Get(13, &t.keepsUnreadFamilies);
        row.Get(14, &t.tabletMapVersion);
        SimTableSchema &schema = t.schema;
        schema.families.clear();
        row.Get(15, &schema.nextFamilyId);
        row.Get(16, &schema.nextReplicaId);
        row.Get(17, &schema.familyLimit);
        row.Get(18, &schema.replicaLimit);
        row.Get(19, &schema.upstreamLimit);
        row.Get(20, &schema.gatewaysConfigured);
        row.Get(21, &t.updateTime);
        tables_[t.fid] = std::move(t);
      });
  auto each = [&](DescriptionTableIndex index, const char *columns, auto fn) {
    store->Each(std::string("SELECT tbl, ") + columns + " FROM " + kDescriptionTables[index].table +
                    " ORDER BY tbl, position",
                [&](const SimStoreRow &row) {
                  auto table = tables_.find(row.Fid(0));
                  if (table != tables_.end()) fn(row, &table->second);
                });
  };
  each(kTablets, "fid, start_key, end_key, has_time_range, min_stamp, max_stamp, source_cid",
       [](const SimStoreRow &row, SimTable *t) {
         SimTablet &tablet = t->tablets.emplace_back();
         tablet.fid = row.Fid(1);
         row.Get(2, &tablet.start);
         row.Get(3, &tablet.end);
         row.Get(4, &tablet.hasTimeRange);
         row.Get(5, &tablet.minStamp);
         row.Get(6, &tablet.maxStamp);
         row.Get(7, &tablet.sourceCid);
       });
  each(kSplits, "tablet, split", [](const SimStoreRow &row, SimTable *t) {
    const uint64_t tablet = static_cast<uint64_t>(row.Int(1));
    if (tablet < t->tablets.size()) t->tablets[tablet].splits.emplace_back(row.Bytes(2));
  });
  each(kFamilies, "attr", [](const SimStoreRow &row, SimTable *t) {
    ParseInto(row.Bytes(1), &t->schema.families.emplace_back());
  });
  each(kReplicas, "replica", [](const SimStoreRow &row, SimTable *t) {
    ParseInto(row.Bytes(1), &t->schema.replicas.emplace_back());
  });
  each(kUpstreams, "upstream", [](const SimStoreRow &row, SimTable *t) {
    ParseInto(row.Bytes(1), &t->schema.upstreams.emplace_back());
  });
  store->Each("SELECT tbl, key, family, bytes FROM table_rows", [&](const SimStoreRow &row) {
    auto table = tables_.find(row.Fid(0));
    if (table == tables_.end()) return;
    table->second.rows[std::string(row.Bytes(1))][static_cast<int32_t>(row.Int(2))] =
        row.Bytes(3);
  });
  // Table and tablet fids, gone tables' too, all come from the counter.
  int64_t highest = -1;
  for (const auto &[fid, table] : tables_) {
    highest = std::max<int64_t>(highest, fid.cinum);
    for (const SimTablet &tablet : table.tablets) {
      highest = std::max<int64_t>(highest, tablet.fid.cinum);
    }
  }
  for (auto it = tables_.begin(); it != tables_.end();) {
    SimInode inode;
    if (!names.Get(it->first, &inode)) {
      DeleteDescription(store, it->first);
      store->Run("DELETE FROM table_rows WHERE tbl = ?", {it->first});
      store->Run("DELETE FROM table_row_info WHERE tbl = ?", {it->first});
      it = tables_.erase(it);
      continue;
    }
    it->second.inNamespace = true;  // announced when it was made
    kept_[it->first] = Kept{Describe(it->second), it->second.updateTime};
    ++it;
  }
  uint64_t next = nextInode_;
  store->LoadCounterBeyond(kNextInode, highest, &next);
  nextInode_ = static_cast<uint32_t>(next);
  store_ = store;
}

void TableModel::SaveNextInodeLocked() {
  if (store_) store_->SaveCounter(kNextInode, nextInode_);
}

void TableModel::KeepLocked(SimTable *table) {
  if (!store_) {
    table->changedRows.clear();
    return;
  }
  const SimFid &fid = table->fid;
  Kept &kept = kept_[fid];
  std::vector<std::vector<SimStoredRecord>> records = Describe(*table);
  if (records != kept.records) {
    DeleteDescription(store_, fid);
    store_->Run(std::string("INSERT INTO tables VALUES(?, ?, ") +
                    Marks(ColumnCount(kDescriptionTables[kTableRecord])) + ")",
                {fid, table->updateTime}, records[kTableRecord].front());
    for (int i = kTablets; i < kDescriptionTableCount; ++i) {
      const std::string insert = std::string("INSERT INTO ") + kDescriptionTables[i].table +
                                 " VALUES(?, ?, " + Marks(ColumnCount(kDescriptionTables[i])) + ")";
      for (size_t n = 0; n < records[i].size(); ++n) store_->Run(insert, {fid, n}, records[i][n]);
    }
    kept.records = std::move(records);
    kept.updateTime = table->updateTime;
  } else if (kept.updateTime != table->updateTime) {
    store_->Run("UPDATE tables SET update_time = ? WHERE tbl = ?", {table->updateTime, fid});
    kept.updateTime = table->updateTime;
  }
  for (const std::string &key : table->changedRows) {
    store_->Run("DELETE FROM table_rows WHERE tbl = ? AND key = ?", {fid, key});
    auto row = table->rows.find(key);
    if (row == table->rows.end()) continue;
    for (const auto &[family, bytes] : row->second) {
      store_->Run("INSERT INTO table_rows VALUES(?, ?, ?, ?)", {fid, key, family, bytes});
    }
  }
  table->changedRows.clear();
}

}  // namespace testcluster
}  // namespace tesk
