// Object-store row information the simulated table server keeps, per
// table of a table model: the information (serialized) of the put that
// last wrote each row with one, and the version ids handed out so far;
// kept in the store with the table model's tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "testcluster/fs_namespace.h"

namespace tesk {
namespace testcluster {

class TableModel;

// Keeps `info` as what row `key` of `table` was last written with.
void KeepRowInfo(const TableModel *tables, const SimFid &table, const std::string &key,
                 std::string info);
// The next version id of `table`: 1, 2, ... in the order asked.
uint64_t NextVersionId(const TableModel *tables, const SimFid &table);
// The information of each row of `table` that was written with one.
std::map<std::string, std::string> RowInfoOf(const TableModel *tables, const SimFid &table);

}  // namespace testcluster
}  // namespace tesk
