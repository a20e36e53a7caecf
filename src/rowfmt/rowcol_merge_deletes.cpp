#include "rowfmt/rowcol_merge_deletes.h"

namespace tesk {
namespace {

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
  return BothWritten(a, b) ? CompareStampsOf(a, b) : Sign(a.sourceRank, b.sourceRank);
}

void MergeDeleteList::AddDelete(const CellTime &entry, int list) {
  std::vector<CellTime> &v = lists_[list];
  size_t at = 0;
  for (; at < v.size(); ++at) {
    const int c = CompareEntries(entry, v[at]);
    if (c == 0) return;
    if (c > 0) break;
  }
  v.insert(v.begin() + ptrdiff_t(at), entry);
}

bool MergeDeleteList::CoversCell(const CellTime &cell) const {
  for (const CellTime &e : lists_[kColumnDeletes]) {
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

bool MergeDeleteList::SubsumesDelete(const CellTime &entry, bool exact) const {
  for (const CellTime &e : lists_[kColumnDeletes]) {
    if (e.time < entry.time) break;
    if (EntrySubsumes(e, entry)) return true;
  }
  if (!exact) return false;
  for (const CellTime &e : lists_[kVersionDeletes]) {
    if (e.time > entry.time) continue;
    if (e.time < entry.time) break;
    if (EntrySubsumes(e, entry)) return true;
  }
  return false;
}

void MergeDeleteList::CollectNewer(const MergeDeleteList *other, int64_t minTime,
                                   int64_t minWriteTime, bool keepAll,
                                   MergeDeleteList *out) const {
  out->Clear();
  auto coveredIn = [](const MergeDeleteList *list, const CellTime &e) {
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
    if (!keepAll) break;
  }
  for (const CellTime &e : lists_[kVersionDeletes]) {
    if (e.time <= minTime) continue;
    if (minWriteTime != 0 && e.writeTime <= minWriteTime) continue;
    if ((other != nullptr && other->SubsumesDelete(e, true)) || out->SubsumesDelete(e, true)) {
      continue;
    }
    out->AppendDelete(e, kVersionDeletes);
  }
}

void MergeDeleteList::Clear() {
  lists_[0].clear();
  lists_[1].clear();
}

}  // namespace tesk
