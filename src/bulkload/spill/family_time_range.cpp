/*
 * Keeps one time range per family in a flat vector, which Find searches from a cursor that Widen
 * and WidenBy move along through it.
 */
#include "bulkload/spill/family_time_range.h"

#include <algorithm>

namespace tesk {
namespace bulkload {

TimeRangeTable::TimeRangeTable(const std::vector<int32_t> &familyIds) {
  entries_.reserve(familyIds.size());
  for (int32_t id : familyIds) entries_.push_back(FamilyTimeRange{id});
}

FamilyTimeRange *TimeRangeTable::Find(int32_t familyId) {
  const size_t n = entries_.size();
  for (size_t i = 0; i < n; ++i) {
    // With families 1, 2, 3 and the cursor at 1, looking up 3 takes two tries and sets the cursor
    // back to 0. A miss leaves it where it was.
    const size_t at = (cursor_ + i) % n;
    if (entries_[at].familyId == familyId) {
      cursor_ = (at + 1) % n;
      return &entries_[at];
    }
  }
  return nullptr;
}

bool TimeRangeTable::Widen(int32_t familyId, int64_t minTs, int64_t maxTs) {
  FamilyTimeRange *range = Find(familyId);
  if (range == nullptr) return false;
  range->minTs = std::min(range->minTs, minTs);
  range->maxTs = std::max(range->maxTs, maxTs);
  return true;
}

void TimeRangeTable::WidenBy(const TimeRangeTable &other) {
  for (const FamilyTimeRange &range : other.entries_) {
    // An untouched range still has minTs above maxTs and holds nothing to merge.
    if (range.minTs <= range.maxTs) Widen(range.familyId, range.minTs, range.maxTs);
  }
}

}  // namespace bulkload
}  // namespace tesk
