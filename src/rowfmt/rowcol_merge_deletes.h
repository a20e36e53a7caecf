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

class MergeDeleteList {
 public:
  static constexpr int kColumnDeletes = 0;
  static constexpr int kVersionDeletes = 1;

  // Ordered insertion; a duplicate is not inserted.
  void AddDelete(const CellTime &entry, int list);
  // Appends at the end; the caller knows the entry belongs last.
  void AppendDelete(const CellTime &entry, int list) { lists_[list].push_back(entry); }
  // True when some delete removes a cell with this time.
  bool CoversCell(const CellTime &cell) const;
  // True when the list already covers a new delete; list 1 is consulted only
  // for a version delete (`exact`).
  bool SubsumesDelete(const CellTime &entry, bool exact) const;
  // Fills `out` with the deletes that still matter: newer than `minTime`,
  // written after `minWriteTime` (when not 0), and not covered by `other`
  // (optional) or by what `out` already holds. Without `keepAll` at most
  // one column delete is kept.
  void CollectNewer(const MergeDeleteList *other, int64_t minTime, int64_t minWriteTime,
                    bool keepAll, MergeDeleteList *out) const;
  void Clear();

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
