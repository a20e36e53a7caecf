/*
 * Answers time questions by pairing listed families with the family entries of a map entry. A
 * listed family counts only when both the entry and the spill's id list have it; the others are
 * passed over. A family entry without a recorded range covers the whole line, which makes the
 * answers cautious: it overlaps every properly ordered range and is never older than a given time.
 */
#include "bulkload/spill/spill_time_ranges.h"

#include <algorithm>

namespace tesk {
namespace bulkload {

namespace {

// The family entries of one map entry by id; a search starts after the
// last hit, so families asked in the entry's order are found at once.
class FamilyEntries {
 public:
  explicit FamilyEntries(const fs::SpillMapEntry &entry) : entry_(entry) {}
  // The search wraps around, so order affects only speed: after a hit on the last of 3 entries the
  // cursor is back at 0. With no entries the loop is not entered and the modulo never sees 0.
  const fs::SpillMapEntry::FamilyEntry *Find(int32_t familyId) {
    const int n = entry_.families_size();
    for (int i = 0; i < n; ++i) {
      const int at = (cursor_ + i) % n;
      if (entry_.families(at).familyid() == familyId) {
        cursor_ = (at + 1) % n;
        return &entry_.families(at);
      }
    }
    return nullptr;
  }

 private:
  const fs::SpillMapEntry &entry_;
  int cursor_ = 0;
};

bool SpillHas(const std::vector<int32_t> &spillFamilies, int32_t familyId) {
  return std::find(spillFamilies.begin(), spillFamilies.end(), familyId) != spillFamilies.end();
}

}  // namespace

TimeSpan FamilyEntryTimeRange(const fs::SpillMapEntry::FamilyEntry &family) {
  if (!family.has_timerange()) return TimeSpan();
  return TimeSpan{family.timerange().minstamp(), family.timerange().maxstamp()};
}

// Both ends are inclusive: 1..5 and 5..9 overlap, 1..4 and 5..9 do not.
bool RangesOverlap(const TimeSpan &a, const TimeSpan &b) {
  return !(b.max < a.min || a.max < b.min);
}

bool EntryNewerThan(const std::vector<int32_t> &spillFamilies, const fs::SpillMapEntry &entry,
                    const std::vector<FamilyTime> &times) {
  FamilyEntries families(entry);
  for (const FamilyTime &listed : times) {
    const fs::SpillMapEntry::FamilyEntry *family = families.Find(listed.familyId);
    if (family == nullptr || !SpillHas(spillFamilies, listed.familyId)) continue;
    // An equal time is not enough: a listed time of 50 fails against a largest cell time of 50,
    // and 51 passes.
    if (!(listed.time > FamilyEntryTimeRange(*family).max)) return false;
  }
  return true;
}

bool FlagOverlappingRanges(const std::vector<int32_t> &spillFamilies,
                           const fs::SpillMapEntry &entry, std::vector<FlaggedRange> *ranges) {
  FamilyEntries families(entry);
  bool any = false;
  for (FlaggedRange &listed : *ranges) {
    const fs::SpillMapEntry::FamilyEntry *family = families.Find(listed.familyId);
    if (family == nullptr || !SpillHas(spillFamilies, listed.familyId)) continue;
    if (!RangesOverlap(TimeSpan{listed.min, listed.max}, FamilyEntryTimeRange(*family))) continue;
    // The wider range stays in the list for later calls: 10..20 meeting an entry of 15..30 becomes
    // 10..largest, and then also overlaps an entry of 100..200.
    listed.max = std::numeric_limits<int64_t>::max();
    listed.flagged = true;
    any = true;
  }
  return any;
}

TimeSpan CombinedTimeRange(const std::vector<ChosenEntry> &entries) {
  // Starting inverted lets the first span replace both ends.
  TimeSpan combined{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  for (const ChosenEntry &chosen : entries) {
    if (chosen.skipped || chosen.entry == nullptr) continue;
    for (const fs::SpillMapEntry::FamilyEntry &family : chosen.entry->families()) {
      const TimeSpan span = FamilyEntryTimeRange(family);
      combined.min = std::min(combined.min, span.min);
      combined.max = std::max(combined.max, span.max);
    }
  }
  return combined;
}

}  // namespace bulkload
}  // namespace tesk
