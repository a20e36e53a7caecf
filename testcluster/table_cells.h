// The cells of a wide-column table as the simulated table server keeps
// them. Each row keeps, per column family, one cell stream (the server's
// own reading and writing of the format the client sends): the family's
// columns in qualifier order, each with its versions newest first. A
// delete (a family's or a column's versions up to a time, a single
// version) covers the cells written before it and removes them when it
// comes; cells written after it stay, whatever their time, so no marker is
// kept. The family's max versions bound the versions a write leaves, and
// its TTL what is served. Stored bytes that do not read as a cell stream
// (documents of JSON and stream tables, bytes a test wrote) are served as
// they are.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testcluster/table_schema_model.h"

namespace tesk {
namespace testcluster {

using SimRow = std::map<int32_t, std::string>;  // family id -> stored bytes

// The time a cell stream gives to a cell sent without one.
constexpr int64_t kSimLatestTime = INT64_MAX;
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

// One item of a cell stream as sent: a value, a delete of a column (or,
// without a qualifier, of the family) up to its time, or a delete of one
// version.
struct SimStreamItem {
  enum Kind { kValue, kDelete, kVersionDelete };
  Kind kind = kValue;
  bool inColumn = false;  // false: before the first qualifier (family level)
  std::string qualifier;
  int64_t time = kSimLatestTime;
  std::string value;
};

// The items of one family's cell stream; false when it does not read.
bool ReadCellStream(std::string_view bytes, std::vector<SimStreamItem> *items);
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

  // Applies a put's stream of `family`: 0, or 22 (nothing applied) when it
  // does not read. Its deletes act on the cells written before, not on the
  // stream's own. A cell or delete without a time takes the server's; a
  // version delete without one removes the newest version.
  int32_t Put(SimRow *row, int32_t family, std::string_view stream) const;
  // Deletes the family's cells at or before `time` (kSimLatestTime: now).
  void DeleteFamily(SimRow *row, int32_t family, int64_t time) const;
  // The same for every family of the schema and of the row.
  void DeleteRow(SimRow *row, int64_t time) const;
  // The live cells the selection takes, every version kept.
  SimCells Read(const SimRow &row, const SimCellSelection &selection) const;
  // Whether the row has a live cell of `family` (of `qualifier` when given).
  bool Has(const SimRow &row, int32_t family, const std::string *qualifier) const;
  // The time a new version of the column is written at: the server's
  // time, or just after the newest version when that one is not older.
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
