// The pauses of the location-server loops and the names of ticket errors.
#include <gtest/gtest.h>

#include "cache_fixture.h"
#include "cidcache/grix_backoff.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_cidcache {
namespace {

// The table pins the rules by example. With a hard mount GrixBackoff sleeps one second per try up
// to 90, so 9 tries give 9 and 120 give 90; with a soft mount it stays at 1. GrixFastBackoff
// matches that on a regular mount and drops to 1 otherwise, as in the row with 5 tries. The
// exponential value ignores the cap of 90 and stops at 16.
TEST(BackoffTest, PausesByTriesAndMountKind) {
  struct Case {
    int64_t tries;
    bool hard;
    bool regular;
    int64_t backoff;      // GrixBackoff, seconds slept
    int64_t fast;         // GrixFastBackoff
    int64_t exponential;  // GrixExponentialBackoffSeconds
  } cases[] = {
      {0, true, true, 0, 0, 0},
      {1, false, true, 1, 1, 0},
      {2, false, false, 1, 1, 1},
      {3, true, true, 3, 3, 2},
      {5, true, false, 5, 1, 4},
      {9, true, true, 9, 9, 16},
      {120, true, true, 90, 90, 16},
      {120, false, true, 1, 1, 16},
  };
  BackoffClock clock;
  ScopedClockOverride use(clock);
  // Recording is switched through the class, not through this clock object, so the test has to
  // switch it off again at its end.
  BackoffClock::RecordSleeps();
  for (const Case &c : cases) {
    clock.ClearSleeps();
    EXPECT_EQ(GrixBackoff(c.tries, c.hard), c.backoff) << c.tries;
    // Exactly one sleep is expected per case, and a pause of 0 seconds is still recorded as an
    // entry of 0. The list is cleared at the top of each round, otherwise earlier cases would add
    // to it.
    EXPECT_EQ(clock.SleptMillis(), std::vector<int64_t>{c.backoff * 1000}) << c.tries;
    EXPECT_EQ(GrixFastBackoff(c.regular, c.tries, c.hard), c.fast) << c.tries;
    EXPECT_EQ(GrixExponentialBackoffSeconds(c.tries, c.hard), c.exponential) << c.tries;
  }
  // Both ends of the range are allowed results.
  for (int i = 0; i < 100; ++i) {
    const uint64_t ms = RandomInRange(100, 500);
    EXPECT_GE(ms, 100u);
    EXPECT_LE(ms, 500u);
  }
  BackoffClock::RecordSleeps(false);
}

// Every pause says what it waits for under the client's trace module.
TEST(BackoffTest, PausesAreTracedUnderTheClientModule) {
  BackoffClock clock;
  ScopedClockOverride use(clock);
  BackoffClock::RecordSleeps();
  const std::string text = testing_support::TraceOf({TraceModule::Client}, [] {
    GrixBackoff(4, true);
    GrixFastBackoff(false, 2, true);
    GrixExponentialBackoffSeconds(5, false);
  });
  BackoffClock::RecordSleeps(false);
  // Three functions ran but one sleep is recorded: the fast and exponential variants return or
  // trace their seconds without sleeping through this clock.
  EXPECT_EQ(clock.SleptMillis(), std::vector<int64_t>{4000});
  // The last expected line comes from the exponential call: it was given 5 tries, yet it is traced
  // under the GrixBackoff name with 4.
  for (const char *line : {"GrixBackoff: numTries: 4, isHardMount: 1, Sleeping for 4 seconds",
                           "GrixFastBackoff: numTries: 2, isHardMount: 1, Sleeping for 1 seconds",
                           "GrixBackoff: numTries: 4, isHardMount: 0, Sleeping for 4 seconds"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// A code outside the table still yields a printable string rather than null, so callers that must
// tell ticket errors apart need IsTicketError.
TEST(BackoffTest, TicketErrorNames) {
  EXPECT_STREQ(TicketErrorName(127), "expired ticket");
  EXPECT_STREQ(TicketErrorName(20020), "no ticket");
  EXPECT_STREQ(TicketErrorName(20021), "invalid ticket");
  EXPECT_STREQ(TicketErrorName(2), "unknown reason");
  EXPECT_FALSE(IsTicketError(2));
}

}  // namespace
}  // namespace testing_cidcache
}  // namespace tesk
