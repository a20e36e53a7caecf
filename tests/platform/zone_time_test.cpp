/*
 * Checks the UTC conversions against fixed instants in both directions, the refusal of other zone
 * names, and the thread-safe local conversion against localtime_r. The local test compares two
 * answers for one instant instead of using constants, so it holds in whatever zone the machine is
 * set to.
 */
#include "platform/zone_time.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace tesk {
namespace {

TEST(ZoneTime, UtcConversionsBothWays) {
  struct Case {
    time_t seconds;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {-1, 1969, 12, 31, 23, 59, 59},
      {951782400, 2000, 2, 29, 0, 0, 0},
      {2147483647, 2038, 1, 19, 3, 14, 7},
      {2147483648, 2038, 1, 19, 3, 14, 8},  // past 32-bit seconds
      {4102444800, 2100, 1, 1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    struct tm tm;
    ASSERT_EQ(LocalTimeInZone("UTC", &c.seconds, &tm), &tm);
    EXPECT_EQ(tm.tm_year + 1900, c.year);
    EXPECT_EQ(tm.tm_mon + 1, c.month);
    EXPECT_EQ(tm.tm_mday, c.day);
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_min, c.minute);
    EXPECT_EQ(tm.tm_sec, c.second);
    // The fields just checked go back in, so each row must return to the second it started from.
    EXPECT_EQ(MakeTimeInZone("UTC", &tm), c.seconds);
  }
}

TEST(ZoneTime, OtherZonesAreRefused) {
  time_t t = 0;
  struct tm tm{};
  // Cleared first, so that the EINVAL below can only come from the refused call.
  errno = 0;
  EXPECT_EQ(LocalTimeInZone("Europe/Paris", &t, &tm), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(LocalTimeInZone(nullptr, &t, &tm), nullptr);
  // Names match by case: "utc" is refused although "UTC" is served, and this direction reports a
  // refusal as -1.
  EXPECT_EQ(MakeTimeInZone("utc", &tm), -1);
}

TEST(ZoneTime, LocalTimeIsTheSystemsLocalTime) {
  time_t t = 951782400;
  struct tm ours{}, system{};
  ASSERT_EQ(LocalTimeThreadSafe(&t, &ours), &ours);
  ASSERT_EQ(localtime_r(&t, &system), &system);
  // Field by field: the padding of struct tm holds nothing to compare.
  const int a[] = {ours.tm_sec, ours.tm_min, ours.tm_hour, ours.tm_mday, ours.tm_mon,
                   ours.tm_year, ours.tm_wday, ours.tm_yday, ours.tm_isdst};
  const int b[] = {system.tm_sec, system.tm_min, system.tm_hour, system.tm_mday, system.tm_mon,
                   system.tm_year, system.tm_wday, system.tm_yday, system.tm_isdst};
  EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
  EXPECT_EQ(ours.tm_gmtoff, system.tm_gmtoff);
}

}  // namespace
}  // namespace tesk
