// Per family of a spill, the lowest and highest cell time stamp of its
// values. Lookups start after the last hit and wrap round, so rows that
// name the same families in the same order find each at the first try.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tesk {
namespace bulkload {

struct FamilyTimeRange {
  int32_t familyId = 0;
  int64_t minTs = std::numeric_limits<int64_t>::max();
  int64_t maxTs = std::numeric_limits<int64_t>::min();
};

class TimeRangeTable {
 public:
  explicit TimeRangeTable(const std::vector<int32_t> &familyIds);
  // The family's entry, or null when the table has none.
  FamilyTimeRange *Find(int32_t familyId);
  // False when the table has no entry for the family.
  bool Widen(int32_t familyId, int64_t minTs, int64_t maxTs);
  // Widens every family by the other table's range of it.
  void WidenBy(const TimeRangeTable &other);
  const std::vector<FamilyTimeRange> &entries() const { return entries_; }

 private:
  std::vector<FamilyTimeRange> entries_;
  size_t cursor_ = 0;
};

}  // namespace bulkload
}  // namespace tesk
