// Questions about the cell times of spills, asked of their map entries: a
// family entry's range of cell times (none recorded: unbounded), whether
// an entry is older than given times, which given ranges it overlaps, and
// the range a set of entries covers. Family entries are found by id with a
// cursor that starts after the last hit.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "dbserver.pb.h"

namespace tesk {
namespace bulkload {

struct TimeSpan {
  int64_t min = std::numeric_limits<int64_t>::min();
  int64_t max = std::numeric_limits<int64_t>::max();
};

// A family and a time.
struct FamilyTime {
  int32_t familyId = 0;
  int64_t time = 0;
};

// A family's range of times, flagged once a map entry overlapped it.
struct FlaggedRange {
  int32_t familyId = 0;
  int64_t min = 0;
  int64_t max = 0;
  bool flagged = false;
};

// A map entry among others; a skipped one counts for nothing.
struct ChosenEntry {
  const fs::SpillMapEntry *entry = nullptr;
  bool skipped = false;
};

// The family entry's range, or the whole line when it records none.
TimeSpan FamilyEntryTimeRange(const fs::SpillMapEntry::FamilyEntry &family);
// True unless one range ends before the other starts.
bool RangesOverlap(const TimeSpan &a, const TimeSpan &b);
// True when every listed family that `entry` and the spill (its family ids
// `spillFamilies`) both have holds only cells older than its listed time.
bool EntryNewerThan(const std::vector<int32_t> &spillFamilies, const fs::SpillMapEntry &entry,
                    const std::vector<FamilyTime> &times);
// Each listed range of a family that `entry` and the spill both have and
// whose cells' range it overlaps is flagged and opened to the largest
// time; true when any was.
bool FlagOverlappingRanges(const std::vector<int32_t> &spillFamilies,
                           const fs::SpillMapEntry &entry, std::vector<FlaggedRange> *ranges);
// The smallest and largest cell time of the entries not skipped; (largest,
// smallest) when they have none.
TimeSpan CombinedTimeRange(const std::vector<ChosenEntry> &entries);

}  // namespace bulkload
}  // namespace tesk
