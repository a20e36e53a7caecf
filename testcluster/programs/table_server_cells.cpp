/*
 * Translates between a table's stored rows and the families, constraints and reply bytes of
 * requests. SelectedCells applies columns and time range only, so the version limit is a separate
 * step, LimitToConstraint, due before AppendServedCells packs the result. The read side branches
 * on HoldsCells itself, but PutCells and PutDocuments do not, so the caller picks the one that
 * fits the table. Both report a rejected put before the caller's row has changed.
 */
#include "testcluster/programs/table_server_cells.h"

#include "testcluster/server_errors.h"
#include "testcluster/table_documents.h"

namespace tesk {
namespace testcluster {

namespace {

SimCellSelection SelectionOf(const fs::RowConstraint &constraint) {
  SimCellSelection selection;
  for (const fs::Qualifier &family : constraint.families()) {
    // Indexing creates the entry even for a family without qualifiers, so the family still counts
    // as named; repeated entries of one family merge their qualifiers.
    std::set<std::string> &qualifiers = selection.columns[family.familyid()];
    qualifiers.insert(family.qualifiers().begin(), family.qualifiers().end());
  }
  if (constraint.has_minstamp()) selection.minTime = constraint.minstamp();
  if (constraint.has_maxstamp()) selection.maxTime = constraint.maxstamp();
  return selection;
}

}  // namespace

SimCells SelectedCells(const SimTable &table, const SimRow &row,
                       const fs::RowConstraint &constraint) {
  SimCellSelection selection = SelectionOf(constraint);
  if (!table.HoldsCells()) return ServedDocuments(row, selection);
  return table.Cells().Read(row, selection);
}

void LimitToConstraint(SimCells *cells, const fs::RowConstraint &constraint) {
  LimitVersions(cells, constraint.maxversions());
}

void AppendServedCells(const SimCells &cells,
                       google::protobuf::RepeatedPtrField<fs::FamilyValueIndex> *index,
                       std::string *data) {
  for (size_t begin = 0; begin < cells.size();) {
    // Only neighbouring cells are grouped: families 2, 2, 5 give two entries, while 2, 5, 2 would
    // give three, so cells must arrive ordered by family.
    size_t end = begin + 1;
    while (end < cells.size() && cells[end].family == cells[begin].family) ++end;
    const std::string bytes =
        cells[begin].whole ? cells[begin].value : WriteCellStream(cells, begin, end);
    fs::FamilyValueIndex *entry = index->Add();
    entry->set_familyid(cells[begin].family);
    entry->set_valuelen(static_cast<uint32_t>(bytes.size()));
    data->append(bytes);
    begin = end;
  }
}

int32_t PutCells(const SimTable &table, const SimRow &families, bool emptyDeletes, SimRow *row) {
  // The first pass only test-reads every stream, so a bad one is refused before the second pass
  // touches the row.
  std::set<int32_t> unread;
  for (const auto &[family, stream] : families) {
    std::vector<SimStreamItem> items;
    if ((stream.empty() && emptyDeletes) || ReadCellStream(stream, &items)) continue;
    if (!table.keepsUnreadFamilies) return kInvalid;
    unread.insert(family);
  }
  const TableCells cells = table.Cells();
  for (const auto &[family, stream] : families) {
    if (unread.count(family) != 0) {
      (*row)[family] = stream;
    } else if (stream.empty() && emptyDeletes) {
      cells.DeleteFamily(row, family, kSimLatestTime);
    } else {
      cells.Put(row, family, stream);
    }
  }
  return 0;
}

int32_t PutDocuments(const SimTable &table, const SimRow &families, bool emptyDeletes,
                     const SimStamp &stamp, SimRow *row) {
  // Changes go to a copy that replaces the row at the end, so an early return leaves it untouched.
  SimRow written = *row;
  for (const auto &[family, sent] : families) {
    if (sent.empty() && emptyDeletes) {
      written.erase(family);
      continue;
    }
    auto stored = written.find(family);
    std::string merged;
    bool kept = false;
    // A family not stored yet merges into an empty string; a merge that leaves nothing to keep
    // erases the family.
    if (ApplyDocument(stored != written.end() ? stored->second : std::string(), sent, stamp,
                      &merged, &kept) != 0) {
      if (!table.keepsUnreadFamilies) return kInvalid;
      written[family] = sent;
    } else if (kept) {
      written[family] = std::move(merged);
    } else {
      written.erase(family);
    }
  }
  *row = std::move(written);
  return 0;
}

SimRow ServedFamilies(const SimTable &table, const SimRow &row) {
  if (table.HoldsCells()) return row;
  SimRow served;
  for (const auto &[family, stored] : row) {
    std::string document = ServedDocument(stored);
    if (!document.empty()) served[family] = std::move(document);
  }
  return served;
}

bool RowLives(const SimTable &table, const SimRow *row) {
  if (row == nullptr || row->empty()) return false;
  // Any stored family counts here, even one that ServedFamilies would drop because its served
  // document is empty.
  if (!table.HoldsCells()) return true;
  return !table.Cells().Read(*row, SimCellSelection()).empty();
}

}  // namespace testcluster
}  // namespace tesk
