// The process memory monitor: thresholds, alarm states and the exit above
// the highest threshold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "cidcache/memory_monitor.h"

namespace tesk {
namespace testing_cidcache {
namespace {

// Checks how the thresholds are derived and how Check turns a resident size into a kept, raised or
// cleared alarm, or into the end of the process. Thresholds and a reader callback are set first;
// Check then asks the reader for a size in KiB and compares it. The alarm state lives in the
// monitor between checks, so the result depends on earlier sizes too.
TEST(MemoryMonitorTest, ThresholdsFromHeapSizeAndDiePercent) {
  // 1000 MiB are 1024000 KiB, which is the low threshold; alarm is 1.1 times and die 1.3 times
  // that.
  const MemoryThresholds heap = ThresholdsFromHeapSizeMib(1000);
  EXPECT_EQ(heap.lowKib, 1024000u);
  EXPECT_EQ(heap.alarmKib, 1126400u);
  EXPECT_EQ(heap.dieKib, 1331200u);
  // A huge heap size stays ordered instead of wrapping.
  const MemoryThresholds huge = ThresholdsFromHeapSizeMib(UINT64_MAX);
  EXPECT_LT(huge.lowKib, huge.alarmKib);
  EXPECT_LT(huge.alarmKib, huge.dieKib);

  struct Case {
    uint64_t percent, residentKib, machineKib, dieKib;
  } cases[] = {
      {20, 1000000, 8 * 1024 * 1024, 4194304},  // 4 GiB floor
      {20, 4000000, 8 * 1024 * 1024, 6000000},  // 1.5 * resident
      {50, 1000000, 16 * 1024 * 1024, 8388608}, // machine share
      {10, 1000001, 1024 * 1024, 4194304},
  };
  // The die threshold is the largest of 4 GiB, 1.5 times the resident size and the given
  // percentage of the machine's memory. In the last row the floor wins even though the machine has
  // only 1 GiB.
  for (const Case &c : cases) {
    const MemoryThresholds t =
        ThresholdsFromDiePercent(c.percent, c.residentKib, c.machineKib);
    EXPECT_EQ(t.dieKib, c.dieKib) << c.residentKib;
    EXPECT_EQ(t.alarmKib,
              static_cast<uint64_t>(0.8 * static_cast<double>(c.dieKib)));
    EXPECT_EQ(t.lowKib,
              static_cast<uint64_t>(0.6 * static_cast<double>(c.dieKib)));
  }
  // Fractions are cut off, not rounded up: 0.8 * 4194304 is 3355443.2 and 0.6 * 4194304 is
  // 2516582.4.
  const MemoryThresholds floor = ThresholdsFromDiePercent(20, 1000000, 1024);
  EXPECT_EQ(floor.alarmKib, 3355443u);
  EXPECT_EQ(floor.lowKib, 2516582u);
}

struct FakeResident {
  uint64_t kib = 0;
  int reads = 0;
};

TEST(MemoryMonitorTest, AlarmRaisedKeptAndClearedByResidentSize) {
  FakeResident fake;
  MemoryMonitor monitor;
  monitor.SetThresholds(ThresholdsFromHeapSizeMib(1000));
  monitor.SetReader([&fake](uint64_t *kib) {
    *kib = fake.kib;
    return 0;
  });
  struct Step {
    uint64_t kib;
    bool alarm;
  } steps[] = {
      {1126400, false}, // equal to the alarm threshold: nothing
      {1200000, true},  // above: raised
      {1100000, true},  // between low and alarm: kept
      {1200000, true},  // raised again
      {1024000, true},  // equal to low: kept
      {1000000, false}, // below low: cleared
      {1100000, false}, // between: stays clear
  };
  // The steps must run in this order on one monitor: 1100000 KiB is expected with the alarm on
  // after a raise and off after a clear.
  for (const Step &s : steps) {
    fake.kib = s.kib;
    monitor.Check();
    EXPECT_EQ(monitor.AlarmRaised(), s.alarm) << s.kib;
    EXPECT_EQ(monitor.LastResidentKib(), s.kib);
  }
}

TEST(MemoryMonitorTest, UnsetThresholdOrUnreadableSizeChangesNothing) {
  FakeResident fake;
  fake.kib = 5000000;
  // Each turn zeroes one threshold: low, then alarm, then die.
  for (int off = 0; off < 3; ++off) {
    MemoryThresholds t = ThresholdsFromHeapSizeMib(1000);
    (off == 0 ? t.lowKib : off == 1 ? t.alarmKib : t.dieKib) = 0;
    MemoryMonitor monitor;
    monitor.SetThresholds(t);
    monitor.SetReader([&fake](uint64_t *kib) {
      ++fake.reads;
      *kib = fake.kib;
      return 0;
    });
    monitor.Check(); // would end the process if it compared
    EXPECT_FALSE(monitor.AlarmRaised());
  }
  // A zero threshold makes Check return before it calls the reader at all.
  EXPECT_EQ(fake.reads, 0);

  MemoryMonitor monitor;
  monitor.SetThresholds(ThresholdsFromHeapSizeMib(1000));
  // A nonzero return means no size was read, so the last resident size stays 0.
  monitor.SetReader([](uint64_t *) { return 2; });
  monitor.Check();
  EXPECT_FALSE(monitor.AlarmRaised());
  EXPECT_EQ(monitor.LastResidentKib(), 0u);
}

TEST(MemoryMonitorTest, ProcessReaderGivesResidentSize) {
  uint64_t kib = 0;
  ASSERT_EQ(ReadResidentSizeKib(&kib), 0);
  EXPECT_GT(kib, 0u);
  EXPECT_GT(MachineMemoryKib(), kib);
}

TEST(MemoryMonitorDeathTest, AboveDieThresholdEndsProcessWithStatusZero) {
  // This style runs the test binary afresh for the child instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    MemoryMonitor monitor;
    monitor.SetThresholds(ThresholdsFromHeapSizeMib(1000));
    monitor.SetReader([](uint64_t *kib) {
      *kib = 1331201;
      return 0;
    });
    monitor.Check();
    fprintf(stderr, "still running\n");
    // Reached only if Check returns; status 3 then fails the expected 0.
    _exit(3);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace testing_cidcache
} // namespace tesk
