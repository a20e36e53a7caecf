/*
 * Feeds the limiter chosen millisecond ticks to check that the first failure prints, and later
 * ones only at the 101st or once 60 s have passed.
 */
#include <gtest/gtest.h>

#include "rpc/frame/frame_ticket_failure_limit.h"

namespace tesk {
namespace {

TEST(FrameTicketFailureLimit, HundredAndTwoFailuresWithinAMinute) {
  TicketFailureRateLimit limit;
  auto first = limit.Hit(5000);
  EXPECT_TRUE(first.print);
  EXPECT_FALSE(first.with_count);
  for (int i = 2; i <= 101; ++i) EXPECT_FALSE(limit.Hit(5000 + i).print) << i;
  auto report = limit.Hit(6000);
  EXPECT_TRUE(report.print);
  EXPECT_TRUE(report.with_count);
  EXPECT_EQ(report.count, 101u);
  // The count starts again.
  EXPECT_FALSE(limit.Hit(6001).print);
}

TEST(FrameTicketFailureLimit, AMinuteLaterTheCountIsReported) {
  TicketFailureRateLimit limit;
  ASSERT_TRUE(limit.Hit(0).print);
  EXPECT_FALSE(limit.Hit(1000).print);
  EXPECT_FALSE(limit.Hit(60000).print);  // exactly 60 s is not more than 60 s
  // Ticks 1000, 60000 and 60001 make 3; the failure printed at 0 is not counted.
  auto report = limit.Hit(60001);
  EXPECT_TRUE(report.print);
  EXPECT_EQ(report.count, 3u);
}

}  // namespace
}  // namespace tesk
