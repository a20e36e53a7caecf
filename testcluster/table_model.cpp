/*
 * Holds tables by fid and changes them under one mutex, writing the result through KeepLocked
 * before the lock is dropped. Splitting, merging, moving or adding a tablet raises the table's
 * tablet-map version, and the first three also give the tablets they touch new fids, so that a
 * lookup by an old fid finds nothing. Simple setters and readers go through WithTable, which
 * passes over unknown and deleted tables. Scripted statuses and quirks sit behind a second mutex
 * and are used up as they are taken.
 */
#include "testcluster/table_model.h"
#include "testcluster/table_documents.h"

#include "platform/clock.h"

namespace tesk {
namespace testcluster {

namespace {

// Byte-wise, the shorter first when one is the other's start.
bool KeyLess(const std::string &a, const std::string &b) {
  // Compares as unsigned bytes: 0x80 sorts after 0x7f, whatever the sign of char.
  return std::string_view(a) < std::string_view(b);
}

}  // namespace

TableCells SimTable::Cells() const {
  // Nanoseconds to milliseconds.
  return TableCells(schema, CurrentClock().RealtimeNanos() / 1000000);
}

void SimTable::SetRow(const std::string &key, SimRow row) {
  if (row.empty()) {
    rows.erase(key);
  } else {
    rows[key] = std::move(row);
  }
  // Marked after an erase too: the key is then in changedRows but not in rows, which is how a
  // removed row shows.
  changedRows.insert(key);
}

void SimTable::SetFamily(const std::string &key, int32_t family, std::string bytes) {
  rows[key][family] = std::move(bytes);
  changedRows.insert(key);
}

// The range is half open and an empty end has no limit: ["b", "d") holds "b" and "c" but not "d".
bool SimTablet::Holds(const std::string &key) const {
  return !KeyLess(key, start) && (end.empty() || KeyLess(key, end));
}

// Needs mutex_ held. One counter serves tables and tablets in all containers, so a table and its
// tablets never share a cinum.
SimFid TableModel::NextFid(uint32_t cid) {
  SimFid fid;
  fid.cid = cid;
  fid.cinum = nextInode_++;
  fid.uniq = 7;
  SaveNextInodeLocked();
  return fid;
}

SimFid TableModel::CreateTable(const SimFid &parent, const std::string &name, uint32_t cid,
                               const std::vector<std::string> &splits) {
  // Declared before the lock and so destroyed after it: mutex_ is already free when the change
  // ends. The other writers keep this order.
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  SimTable table;
  table.fid = NextFid(cid);
  table.parent = parent;
  table.name = name;
  std::string start;
  // One round more than there are splits: "g" and "p" give ["", "g"), ["g", "p") and ["p", ""). On
  // a new model the table takes cinum 1000 and the tablets 1001 to 1003.
  for (size_t i = 0; i <= splits.size(); ++i) {
    SimTablet tablet;
    tablet.fid = NextFid(cid);
    tablet.start = start;
    tablet.end = i < splits.size() ? splits[i] : std::string();
    start = tablet.end;
    table.tablets.push_back(tablet);
  }
  const SimFid fid = table.fid;
  KeepLocked(&(tables_[fid] = std::move(table)));
  return fid;
}

bool TableModel::AddTablet(const SimFid &table, const std::string &start, const std::string &end,
                           uint32_t cid, SimFid *tablet) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tables_.find(table);
  if (it == tables_.end()) return false;
  SimTablet added;
  added.fid = NextFid(cid);
  added.start = start;
  added.end = end;
  // The tablet before it now ends where this one starts.
  for (SimTablet &t : it->second.tablets) {
    // Only a tablet without an end is cut: adding "m" turns ["a", "") into ["a", "m"). The new
    // tablet goes to the back of the list, so callers add in ascending order to keep the tablets
    // in key order.
    if (t.end.empty() && KeyLess(t.start, start)) t.end = start;
  }
  it->second.tablets.push_back(added);
  ++it->second.tabletMapVersion;
  KeepLocked(&it->second);
  *tablet = added.fid;
  return true;
}

bool TableModel::Split(const SimFid &table, const std::string &key) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tables_.find(table);
  if (it == tables_.end()) return false;
  auto &tablets = it->second.tablets;
  for (size_t i = 0; i < tablets.size(); ++i) {
    // A key that already starts a tablet splits nothing, as the lower half would be empty; the
    // call then returns false.
    if (!tablets[i].Holds(key) || tablets[i].start == key) continue;
    // The upper half starts as a copy, so it keeps the partition splits, time range and source
    // container. Splitting ["g", "p") at "m" gives ["g", "m") and ["m", "p").
    SimTablet high = tablets[i];
    high.fid = NextFid(tablets[i].fid.cid);
    high.start = key;
    tablets[i].fid = NextFid(tablets[i].fid.cid);
    tablets[i].end = key;
    tablets.insert(tablets.begin() + static_cast<long>(i) + 1, high);
    ++it->second.tabletMapVersion;
    KeepLocked(&it->second);
    return true;
  }
  return false;
}

