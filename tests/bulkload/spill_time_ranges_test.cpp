// Questions about spills' cell times asked of their map entries: entries
// built as a spill's map entry is, with families that record a range and
// one that records none (unbounded), and families the spill does not have.
#include "bulkload/spill/spill_time_ranges.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tesk {
namespace bulkload_test {
namespace {

using bulkload::ChosenEntry;
using bulkload::FamilyTime;
using bulkload::FlaggedRange;
using bulkload::TimeSpan;

// The two extremes are the ends of an unbounded span, and swapped they are the span of nothing.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// With `ranged` false the two times are ignored.
struct Family {
  int32_t id;
  bool ranged;
  int64_t min, max;
};

// Builds a map entry with the families in the given order, so families(i) is families[i].
fs::SpillMapEntry Entry(const std::vector<Family> &families) {
  fs::SpillMapEntry entry;
  for (const Family &f : families) {
    fs::SpillMapEntry::FamilyEntry *family = entry.add_families();
    family->set_familyid(f.id);
    // Leaves the time range unset rather than storing extremes. The functions under test must read
    // the missing field as all times.
    if (!f.ranged) continue;
    family->mutable_timerange()->set_minstamp(f.min);
    family->mutable_timerange()->set_maxstamp(f.max);
  }
  return entry;
}

// Families 1 (100..200), 2 (no range recorded), 3 (-50..-10).
const fs::SpillMapEntry kEntry =
    Entry({{1, true, 100, 200}, {2, false, 0, 0}, {3, true, -50, -10}});

// Both ends belong to a span: 1..5 and 5..9 share the time 5, while 1..5 and 6..9 share none. The
// pairs are also tried the other way round, since the answer must not depend on the order of the
// arguments.
TEST(SpillTimeRanges, RangesOverlapUnlessOneEndsBeforeTheOtherStarts) {
  const struct {
    TimeSpan a, b;
    bool overlap;
  } cases[] = {
      {{1, 5}, {5, 9}, true},  // a shared end point
      {{1, 5}, {6, 9}, false}, {{6, 9}, {1, 5}, false},
      {{1, 9}, {3, 4}, true},  // one inside the other
      {{3, 4}, {1, 9}, true},  {{kMin, kMax}, {7, 7}, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(bulkload::RangesOverlap(c.a, c.b), c.overlap)
        << c.a.min << ".." << c.a.max << " " << c.b.min << ".." << c.b.max;
  }
  // The argument is a position and not a family id: position 1 holds family 2, which has no range,
  // and position 2 holds family 3.
  const TimeSpan unbounded = bulkload::FamilyEntryTimeRange(kEntry.families(1));
  EXPECT_EQ(unbounded.min, kMin);
  EXPECT_EQ(unbounded.max, kMax);
  const TimeSpan ranged = bulkload::FamilyEntryTimeRange(kEntry.families(2));
  EXPECT_EQ(ranged.min, -50);
  EXPECT_EQ(ranged.max, -10);
}

// A listed time must lie strictly above the family's maximum: for family 1 with 100..200, 201
// passes and 200 does not. One listed family that falls short is enough for false, and a family
// without a range falls short of any time, even the greatest.
TEST(SpillTimeRanges, AnEntryIsNewerThanTimesAboveItsFamiliesLatestCells) {
  const std::vector<int32_t> spill = {1, 2, 3};
  // A listed family counts if it is in both the spill's ids and the entry. Leaving 2 out of the
  // ids turns its unbounded range from a sure false into something ignored, and an empty list has
  // nothing to fall short, so it gives true.
  const struct {
    const char *what;
    std::vector<int32_t> spill;
    std::vector<FamilyTime> times;
    bool newer;
  } cases[] = {
      {"above every listed family's latest cell", spill, {{1, 201}, {3, -9}}, true},
      {"at a family's latest cell is not above it", spill, {{1, 200}}, false},
      {"one family that is not", spill, {{3, 0}, {1, 150}}, false},
      {"a family without a range holds cells of any time", spill, {{2, kMax}}, false},
      {"families the entry lacks do not count", spill, {{9, kMin}, {1, 300}}, true},
      {"families the spill lacks do not count", {1, 3}, {{2, kMin}, {1, 300}}, true},
      {"nothing listed", spill, {}, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(bulkload::EntryNewerThan(c.spill, kEntry, c.times), c.newer) << c.what;
  }
}

TEST(SpillTimeRanges, RangesAnEntryOverlapsAreFlaggedAndOpenedToTheLatestTime) {
  const struct {
    const char *what;
    std::vector<int32_t> spill;
    FlaggedRange range;
    bool flagged;
  } cases[] = {
      {"overlapping at the entry's first cell", {1, 2, 3}, {1, 0, 100}, true},
      {"after the entry's last cell", {1, 2, 3}, {1, 201, 300}, false},
      {"before the entry's first cell", {1, 2, 3}, {3, -100, -51}, false},
      {"a family without a range overlaps everything", {1, 2, 3}, {2, 5, 5}, true},
      {"a family the entry lacks", {1, 2, 3, 9}, {9, kMin, kMax}, false},
      {"a family the spill lacks", {1, 3}, {2, 5, 5}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh list for each case, since the call changes the ranges in place.
    std::vector<FlaggedRange> ranges = {c.range};
    EXPECT_EQ(bulkload::FlagOverlappingRanges(c.spill, kEntry, &ranges), c.flagged);
    EXPECT_EQ(ranges[0].flagged, c.flagged);
    // The start stays as it was. Only a flagged range has its end moved: 0..100 meets 100..200 at
    // 100 and becomes 0 up to the greatest time, while 201..300 is left alone.
    EXPECT_EQ(ranges[0].min, c.range.min);
    EXPECT_EQ(ranges[0].max, c.flagged ? kMax : c.range.max);
  }
  // Several at once: each listed range is judged on its own.
  std::vector<FlaggedRange> ranges = {{1, 300, 400}, {3, -20, -20}, {1, 150, 160}};
  // True as soon as one range is flagged. Family 1 is listed twice with different results:
  // 300..400 lies after its last cell at 200, 150..160 lies inside.
  EXPECT_TRUE(bulkload::FlagOverlappingRanges({1, 2, 3}, kEntry, &ranges));
  EXPECT_FALSE(ranges[0].flagged);
  EXPECT_TRUE(ranges[1].flagged);
  EXPECT_TRUE(ranges[2].flagged);
}

// The combined span runs from the least start to the greatest end over the families of the entries
// that are not skipped. Here that is min(10, 5, 30) = 5 to max(20, 8, 90) = 90.
TEST(SpillTimeRanges, EntriesTogetherCoverTheirFamiliesRanges) {
  // The cases hold pointers to these entries, so they have to live as long as the table of cases.
  const fs::SpillMapEntry early = Entry({{1, true, 10, 20}, {3, true, 5, 8}});
  const fs::SpillMapEntry late = Entry({{1, true, 30, 90}});
  const fs::SpillMapEntry open = Entry({{4, false, 0, 0}});
  const fs::SpillMapEntry bare = Entry({});
  // With nothing to cover, the result is the inverted span from the greatest time to the least.
  // Callers can tell it from a real span because its min is above its max.
  const struct {
    const char *what;
    std::vector<ChosenEntry> entries;
    TimeSpan combined;
  } cases[] = {
      {"two entries", {{&early, false}, {&late, false}}, {5, 90}},
      {"a skipped entry counts for nothing", {{&early, true}, {&late, false}}, {30, 90}},
      {"an entry with an unbounded family", {{&late, false}, {&open, false}}, {kMin, kMax}},
      {"no entries", {}, {kMax, kMin}},
      {"all skipped or without families", {{&early, true}, {&bare, false}}, {kMax, kMin}},
  };
  for (const auto &c : cases) {
    const TimeSpan combined = bulkload::CombinedTimeRange(c.entries);
    EXPECT_EQ(combined.min, c.combined.min) << c.what;
    EXPECT_EQ(combined.max, c.combined.max) << c.what;
  }
}

}  // namespace
}  // namespace bulkload_test
}  // namespace tesk
