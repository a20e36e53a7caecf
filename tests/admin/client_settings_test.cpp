// The client settings of administration: the RDMA permission and its
// countdown, the slow-operation threshold's control word, and the ids of
// the calling thread.
#include <gtest/gtest.h>

#include "admin/container_admin.h"
#include "admin/slow_ops_threshold.h"
#include "fs/client/client_settings.h"
#include "fs/client/fenn_client.h"
#include "fs/client/thread_user.h"

namespace tesk {
namespace {

// A client that is never opened: its settings are all these tests touch.
FennClient *PlainClient() {
  // One object shared by all tests of this file and never deleted. The tests also change
  // process-wide settings, so each has to put back what a later one relies on.
  static FennClient *client = new FennClient("admin.settings", nullptr);
  return client;
}

// The countdown is 3600 seconds divided by the monitor period, rounded down: 3600 / 30 is 120 and
// 3600 / 7 is 514. A period of 0 cannot be divided by and gives the same 120 as a period of 30.
TEST(ClientSettingsAdmin, RefusedRdmaStaysOffForAnHourOfMonitorPeriods) {
  struct Case {
    int32_t period;
    int32_t periodsOff;
  };
  for (const Case c : {Case{30, 120}, Case{7, 514}, Case{0, 120}}) {
    Settings().monitorIntervalSec.store(c.period);
    SetRdmaAllowed(PlainClient(), false);
    EXPECT_FALSE(PlainClient()->RdmaAllowed());
    EXPECT_FALSE(PlainClient()->switches().rdmaAllowed.load());
    EXPECT_EQ(Settings().rdmaReenableCountdown.load(), c.periodsOff) << c.period;
  }
  // Allowing RDMA again takes effect at once and clears the countdown, without waiting for monitor
  // passes.
  SetRdmaAllowed(PlainClient(), true);
  EXPECT_TRUE(PlainClient()->RdmaAllowed());
  EXPECT_TRUE(PlainClient()->switches().rdmaAllowed.load());
  EXPECT_EQ(Settings().rdmaReenableCountdown.load(), 0);
  Settings().monitorIntervalSec.store(30);
}

TEST(ClientSettingsAdmin, MonitorCountsTheRdmaDelayDown) {
  // A period of 1800 gives a countdown of 3600 / 1800 = 2, short enough to run out by hand. The
  // three passes then leave 1, 0 and 0.
  Settings().monitorIntervalSec.store(1800);
  SetRdmaAllowed(PlainClient(), false);
  ASSERT_EQ(Settings().rdmaReenableCountdown.load(), 2);
  PlainClient()->MonitorPass();
  EXPECT_EQ(Settings().rdmaReenableCountdown.load(), 1);
  PlainClient()->MonitorPass();
  PlainClient()->MonitorPass();
  EXPECT_EQ(Settings().rdmaReenableCountdown.load(), 0) << "never below 0";
  Settings().monitorIntervalSec.store(30);
  SetRdmaAllowed(PlainClient(), true);
}

TEST(ClientSettingsAdmin, SlowOpsThresholdTravelsThroughTheControlWord) {
  AttachSlowOpsControlWord(nullptr);
  SetSlowOpsThreshold(500);
  EXPECT_EQ(GetSlowOpsThreshold(), -1) << "no word attached";
  Settings().slowOpsThresholdMs.store(25);
  int32_t word = 0;
  AttachSlowOpsControlWord(&word);
  PublishSlowOpsThreshold();
  EXPECT_EQ(word, 25) << "the monitor's start publishes the threshold";
  SetSlowOpsThreshold(700);
  EXPECT_EQ(GetSlowOpsThreshold(), 700);
  PlainClient()->MonitorPass();
  EXPECT_EQ(Settings().slowOpsThresholdMs.load(), 700) << "each period takes the word's value";
  // The setting already holds 700 from the pass before, so an unchanged 700 shows that -1 was
  // skipped and not copied.
  word = -1;
  PlainClient()->MonitorPass();
  EXPECT_EQ(Settings().slowOpsThresholdMs.load(), 700) << "-1 leaves the threshold alone";
  // The attached word is a local of this test, so it has to be detached before the function
  // returns or later passes would use a dead stack address.
  AttachSlowOpsControlWord(nullptr);
  Settings().slowOpsThresholdMs.store(0);
}

TEST(ClientSettingsAdmin, ThreadIdsAreTheThreadUsersElseTheClients) {
  // Clears any user set on this thread, so that the client's own identity is what the first two
  // checks see.
  RestoreThreadLocalUserInfo(nullptr);
  const DefaultIdentity own = PlainClient()->Identity();
  EXPECT_EQ(GetThreadLocalUid(PlainClient()), own.uid);
  EXPECT_EQ(GetThreadLocalGid(PlainClient()), own.primaryGid);
  const uint32_t gids[] = {5002, 5003};
  // With -1 as the primary group the first entry of the list counts, 5002; the later call names
  // 5003 and that wins over the list's order.
  SetThreadLocalUserInfo(5001, gids, 2, -1, nullptr, 0, 0);
  EXPECT_EQ(GetThreadLocalUid(PlainClient()), 5001u);
  EXPECT_EQ(GetThreadLocalGid(PlainClient()), 5002u) << "the first group without a primary one";
  SetThreadLocalUserInfo(5001, gids, 2, 5003, nullptr, 0, 0);
  EXPECT_EQ(GetThreadLocalGid(PlainClient()), 5003u);
  // The user belongs to the thread, not to the client, and gtest runs the following tests on this
  // same thread.
  RestoreThreadLocalUserInfo(nullptr);
  EXPECT_EQ(GetNumSecurityPolicies(PlainClient()), 0u) << "a client without policy caches";
}

}  // namespace
}  // namespace tesk
