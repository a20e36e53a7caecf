// The memory alarm and the capped percentage of a registration or heartbeat
// report.
#include <gtest/gtest.h>

#include "cidcache/heartbeat_stats.h"

namespace tesk {
namespace {

TEST(HeartbeatStatsFields, MemoryAlarmInWholeMiB) {
  fs::grix::FileServerHeartbeatStats stats;
  SetMemoryAlarm(3 * 1024 + 1023, 2048, &stats);
  EXPECT_TRUE(stats.memalarm());
  EXPECT_EQ(stats.rssmb(), 3u);
  EXPECT_EQ(stats.rssalarmmb(), 2u);
}

TEST(HeartbeatStatsFields, CappedPercentage) {
  struct Case {
    uint64_t part, whole, percent;
  };
  for (const Case &c : {Case{1, 4, 25}, Case{0, 5, 0}, Case{5, 0, 99}, Case{99, 100, 99},
                        Case{100, 100, 99}, Case{7, 3, 99},
                        Case{~0ull - 1, ~0ull, 99}, Case{1ull << 62, 1ull << 63, 50}}) {
    EXPECT_EQ(CappedPercentage(c.part, c.whole), c.percent) << c.part << "/" << c.whole;
  }
}

}  // namespace
}  // namespace tesk
