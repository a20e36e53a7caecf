#include "testcluster/table_cells.h"

#include <algorithm>
#include <functional>

#include "rowfmt/rowcol_merge.h"
#include "testcluster/server_errors.h"
#include "testcluster/table_cell_compaction.h"

// A write is read with the server's own reader, its times resolved (none
// given: the server's), and written again by the server's own writer as
// one stream in stream order, every item stamped with the write's (write
// time, uniquifier). The row-format library's merge then merges it into
// the stored stream (the new stream first), keeping the deletes, in the
// compact time form that carries the stamps; a read merges the stored
// stream alone under the family's limits and serves the cells that come
// out. The client never calls that merge, so no fault shared with it can
// hide here.

namespace tesk {
namespace testcluster {

namespace {

constexpr int64_t kNoMarker = INT64_MIN;

// One write's items, gathered so that they go to the merge in stream
// order: per column its delete, its version deletes, its versions newest
// first.
struct Column {
  int64_t deletedTo = kNoMarker;
  std::set<int64_t, std::greater<int64_t>> deletedVersions;
  std::map<int64_t, std::string, std::greater<int64_t>> versions;
};

struct Family {
  int64_t deletedTo = kNoMarker;
  std::map<std::string, Column> columns;  // unsigned bytes, the shorter first
  bool empty() const { return deletedTo == kNoMarker && columns.empty(); }
};

struct Limits {
  int32_t maxVersions = 0;  // 0: no bound
  int32_t minVersions = 0;
  int64_t ttlMillis = 0;  // 0: forever
};

Limits LimitsOf(const SimTableSchema &schema, int32_t family) {
  Limits limits;
  for (const fs::ColumnFamilyAttr &attr : schema.families) {
    if (attr.schfamily().id() != family) continue;
    if (attr.schfamily().maxversions() > 0) limits.maxVersions = attr.schfamily().maxversions();
    if (attr.schfamily().minversions() > 0) limits.minVersions = attr.schfamily().minversions();
    if (attr.schfamily().ttl() > 0) limits.ttlMillis = attr.schfamily().ttl();
  }
  return limits;
}

// The merge's options under the family's limits, with `spare` more
// versions kept. A write keeps the deletes and the compact time form that
// carries the stamps; a read gives the cells alone.
RowColMergeOptions MergeOptions(const Limits &limits, int64_t now, int32_t spare, bool write) {
  const int64_t ttlCutoff = limits.ttlMillis > 0 ? now - limits.ttlMillis : INT64_MIN;
  const int32_t maxVersions =
      limits.maxVersions > 0 ? limits.maxVersions + spare : INT32_MAX;
  RowColMergeOptions options;
  options.Init(0, ttlCutoff, INT64_MAX, INT64_MIN, 0, limits.minVersions + spare, maxVersions, 0,
               nullptr, nullptr, write, write);
  return options;
}

int AppendTo(void *context, const uint8_t *bytes, size_t length) {
  static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(bytes), length);
  return 0;
}

// Merges the streams (the first ranks highest in ties); false when one of
// them does not read.
bool Merge(const RowColMergeOptions &options, const std::vector<std::string_view> &streams,
           const CellTime *defaults, std::string *out) {
  std::vector<const uint8_t *> buffers;
  std::vector<size_t> lengths;
  for (std::string_view stream : streams) {
    buffers.push_back(reinterpret_cast<const uint8_t *>(stream.data()));
    lengths.push_back(stream.size());
  }
  out->clear();
  return MergeRowColStreams(options, streams.size(), buffers.data(), lengths.data(), defaults,
                            nullptr, AppendTo, out) == 0;
}

// The stored bytes of family `id` when they read as cells, else empty.
std::string_view StoredCells(const SimRow &row, int32_t id) {
  auto it = row.find(id);
  std::vector<SimStreamItem> items;
  if (it == row.end() || !ReadCellStream(it->second, &items)) return std::string_view();
  return it->second;
}

// The cells a read of the stored stream serves, by qualifier then newest
// first, and the newest stamp the stream holds; false when the merge
// refuses it.
bool Served(const Limits &limits, int64_t now, std::string_view stored,
            std::vector<SimStreamItem> *cells, WriteStamp *newest = nullptr) {
  cells->clear();
  if (stored.empty()) return true;
  RowColMergeOptions options = MergeOptions(limits, now, 0, false);
  options.newestStamp = newest;
  std::string merged;
  if (!Merge(options, {stored}, nullptr, &merged)) return false;
  return merged.empty() || ReadCellStream(merged, cells);
}

// The stamp of a new write: the server's time, or just after the newest
// stamp the family holds while the clock has not passed it.
CellTime NewStamp(const WriteStamp &newest, int64_t now) {
  CellTime stamp;
  stamp.writeTime = std::max<int64_t>(now, 1);
  stamp.time = now;
  stamp.isSet = true;
  if (newest.time >= stamp.writeTime) {
    stamp.writeTime = newest.time;
    stamp.uniq = newest.uniq + 1;
  }
  return stamp;
}

// The newest served version of a column, or null.
const SimStreamItem *Newest(const std::vector<SimStreamItem> &served,
                            const std::string &qualifier) {
  for (const SimStreamItem &cell : served) {
    if (cell.qualifier == qualifier) return &cell;
  }
  return nullptr;
}

// The time of a new version of the column, the newest: the server's time,
// or just after the newest served version when that one is not older.
int64_t NewestTime(const std::vector<SimStreamItem> &served, const std::string &qualifier,
                   int64_t now) {
  const SimStreamItem *newest = Newest(served, qualifier);
  if (newest == nullptr || newest->time < now) return now;
  return newest->time < kSimLatestTime - 1 ? newest->time + 1 : newest->time;
}

// Gathers one item of a write; a time not given is the server's (for a
// version delete: the newest served version's; none, nothing is deleted).
void Gather(const SimStreamItem &item, int64_t now, const std::vector<SimStreamItem> &served,
            Family *family) {
  int64_t time = item.time == kSimLatestTime ? now : item.time;
  if (!item.inColumn) {
    family->deletedTo = std::max(family->deletedTo, time);
    return;
  }
  if (item.kind == SimStreamItem::kVersionDelete && item.time == kSimLatestTime) {
    const SimStreamItem *newest = Newest(served, item.qualifier);
    if (newest == nullptr) return;
    time = newest->time;
  }
  Column &column = family->columns[item.qualifier];
  switch (item.kind) {
    case SimStreamItem::kValue:
      column.versions[time] = item.value;
      break;
    case SimStreamItem::kDelete:
      column.deletedTo = std::max(column.deletedTo, time);
      break;
    case SimStreamItem::kVersionDelete:
      column.deletedVersions.insert(time);
      break;
  }
}

// A write's stream: the family's delete first, then per column its
// delete, its version deletes and its versions newest first.
std::string Encode(const Family &family) {
  CellStreamWriter out;
  if (family.deletedTo != kNoMarker) {
    out.Delete(family.deletedTo, true);
  } else {
    out.ColumnStart();
  }
  for (const auto &[qualifier, column] : family.columns) {
    size_t left = (column.deletedTo != kNoMarker ? 1 : 0) + column.deletedVersions.size() +
                  column.versions.size();
    out.Qualifier(qualifier);
    if (column.deletedTo != kNoMarker) out.Delete(column.deletedTo, --left == 0);
    for (int64_t time : column.deletedVersions) out.VersionDelete(time, --left == 0);
    for (const auto &[time, value] : column.versions) out.Value(time, value, --left == 0);
  }
  return out.Take();
}

bool Selected(const SimCellSelection &selection, int32_t family, const std::string *qualifier) {
  if (selection.columns.empty()) return true;
  auto it = selection.columns.find(family);
  if (it == selection.columns.end()) return false;
  return qualifier == nullptr || it->second.empty() || it->second.count(*qualifier) != 0;
}

SimStreamItem ValueItem(const std::string &qualifier, std::string value, int64_t time) {
  SimStreamItem item;
  item.inColumn = true;
  item.qualifier = qualifier;
  item.time = time;
  item.value = std::move(value);
  return item;
}

// The cells a read serves of family `id`; false when its bytes are no
// cells.
bool ServedOf(const SimTableSchema &schema, int64_t now, const SimRow &row, int32_t id,
              std::vector<SimStreamItem> *served) {
  served->clear();
  auto it = row.find(id);
  if (it == row.end()) return true;
  std::vector<SimStreamItem> stored;
  if (!ReadCellStream(it->second, &stored)) return false;
  return Served(LimitsOf(schema, id), now, it->second, served);
}

// Merges one write's items into family `id` of the row (bytes that are no
// cells are replaced): 0, or 22 when the merge refuses what is stored.
int32_t Write(const SimTableSchema &schema, int64_t now, SimRow *row, int32_t id,
              const std::vector<SimStreamItem> &items) {
  const Limits limits = LimitsOf(schema, id);
  const std::string_view stored = StoredCells(*row, id);
  std::vector<SimStreamItem> served;
  WriteStamp newest;
  if (!Served(limits, now, stored, &served, &newest)) return kInvalid;
  Family written;
  for (const SimStreamItem &item : items) Gather(item, now, served, &written);
  if (written.empty()) return 0;
  const std::string stream = Encode(written);
  std::vector<std::string_view> inputs = {stream};
  if (!stored.empty()) inputs.push_back(stored);
  CellTime defaults[2];
  defaults[0] = NewStamp(newest, now);
  std::string merged;
  if (!Merge(MergeOptions(limits, now, kSimSpareVersions, true), inputs, defaults, &merged)) {
    return kInvalid;
  }
  if (merged.empty()) {
    row->erase(id);
  } else {
    (*row)[id] = std::move(merged);
  }
  return 0;
}

}  // namespace

// Every column starts with its qualifier after a column-start item; each
// cell is a value with its full time, the last of a column flagged.
std::string WriteCellStream(const SimCells &cells, size_t begin, size_t end) {
  if (begin == end) return std::string();
  CellStreamWriter out;
  out.ColumnStart();
  for (size_t i = begin; i < end; ++i) {
    const SimCell &cell = cells[i];
    if (i == begin || cells[i - 1].qualifier != cell.qualifier) out.Qualifier(cell.qualifier);
    const bool last = i + 1 == end || cells[i + 1].qualifier != cell.qualifier;
    out.Value(cell.time, cell.value, last);
  }
  return out.Take();
}

TableCells::TableCells(const SimTableSchema &schema, int64_t nowMillis)
    : schema_(schema), now_(nowMillis) {}

int32_t TableCells::Put(SimRow *row, int32_t family, std::string_view stream) const {
  std::vector<SimStreamItem> items;
  if (!ReadCellStream(stream, &items)) return kInvalid;
  return Write(schema_, now_, row, family, items);
}

void TableCells::DeleteFamily(SimRow *row, int32_t family, int64_t time) const {
  SimStreamItem item;
  item.kind = SimStreamItem::kDelete;
  item.time = time;
  Write(schema_, now_, row, family, {item});
}

void TableCells::DeleteRow(SimRow *row, int64_t time) const {
  std::set<int32_t> ids;
  for (const fs::ColumnFamilyAttr &attr : schema_.families) ids.insert(attr.schfamily().id());
  for (const auto &entry : *row) ids.insert(entry.first);
  for (int32_t id : ids) DeleteFamily(row, id, time);
}

SimCells TableCells::Read(const SimRow &row, const SimCellSelection &selection) const {
  SimCells out;
  for (const auto &[id, bytes] : row) {
    if (!Selected(selection, id, nullptr)) continue;
    std::vector<SimStreamItem> served;
    if (!ServedOf(schema_, now_, row, id, &served)) {
      out.push_back(SimCell{id, std::string(), 0, bytes, true});
      continue;
    }
    for (SimStreamItem &cell : served) {
      if (Selected(selection, id, &cell.qualifier) && cell.time >= selection.minTime &&
          cell.time < selection.maxTime) {
        out.push_back(SimCell{id, cell.qualifier, cell.time, std::move(cell.value), false});
      }
    }
  }
  return out;
}

bool TableCells::Has(const SimRow &row, int32_t family, const std::string *qualifier) const {
  SimCellSelection selection;
  if (qualifier != nullptr) {
    selection.columns[family].insert(*qualifier);
  } else {
    selection.columns[family];
  }
  return !Read(row, selection).empty();
}

int64_t TableCells::NewVersionTime(const SimRow &row, int32_t family,
                                   const std::string &qualifier) const {
  std::vector<SimStreamItem> served;
  if (!ServedOf(schema_, now_, row, family, &served)) return now_;
  return NewestTime(served, qualifier, now_);
}

int32_t TableCells::Append(SimRow *row, int32_t family, const std::string &qualifier,
                           std::string_view tail, std::string *value, int64_t time) const {
  std::vector<SimStreamItem> served;
  if (!ServedOf(schema_, now_, *row, family, &served)) return kInvalid;
  const SimStreamItem *newest = Newest(served, qualifier);
  *value = (newest != nullptr ? newest->value : std::string()) + std::string(tail);
  if (time == kSimNewVersion) time = NewestTime(served, qualifier, now_);
  return Write(schema_, now_, row, family, {ValueItem(qualifier, *value, time)});
}

int32_t TableCells::Increment(SimRow *row, int32_t family, const std::string &qualifier,
                              int64_t delta, int64_t *value, int64_t time) const {
  std::vector<SimStreamItem> served;
  if (!ServedOf(schema_, now_, *row, family, &served)) return kInvalid;
  const SimStreamItem *newest = Newest(served, qualifier);
  uint64_t sum = 0;
  if (newest != nullptr) {
    if (newest->value.size() != 8) return kInvalid;
    for (char byte : newest->value) sum = sum << 8 | static_cast<uint8_t>(byte);
  }
  sum += static_cast<uint64_t>(delta);
  *value = static_cast<int64_t>(sum);
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i, sum >>= 8) bytes[static_cast<size_t>(i)] = static_cast<char>(sum);
  if (time == kSimNewVersion) time = NewestTime(served, qualifier, now_);
  return Write(schema_, now_, row, family, {ValueItem(qualifier, std::move(bytes), time)});
}

void LimitVersions(SimCells *cells, int32_t versions) {
  if (versions <= 0) versions = 1;
  SimCells kept;
  int32_t count = 0;
  for (size_t i = 0; i < cells->size(); ++i) {
    const SimCell &cell = (*cells)[i];
    const bool sameColumn = i > 0 && (*cells)[i - 1].family == cell.family &&
                            (*cells)[i - 1].qualifier == cell.qualifier && !cell.whole;
    count = sameColumn ? count + 1 : 1;
    if (count <= versions) kept.push_back(cell);
  }
  *cells = std::move(kept);
}

SimCells WholeFamilies(const SimRow &row, const SimCellSelection &selection) {
  SimCells out;
  for (const auto &[id, bytes] : row) {
    if (Selected(selection, id, nullptr)) out.push_back(SimCell{id, std::string(), 0, bytes, true});
  }
  return out;
}

}  // namespace testcluster
}  // namespace tesk
