// The cells of a wide-column table as the simulated table server keeps
// them. Each row keeps, per column family, one cell stream: the columns in
// qualifier order, each with its delete markers and versions newest first,
// every item stamped by the write that made it (table_cells.cpp). Writes
// and reads go through the row-format library's merge of cell streams: a
// delete covers the cells of its time or older written before it, never a
// later one; the family's max and min versions and TTL count the cells no
// delete covers, and a write keeps some versions beyond max versions (a
// compaction's slack). The server reads the client's streams with its own
// reader. Stored bytes that do not read as a cell stream (documents of
// JSON and stream tables, bytes a test wrote) are served as they are.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testcluster/table_cell_stream.h"
#include "testcluster/table_schema_model.h"

namespace tesk {
namespace testcluster {

using SimRow = std::map<int32_t, std::string>;  // family id -> stored bytes

// A new version's time still to be chosen (see NewVersionTime).
constexpr int64_t kSimNewVersion = INT64_MIN;

// One cell of a read: a value of a column at a time; or, `whole` set, a
// family's stored bytes as they are.
struct SimCell {
  int32_t family = 0;
  std::string qualifier;
  int64_t time = 0;
  std::string value;
  bool whole = false;
};
// By family id, then qualifier, then newest first.
using SimCells = std::vector<SimCell>;

// A family's cells (one family, in read order, no markers) as a stream.
std::string WriteCellStream(const SimCells &cells, size_t begin, size_t end);

// What a read asks for: per family the qualifiers (none: every column; no
// family: every family) and the time range [minTime, maxTime).
struct SimCellSelection {
  std::map<int32_t, std::set<std::string>> columns;
  int64_t minTime = INT64_MIN;
  int64_t maxTime = INT64_MAX;
};

// The cell operations on one row's stored families, at the server's time
// `nowMillis` and under the families' limits of `schema`.
class TableCells {
 public:
  TableCells(const SimTableSchema &schema, int64_t nowMillis);

  // Merges a put's stream of `family` into the row: 0, or 22 (nothing
  // applied) when it does not read. A cell or delete without a time takes
  // the server's; a version delete without one, the newest version's.
  int32_t Put(SimRow *row, int32_t family, std::string_view stream) const;
  // Deletes the family's cells at or before `time` (kSimLatestTime: now).
  void DeleteFamily(SimRow *row, int32_t family, int64_t time) const;
  // The same for every family of the schema and of the row.
  void DeleteRow(SimRow *row, int64_t time) const;
  // The live cells the selection takes, under the families' limits.
  SimCells Read(const SimRow &row, const SimCellSelection &selection) const;
  // Whether the row has a live cell of `family` (of `qualifier` when given).
  bool Has(const SimRow &row, int32_t family, const std::string *qualifier) const;
  // The time a new version of the column is written at: the server's
  // time, or just after the newest live version when that one is not older.
  int64_t NewVersionTime(const SimRow &row, int32_t family, const std::string &qualifier) const;
  // The newest value of a column with `tail` appended, written as a new
  // version at `time` (kSimNewVersion: at NewVersionTime); `*value` is the
  // new value. 22 when the family's bytes do not read.
  int32_t Append(SimRow *row, int32_t family, const std::string &qualifier, std::string_view tail,
                 std::string *value, int64_t time = kSimNewVersion) const;
  // The newest value of a column (8 bytes, big-endian; none: 0) plus
  // `delta`, written as a new version as by Append; `*value` is the sum.
  // 22 (nothing written) when the stored value is not 8 bytes or does not
  // read.
  int32_t Increment(SimRow *row, int32_t family, const std::string &qualifier, int64_t delta,
                    int64_t *value, int64_t time = kSimNewVersion) const;

  int64_t now() const { return now_; }

 private:
  const SimTableSchema &schema_;
  int64_t now_;
};

// Keeps at most `versions` of each column (a whole family counts as one).
void LimitVersions(SimCells *cells, int32_t versions);
// The cells of every family of `row` the selection names, each whole.
SimCells WholeFamilies(const SimRow &row, const SimCellSelection &selection);

}  // namespace testcluster
}  // namespace tesk
