#include "testcluster/table_cells.h"

#include <algorithm>
#include <functional>

#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

constexpr int64_t kNoMarker = INT64_MIN;

struct Column {
  int64_t deletedTo = kNoMarker;  // versions at or before this time are gone
  std::set<int64_t> deletedVersions;
  std::map<int64_t, std::string, std::greater<int64_t>> versions;  // newest first
};

struct Family {
  int64_t deletedTo = kNoMarker;
  std::map<std::string, Column> columns;  // unsigned bytes, the shorter first
};

struct Limits {
  int32_t maxVersions = 0;  // 0: no bound
  int64_t ttlMillis = 0;    // 0: forever
};

Limits LimitsOf(const SimTableSchema &schema, int32_t family) {
  Limits limits;
  for (const fs::ColumnFamilyAttr &attr : schema.families) {
    if (attr.schfamily().id() != family) continue;
    if (attr.schfamily().maxversions() > 0) limits.maxVersions = attr.schfamily().maxversions();
    if (attr.schfamily().ttl() > 0) limits.ttlMillis = attr.schfamily().ttl();
  }
  return limits;
}

bool Masked(const Family &family, const Column &column, int64_t time) {
  return time <= family.deletedTo || time <= column.deletedTo ||
         column.deletedVersions.count(time) != 0;
}

// Applies one item; a time not given is the server's (for a version
// delete: the newest live version's).
void Apply(const SimStreamItem &item, int64_t now, Family *family) {
  int64_t time = item.time;
  if (!item.inColumn) {
    family->deletedTo = std::max(family->deletedTo, time == kSimLatestTime ? now : time);
    return;
  }
  Column &column = family->columns[item.qualifier];
  switch (item.kind) {
    case SimStreamItem::kValue:
      column.versions[time == kSimLatestTime ? now : time] = item.value;
      break;
    case SimStreamItem::kDelete:
      column.deletedTo = std::max(column.deletedTo, time == kSimLatestTime ? now : time);
      break;
    case SimStreamItem::kVersionDelete:
      if (time == kSimLatestTime) {
        auto newest = std::find_if(column.versions.begin(), column.versions.end(),
                                   [&](const auto &v) { return !Masked(*family, column, v.first); });
        if (newest == column.versions.end()) return;
        time = newest->first;
      }
      column.deletedVersions.insert(time);
      break;
  }
}

// Drops what the markers cover, what is past the TTL and the versions
// beyond the family's bound, then markers that others already cover.
void Prune(const Limits &limits, int64_t now, Family *family) {
  for (auto it = family->columns.begin(); it != family->columns.end();) {
    Column &column = it->second;
    int32_t kept = 0;
    for (auto v = column.versions.begin(); v != column.versions.end();) {
      const bool expired = limits.ttlMillis > 0 && v->first < now - limits.ttlMillis;
      const bool beyond = limits.maxVersions > 0 && kept >= limits.maxVersions;
      if (Masked(*family, column, v->first) || expired || beyond) {
        v = column.versions.erase(v);
      } else {
        ++kept;
        ++v;
      }
    }
    if (column.deletedTo <= family->deletedTo) column.deletedTo = kNoMarker;
    const int64_t covered = std::max(column.deletedTo, family->deletedTo);
    column.deletedVersions.erase(column.deletedVersions.begin(),
                                 column.deletedVersions.upper_bound(covered));
    const bool empty = column.versions.empty() && column.deletedVersions.empty() &&
                       column.deletedTo == kNoMarker;
    it = empty ? family->columns.erase(it) : std::next(it);
  }
}

// The stored stream: the family's delete first, then per column its
// delete, its version deletes and its versions newest first.
std::string Encode(const Family &family) {
  CellStreamWriter out;
  if (family.deletedTo != kNoMarker) {
    out.Delete(family.deletedTo, true);
  } else if (!family.columns.empty()) {
    out.ColumnStart();
  }
  for (const auto &[qualifier, column] : family.columns) {
    out.Qualifier(qualifier);
    size_t left = (column.deletedTo != kNoMarker ? 1 : 0) + column.deletedVersions.size() +
                  column.versions.size();
    if (column.deletedTo != kNoMarker) out.Delete(column.deletedTo, --left == 0);
    for (int64_t time : column.deletedVersions) out.VersionDelete(time, --left == 0);
    for (const auto &[time, value] : column.versions) out.Value(time, value, --left == 0);
  }
  return out.Take();
}

