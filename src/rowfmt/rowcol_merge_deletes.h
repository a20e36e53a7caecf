// The delete markers a merge of cell streams must remember while it walks a
// column: list 0 holds column (or family) deletes, list 1 version deletes.
// Both lists are kept in strictly descending order without duplicates:
// by time, then by write stamp (writeTime, uniq) when both entries have a
// writeTime, else by source rank.
#pragma once

#include <cstddef>
#include <vector>

#include "rowfmt/cell_time.h"

namespace tesk {

// The delete cell types: a column's (or a family's) versions up to a time,
// and one exact version.
constexpr int DeleteTypeColumn = 1;
constexpr int DeleteTypeExact = 20;

class RowColDeleteList {
 public:
  static constexpr int kColumnDeletes = 0;
  static constexpr int kVersionDeletes = 1;

  // Ordered insertion; a duplicate is not inserted.
  void AddDelete(const CellTime &entry, int list);
  // Appends at the end; the caller knows the entry belongs last.
  void AppendDelete(const CellTime &entry, int list);
  // Room for one more entry: the list grows by 8 entries at a time.
  void Reserve(int list);
  // Both lists hold as many entries, pairwise equal in time, writeTime and
  // uniq (sourceRank is not compared).
  static bool Equals(const RowColDeleteList &a, const RowColDeleteList &b);
  // True when some delete removes a cell with this time.
  bool CoversCell(const CellTime &cell) const;
  // True when the list already covers a new delete of `deleteType`; list 1
  // is consulted only for DeleteTypeExact.
  bool SubsumesDelete(const CellTime &entry, int deleteType) const;
  // Fills `out` with the deletes that still matter: newer than `minTime`,
  // written after `minWriteTime` (when not 0), and not covered by `other`
  // (optional) or by what `out` already holds. Without `keepAll` at most
  // one column delete is kept.
  void CollectNewer(const RowColDeleteList *other, int64_t minTime, int64_t minWriteTime,
                    bool keepAll, RowColDeleteList *out) const;
  void Clear();
  // Consistency checks; a broken invariant stops the process: each list in
  // strictly descending order, no version delete that a column delete
  // already covers.
  void CheckOrder() const;
  void Validate() const;

  const std::vector<CellTime> &entries(int list) const { return lists_[list]; }
  size_t count(int list) const { return lists_[list].size(); }
  bool empty() const { return lists_[0].empty() && lists_[1].empty(); }

 private:
  std::vector<CellTime> lists_[2];
};

// Orders of cell times used by the merge: by time; by write stamp when
// both have a writeTime, else by source rank. Negative, 0 or positive.
int CompareCellTimes(const CellTime &a, const CellTime &b);
int CompareWriteStamps(const CellTime &a, const CellTime &b);

}  // namespace tesk
