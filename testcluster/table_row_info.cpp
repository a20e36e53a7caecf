#include "testcluster/table_row_info.h"

#include <mutex>
#include <tuple>
#include <utility>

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

RowInfoLog &LogOf(const TableModel *tables, const SimFid &table) {
  static auto *logs = new std::map<LogKey, RowInfoLog>();
  return (*logs)[LogKey(tables, table)];
}

}  // namespace

void KeepRowInfo(const TableModel *tables, const SimFid &table, const std::string &key,
                 std::string info) {
  std::lock_guard<std::mutex> lock(LogMutex());
  LogOf(tables, table).rows[key] = std::move(info);
}

uint64_t NextVersionId(const TableModel *tables, const SimFid &table) {
  std::lock_guard<std::mutex> lock(LogMutex());
  return ++LogOf(tables, table).versionIds;
}

std::map<std::string, std::string> RowInfoOf(const TableModel *tables, const SimFid &table) {
  std::lock_guard<std::mutex> lock(LogMutex());
  return LogOf(tables, table).rows;
}

}  // namespace testcluster
}  // namespace tesk