// The stored family of `id`: false when its bytes do not read as cells.
bool Decode(const SimRow &row, int32_t id, Family *family) {
  auto it = row.find(id);
  if (it == row.end()) return true;
  std::vector<SimStreamItem> items;
  if (!ReadCellStream(it->second, &items)) return false;
  for (const SimStreamItem &item : items) Apply(item, 0, family);
  return true;
}

void Store(SimRow *row, int32_t id, const Family &family) {
  if (family.deletedTo == kNoMarker && family.columns.empty()) {
    row->erase(id);
  } else {
    (*row)[id] = Encode(family);
  }
}

bool Selected(const SimCellSelection &selection, int32_t family, const std::string *qualifier) {
  if (selection.columns.empty()) return true;
  auto it = selection.columns.find(family);
  if (it == selection.columns.end()) return false;
  return qualifier == nullptr || it->second.empty() || it->second.count(*qualifier) != 0;
}

// The newest live version of a column, or null.
const std::string *Newest(const Family &family, const std::string &qualifier) {
  auto column = family.columns.find(qualifier);
  if (column == family.columns.end() || column->second.versions.empty()) return nullptr;
  return &column->second.versions.begin()->second;
}

// Writes `value` as the column's newest version: at the server's time, or
// over the newest version when that one is stamped in the future.
void WriteNewest(const std::string &qualifier, std::string value, int64_t now, Family *family) {
  auto &versions = family->columns[qualifier].versions;
  const int64_t time = versions.empty() ? now : std::max(now, versions.begin()->first);
  versions[time] = std::move(value);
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
  Family stored;
  Decode(*row, family, &stored);  // bytes that are no cells are replaced
  for (const SimStreamItem &item : items) Apply(item, now_, &stored);
  Prune(LimitsOf(schema_, family), now_, &stored);
  Store(row, family, stored);
  return 0;
}

void TableCells::DeleteFamily(SimRow *row, int32_t family, int64_t time) const {
  SimStreamItem item;
  item.kind = SimStreamItem::kDelete;
  item.time = time;
  Family stored;
  Decode(*row, family, &stored);
  Apply(item, now_, &stored);
  Prune(LimitsOf(schema_, family), now_, &stored);
  Store(row, family, stored);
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
    Family family;
    if (!Decode(row, id, &family)) {
      out.push_back(SimCell{id, std::string(), 0, bytes, true});
      continue;
    }
    Prune(LimitsOf(schema_, id), now_, &family);
    for (const auto &[qualifier, column] : family.columns) {
      if (!Selected(selection, id, &qualifier)) continue;
      for (const auto &[time, value] : column.versions) {
        if (time >= selection.minTime && time < selection.maxTime) {
          out.push_back(SimCell{id, qualifier, time, value, false});
        }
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

int32_t TableCells::Append(SimRow *row, int32_t family, const std::string &qualifier,
                           std::string_view tail, std::string *value) const {
  Family stored;
  if (!Decode(*row, family, &stored)) return kInvalid;
  Prune(LimitsOf(schema_, family), now_, &stored);
  const std::string *newest = Newest(stored, qualifier);
  *value = (newest != nullptr ? *newest : std::string()) + std::string(tail);
  WriteNewest(qualifier, *value, now_, &stored);
  Prune(LimitsOf(schema_, family), now_, &stored);
  Store(row, family, stored);
  return 0;
}

int32_t TableCells::Increment(SimRow *row, int32_t family, const std::string &qualifier,
                              int64_t delta, int64_t *value) const {
  Family stored;
  if (!Decode(*row, family, &stored)) return kInvalid;
  Prune(LimitsOf(schema_, family), now_, &stored);
  const std::string *newest = Newest(stored, qualifier);
  uint64_t sum = 0;
  if (newest != nullptr) {
    if (newest->size() != 8) return kInvalid;
    for (char byte : *newest) sum = sum << 8 | static_cast<uint8_t>(byte);
  }
  sum += static_cast<uint64_t>(delta);
  *value = static_cast<int64_t>(sum);
  std::string bytes(8, '\0');
  for (int i = 7; i >= 0; --i, sum >>= 8) bytes[static_cast<size_t>(i)] = static_cast<char>(sum);
  WriteNewest(qualifier, std::move(bytes), now_, &stored);
  Prune(LimitsOf(schema_, family), now_, &stored);
  Store(row, family, stored);
  return 0;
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
