#include "rpc/runtime/rpc_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/clock.h"
#include "rpc/runtime/caller_slot.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/rpc_log_test.h"

namespace tesk {
namespace {

class RpcLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { SetCallerSlotSource(nullptr); }
};

TEST_F(RpcLogTest, PrefixHasLocalTimeTenthsOfMillisecondsAndSourceLine) {
  // 2023-11-14 22:13:20 UTC and 123456 us.
  ManualClock clock(1'700'000'000'123'456'789);
  ScopedClockOverride use(clock);
  CapturedRpcLog log;
  RpcLogTo(RpcLogTarget(), 0, 42, "hello %d\n", 7);
  EXPECT_EQ(log.Text(false), "2023-11-14 22:13:20,1234 :  42 hello 7\n");
}

TEST_F(RpcLogTest, PrefixReadsTheCachedClockWhileOneIsInstalled) {
  TimeKeeperClock keeper{};
  keeper.seconds = 86400 + 3600 + 61;  // 1970-01-02 01:01:01 UTC
  keeper.microseconds = 567'890;
  SetTimeKeeperClock(&keeper);
  CapturedRpcLog log;
  RpcLogTo(RpcLogTarget(), 0, 7, "cached\n");
  SetTimeKeeperClock(nullptr);
  EXPECT_EQ(log.Text(false), "1970-01-02 01:01:01,5678 :   7 cached\n");
}

TEST_F(RpcLogTest, LinesAreGatedByTheTargetsLevel) {
  RpcLogTarget target;
  target.instance = 3;
  target.slot = 2;
  CapturedRpcLog log(target, 3);
  RPC_LOG_TO(target, 3, "level three\n");
  RPC_LOG_TO(target, 4, "level four\n");
  RPC_LOG_TO(target, 0, "always\n");
  RpcLogPlain(target, "%s: %s\n", "keepalive", "Bad file descriptor");
  EXPECT_EQ(log.Text(), "level three\nalways\nkeepalive: Bad file descriptor\n");
  SetRpcTraceLevel(target, 0);
  RPC_LOG_TO(target, 1, "now hidden\n");
  EXPECT_EQ(log.Text(), "level three\nalways\nkeepalive: Bad file descriptor\n");
}

TEST_F(RpcLogTest, CallerLinesGoToTheServerOfItsCpuSlot) {
  SetCallerSlotSource([] {
    CallerSlot slot;
    slot.instance = 5;
    slot.cpu = 25;
    return slot;
  });
  RpcLogTarget expected;
  expected.instance = 5;
  expected.slot = 2;
  CapturedRpcLog log(expected, 1);
  RPC_LOG(1, "to slot two\n");
  RpcLog(1, "always\n");
  EXPECT_EQ(log.Text(), "to slot two\nalways\n");
  EXPECT_EQ(RpcSlotOfCpu(1), 0);
  EXPECT_EQ(RpcSlotOfCpu(24), 1);
  EXPECT_EQ(RpcSlotOfCpu(26), 3);
  EXPECT_EQ(RpcSlotOfCpu(6), 0);
}

}  // namespace
}  // namespace tesk