int TableModel::Merge(const SimFid &table, const SimFid &tablet) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tables_.find(table);
  if (it == tables_.end()) return 116;
  auto &tablets = it->second.tablets;
  for (size_t i = 0; i < tablets.size(); ++i) {
    if (!(tablets[i].fid == tablet)) continue;
    if (i + 1 == tablets.size()) return 22;
    // The lower tablet takes over the upper one's range and keeps its own other fields; those of
    // the upper tablet go with it.
    tablets[i].end = tablets[i + 1].end;
    tablets[i].fid = NextFid(tablets[i].fid.cid);
    tablets.erase(tablets.begin() + static_cast<long>(i) + 1);
    ++it->second.tabletMapVersion;
    KeepLocked(&it->second);
    return 0;
  }
  return 116;
}

bool TableModel::Move(const SimFid &table, const std::string &key, uint32_t cid) {
  SimStore::Change stored(store_);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tables_.find(table);
  if (it == tables_.end()) return false;
  for (SimTablet &t : it->second.tablets) {
    if (t.Holds(key)) {
      // Only the fid changes; the key range and the rows, which belong to the table, stay as they
      // are.
      t.fid = NextFid(cid);
      ++it->second.tabletMapVersion;
      KeepLocked(&it->second);
      return true;
    }
  }
  return false;
}

void TableModel::SetSecure(const SimFid &table, bool secure) {
  WithTable(table, [secure](SimTable &t) { t.secure = secure; });
}

void TableModel::SetPartitionSplits(const SimFid &table, const std::string &key,
                                    const std::vector<std::string> &splits) {
  // Fids and ranges stay the same here, so the tablet-map version is not raised.
  WithTable(table, [&](SimTable &t) {
    for (SimTablet &tablet : t.tablets) {
      if (tablet.Holds(key)) tablet.splits = splits;
    }
  });
}

void TableModel::SetSourceCid(const SimFid &table, const std::string &key, uint32_t sourceCid) {
  WithTable(table, [&](SimTable &t) {
    for (SimTablet &tablet : t.tablets) {
      if (tablet.Holds(key)) tablet.sourceCid = sourceCid;
    }
  });
}

std::optional<SimTable> TableModel::Table(const SimFid &table) {
  std::optional<SimTable> out;
  // A full copy, rows included: it can be read without the lock but does not follow later changes.
  WithTable(table, [&](SimTable &t) { out = t; });
  return out;
}

bool TableModel::WasDeleted(const SimFid &table) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tables_.find(table);
  // Looks the table up itself because WithTable answers false for unknown and deleted tables
  // alike.
  return it != tables_.end() && Deleted(it->second);
}

size_t TableModel::RowCount(const SimFid &table) {
  size_t n = 0;
  WithTable(table, [&](SimTable &t) { n = t.rows.size(); });
  return n;
}

SimCells TableModel::LiveCells(const SimFid &table, const std::string &key) {
  SimCells cells;
  WithTable(table, [&](SimTable &t) {
    auto row = t.rows.find(key);
    if (row == t.rows.end()) return;
    if (!t.HoldsCells()) {
      cells = ServedDocuments(row->second, SimCellSelection());
    } else {
      cells = t.Cells().Read(row->second, SimCellSelection());
    }
  });
  return cells;
}

int TableModel::Announce(const SimFid &table, const SimCaller &caller) {
  if (!createHook_) return 0;
  const std::optional<SimTable> made = Table(table);
  // The hook gets a copy and runs with mutex_ free, so it may call back into the model. The table
  // is marked as announced only once accepted; marked earlier, it would count as deleted while its
  // inode does not exist yet.
  const int refused = made ? createHook_(*made, caller) : 0;
  if (refused == 0) WithTable(table, [](SimTable &t) { t.inNamespace = true; });
  return refused;
}

void TableModel::AddQuirk(TableQuirk quirk) {
  std::lock_guard<std::mutex> lock(quirkMutex_);
  // Counted, so a quirk added twice is taken by two replies.
  ++quirks_[static_cast<int>(quirk)];
}

void TableModel::ScriptPutStatuses(const std::vector<std::vector<int32_t>> &lists) {
  std::lock_guard<std::mutex> lock(quirkMutex_);
  putStatuses_.insert(putStatuses_.end(), lists.begin(), lists.end());
}

bool TableModel::TakePutStatuses(std::vector<int32_t> *statuses) {
  std::lock_guard<std::mutex> lock(quirkMutex_);
  if (putStatuses_.empty()) return false;
  *statuses = std::move(putStatuses_.front());
  putStatuses_.erase(putStatuses_.begin());
  return true;
}

bool TableModel::TakeQuirk(TableQuirk quirk) {
  std::lock_guard<std::mutex> lock(quirkMutex_);
  auto it = quirks_.find(static_cast<int>(quirk));
  if (it == quirks_.end() || it->second == 0) return false;
  --it->second;
  return true;
}

}  // namespace testcluster
}  // namespace tesk
