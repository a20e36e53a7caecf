/*
 * Keeps the deletes met during a merge in two descending lists and answers whether a cell or a
 * further delete is already covered by them. The falling order of times lets the covering lookups
 * stop at the first entry older than what is asked about. AddDelete searches for the right place,
 * while AppendDelete trusts its caller, so the order checks exist to catch a wrong append.
 */
#include "rowfmt/rowcol_merge_deletes.h"

#include "platform/check.h"

namespace tesk {
namespace {

// Compares instead of subtracting, so that 64-bit times far apart cannot overflow.
template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

bool BothWritten(const CellTime &a, const CellTime &b) {
  return a.writeTime != 0 && b.writeTime != 0;
}

int CompareStampsOf(const CellTime &a, const CellTime &b) {
  const int c = Sign(a.writeTime, b.writeTime);
  return c != 0 ? c : Sign(a.uniq, b.uniq);
}

// The list order: positive when `a` comes before `b`.
int CompareEntries(const CellTime &a, const CellTime &b) {
  const int c = CompareCellTimes(a, b);
  return c != 0 ? c : CompareWriteStamps(a, b);
}

// A delete `d` covered by an entry `e` of no smaller time.
bool EntrySubsumes(const CellTime &e, const CellTime &d) {
  // Equal stamps count as covered here, unlike in CoversCell, where a tie leaves the cell alive.
  // With e written at (50, 2), deletes written at (50, 1) and (50, 2) are covered, but (50, 3) is
  // not.
  return d.writeTime == 0 || e.writeTime == 0 ||
         (e.writeTime == d.writeTime && e.uniq == d.uniq) || CompareStampsOf(e, d) > 0;
}

// An entry `x` of no smaller time that is not older than `e`.
bool NotOlder(const CellTime &x, const CellTime &e) {
  return x.time >= e.time && (!BothWritten(x, e) || CompareStampsOf(x, e) >= 0);
}

}  // namespace

int CompareCellTimes(const CellTime &a, const CellTime &b) { return Sign(a.time, b.time); }

int CompareWriteStamps(const CellTime &a, const CellTime &b) {
  // One missing writeTime is enough to let the rank decide; the higher sourceRank then counts as
  // newer.
  return BothWritten(a, b) ? CompareStampsOf(a, b) : Sign(a.sourceRank, b.sourceRank);
}

void RowColDeleteList::Reserve(int list) {
  std::vector<CellTime> &v = lists_[list];
  if (v.size() == v.capacity()) v.reserve(v.capacity() + 8);
}

void RowColDeleteList::AddDelete(const CellTime &entry, int list) {
  std::vector<CellTime> &v = lists_[list];
  size_t at = 0;
  for (; at < v.size(); ++at) {
    // Into times 90 and 40, an entry of 70 stops at index 1 and goes between them; one of 20 runs
    // to the end.
    const int c = CompareEntries(entry, v[at]);
    if (c == 0) return;
    if (c > 0) break;
  }
  Reserve(list);
  v.insert(v.begin() + ptrdiff_t(at), entry);
}

void RowColDeleteList::AppendDelete(const CellTime &entry, int list) {
  Reserve(list);
  lists_[list].push_back(entry);
}

bool RowColDeleteList::Equals(const RowColDeleteList &a, const RowColDeleteList &b) {
  for (int list = 0; list < 2; ++list) {
    const std::vector<CellTime> &x = a.lists_[list], &y = b.lists_[list];
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i].time != y[i].time || x[i].writeTime != y[i].writeTime || x[i].uniq != y[i].uniq) {
        return false;
      }
    }
  }
  return true;
}

bool RowColDeleteList::CoversCell(const CellTime &cell) const {
  for (const CellTime &e : lists_[kColumnDeletes]) {
    // A column delete reaches versions at or below its own time, so no later entry can reach this
    // cell either.
    if (e.time < cell.time) break;
    if (CompareWriteStamps(e, cell) > 0) return true;
  }
  for (const CellTime &e : lists_[kVersionDeletes]) {
    if (e.time > cell.time) continue;
    if (e.time < cell.time) break;
    if (CompareWriteStamps(e, cell) > 0) return true;
  }
  return false;
}

bool RowColDeleteList::SubsumesDelete(const CellTime &entry, int deleteType) const {
  for (const CellTime &e : lists_[kColumnDeletes]) {
    if (e.time < entry.time) break;
    if (EntrySubsumes(e, entry)) return true;
  }
  // An exact delete removes a single version and so can never stand in for a column delete.
  if (deleteType != DeleteTypeExact) return false;
  for (const CellTime &e : lists_[kVersionDeletes]) {
    if (e.time > entry.time) continue;
    if (e.time < entry.time) break;
    if (EntrySubsumes(e, entry)) return true;
  }
  return false;
}

void RowColDeleteList::CollectNewer(const RowColDeleteList *other, int64_t minTime,
                                   int64_t minWriteTime, bool keepAll,
                                   RowColDeleteList *out) const {
  // Cleared before anything is read, so `out` must be neither this list nor `other`.
  out->Clear();
  auto coveredIn = [](const RowColDeleteList *list, const CellTime &e) {
    if (list == nullptr) return false;
    for (const CellTime &x : list->lists_[kColumnDeletes]) {
      if (NotOlder(x, e)) return true;
    }
    return false;
  };
  for (const CellTime &e : lists_[kColumnDeletes]) {
    if (e.time <= minTime) continue;
    if (minWriteTime != 0 && (e.writeTime == 0 || e.writeTime <= minWriteTime)) continue;
    if (coveredIn(other, e) || coveredIn(out, e)) continue;
    out->AppendDelete(e, kColumnDeletes);
    // Times descend, so the first survivor is the one with the highest reach.
    if (!keepAll) break;
  }
  for (const CellTime &e : lists_[kVersionDeletes]) {
    if (e.time <= minTime) continue;
    if (minWriteTime != 0 && e.writeTime <= minWriteTime) continue;
    // Runs after the column loop on purpose: the column deletes already in `out` also drop the
    // version deletes they cover.
    if ((other != nullptr && other->SubsumesDelete(e, DeleteTypeExact)) ||
        out->SubsumesDelete(e, DeleteTypeExact)) {
      continue;
    }
    out->AppendDelete(e, kVersionDeletes);
  }
}

void RowColDeleteList::Clear() {
  lists_[0].clear();
  lists_[1].clear();
}

void RowColDeleteList::CheckOrder() const {
  for (const std::vector<CellTime> &v : lists_) {
    for (size_t i = 1; i < v.size(); ++i) {
      // The next entry's time is not greater, and on equal times it comes
      // strictly after by write stamp or rank.
      int cmp = CompareCellTimes(v[i], v[i - 1]);
      TESK_CHECK(cmp <= 0);
      if (cmp == 0) {
        cmp = CompareWriteStamps(v[i], v[i - 1]);
        TESK_CHECK(cmp < 0);
      }
    }
  }
}

void RowColDeleteList::Validate() const {
  CheckOrder();
  if (lists_[kColumnDeletes].empty()) return;
  RowColDeleteList tmpList;
  // Only the column deletes are copied, because asking this list itself would find each version
  // delete covered by its own entry.
  for (const CellTime &e : lists_[kColumnDeletes]) tmpList.AppendDelete(e, kColumnDeletes);
  for (const CellTime &ts : lists_[kVersionDeletes]) {
    TESK_CHECK(!tmpList.SubsumesDelete(ts, DeleteTypeExact));
  }
}

}  // namespace tesk
