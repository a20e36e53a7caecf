#include "testcluster/table_row_info.h"

#include <mutex>
#include <tuple>
#include <utility>

#include "testcluster/sim_store.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace testcluster {

namespace {

struct RowInfoLog {
  std::map<std::string, std::string> rows;
  uint64_t versionIds = 0;
};

using LogKey = std::pair<const TableModel *, SimFid>;

std::mutex &LogMutex() {
  static std::mutex mutex;
  return mutex;
}

// The counter of a table's version ids in the store.
std::string VersionIdsCounter(const SimFid &table) {
  return "tables.version_ids." + std::to_string(table.cid) + "." + std::to_string(table.cinum) +
         "." + std::to_string(table.uniq);
}

// The table's log, loaded from the store of a kept model when first used
// (under the store's change, taken before LogMutex).
RowInfoLog &LogOf(const TableModel *tables, const SimFid &table) {
  static auto *logs = new std::map<LogKey, RowInfoLog>();
  const auto made = logs->try_emplace(LogKey(tables, table));
  const auto log = made.first;
  SimStore *store = tables->store();
  if (made.second && store) {
    store->Each("SELECT key, info FROM table_row_info WHERE tbl = ?", {table},
                [&](const SimStoreRow &row) {
                  log->second.rows[std::string(row.Bytes(0))] = row.Bytes(1);
                });
    store->LoadCounter(VersionIdsCounter(table), &log->second.versionIds);
  }
  return log->second;
}

}  // namespace

void KeepRowInfo(const TableModel *tables, const SimFid &table, const std::string &key,
                 std::string info) {
  SimStore *store = tables->store();
  SimStore::Change change(store);
  std::lock_guard<std::mutex> lock(LogMutex());
  if (store)
    store->Run("INSERT OR REPLACE INTO table_row_info VALUES(?, ?, ?)", {table, key, info});
  LogOf(tables, table).rows[key] = std::move(info);
}

uint64_t NextVersionId(const TableModel *tables, const SimFid &table) {
  SimStore *store = tables->store();
  SimStore::Change change(store);
  std::lock_guard<std::mutex> lock(LogMutex());
  const uint64_t id = ++LogOf(tables, table).versionIds;
  if (store) store->SaveCounter(VersionIdsCounter(table), id);
  return id;
}

std::map<std::string, std::string> RowInfoOf(const TableModel *tables, const SimFid &table) {
  SimStore::Change change(tables->store());
  std::lock_guard<std::mutex> lock(LogMutex());
  return LogOf(tables, table).rows;
}

}  // namespace testcluster
}  // namespace tesk
