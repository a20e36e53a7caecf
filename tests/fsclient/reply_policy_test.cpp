// The reply policy decides, from a call's outcome, whether to try again,
// how long to wait first (measured on a manual clock), what to repair and
// what the caller finally gets.
#include <gtest/gtest.h>

#include "fake_locations.h"
#include "fs/client/backoff.h"
#include "fs/client/client_settings.h"
#include "fs/client/reply_policy.h"
#include "platform/clock.h"

namespace tesk {
namespace testing_fs {
namespace {

// Feeds call outcomes to the reply policy one at a time and checks the code it returns, the try
// count left in the budget, the time waited and the repairs asked of a fake location service. One
// table covers single decisions. The later tests carry one budget through repeated calls to see
// where retrying ends, or check the effects on procedure switches, process-wide settings and the
// inode. All go through the fixture's Run, which reads the wait off a manual clock, so no real
// time passes and long back-offs can be checked exactly.
constexpr int64_t kMs = 1'000'000;

// A row sets at most one of rpcError (the call itself failed) and status (the server answered with
// a code), because the same number can lead to different decisions. For an update, status 3
// reports the node, while rpcError 3 invalidates the container and reports nothing.
struct Case {
  const char *what;
  int rpcError;
  int status;
  int program;
  int procedure;
  bool isUpdate;
  bool failFast;
  bool hard;
  int triesBefore;
  int report;  // answer of the node-failure report
  // What the caller gets. 11 asks it to try again; other codes can also come back while tries
  // remain, as 20022 does for a tiered file.
  int result;
  // A retry adds one, but a final outcome jumps straight to the limit: status 2 on a soft client
  // takes the count from 0 to 3, status 13 on a hard one from 0 to 10. A missing ticket leaves the
  // count as it was.
  int triesAfter;
  // Both ends are included. Equal ends demand an exact wait; 100 to 500 accepts a wait that
  // varies.
  int64_t sleepMinMs;
  int64_t sleepMaxMs;
  // Calls counted by the fake locations. No row expects more than one repair, so a second one for
  // the same outcome fails the row.
  int removed, invalidated, moved, reported;
};

// Reading a row: "hard read, fifth try" starts with 4 tries used, so the count becomes 5 and the
// wait 5000 ms. At nine the count stays put, which keeps a hard client below its limit of 10. When
// the node-failure report itself fails with an unexpected code, such as 22, the caller still gets
// the original 138.
const Case kCases[] = {
    {"success", 0, 0, 28, 1, false, false, true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"soft read, transport error", 138, 0, 28, 1, false, false, false, 0, 0, 11, 1, 1000, 1000, 1,
     0, 0, 0},
    {"soft read, last try", 138, 0, 28, 1, false, false, false, 2, 0, 11, 3, 0, 0, 1, 0, 0, 0},
    {"hard read, fifth try", 138, 0, 28, 1, false, false, true, 4, 0, 11, 5, 5000, 5000, 1, 0, 0,
     0},
    {"hard read stays at nine", 138, 0, 28, 1, false, false, true, 9, 0, 11, 9, 9000, 9000, 1, 0, 0,
     0},
    {"fail-fast on hard client, last try", 138, 0, 28, 1, false, true, true, 2, 0, 11, 3, 0, 0, 1,
     0, 0, 0},
    {"update, node failure reported", 138, 0, 28, 2, true, false, true, 0, 0, 11, 1, 100, 500, 0, 0,
     0, 1},
    {"update, report says again", 138, 0, 28, 2, true, false, true, 2, 11, 11, 3, 3000, 3000, 0, 0,
     0, 1},
    {"update, location server down, soft", 138, 0, 28, 2, true, false, false, 0, 108, 108, 1, 1000,
     1000, 0, 0, 0, 1},
    {"update, location server down, soft last", 138, 0, 28, 2, true, false, false, 2, 108, 108, 3,
     0, 0, 0, 0, 0, 1},
    {"update, location server down, hard first", 138, 0, 28, 2, true, false, true, 0, 108, 108, 1,
     15000, 15000, 0, 0, 0, 1},
    {"update, location server down, hard second", 138, 0, 28, 2, true, false, true, 1, 108, 108, 2,
     5000, 5000, 0, 0, 0, 1},
    {"update, report fails otherwise", 138, 0, 28, 2, true, false, true, 0, 22, 138, 10, 0, 0, 0, 0,
     0, 1},
    {"update answered no-master reports the node", 0, 3, 28, 2, true, false, true, 0, 0, 11, 1, 100,
     500, 0, 0, 0, 1},
    {"update answered not-on-node reports the node", 0, 19, 28, 2, true, false, true, 0, 0, 11, 1,
     100, 500, 0, 0, 0, 1},
    {"update with transport error 3 goes to the status table", 3, 0, 28, 2, true, false, true, 0, 0,
     3, 1, 100, 500, 0, 1, 0, 0},
    {"read answered no-master", 0, 3, 28, 1, false, false, true, 0, 0, 3, 1, 100, 500, 0, 1, 0, 0},
    {"read answered not-on-node, first", 0, 19, 28, 1, false, false, true, 0, 0, 11, 1, 0, 0, 0, 0,
     1, 0},
    {"read answered not-on-node, second", 0, 19, 28, 1, false, false, true, 1, 0, 11, 2, 1000, 1000,
     0, 0, 1, 0},
    {"stale on the first try", 0, 116, 28, 1, false, false, true, 0, 0, 11, 1, 0, 0, 0, 1, 0, 0},
    {"stale on a later try", 0, 116, 28, 1, false, false, true, 1, 0, 116, 10, 0, 0, 0, 0, 0, 0},
    {"busy", 0, 119, 28, 1, false, false, true, 2, 0, 11, 3, 3000, 3000, 0, 0, 0, 0},
    {"server key missing as transport error", 20025, 0, 28, 1, false, false, true, 0, 0, 11, 1,
     1000, 1000, 0, 0, 0, 0},
    {"tiered file, first", 0, 20022, 28, 1, false, false, true, 0, 0, 20022, 1, 0, 0, 0, 0, 0, 0},
    {"tiered file, second", 0, 20022, 28, 1, false, false, true, 1, 0, 20022, 2, 1000, 1000, 0, 0,
     0, 0},
    {"tiered file, fourth", 0, 20023, 28, 1, false, false, true, 3, 0, 20023, 4, 2000, 2000, 0, 0,
     0, 0},
    {"tiered file, sixth", 0, 20023, 28, 1, false, false, true, 5, 0, 20023, 6, 4000, 4000, 0, 0, 0,
     0},
    {"quick retry, first", 0, 20028, 35, 2, false, false, true, 0, 0, 11, 1, 10, 10, 0, 0, 0, 0},
    {"quick retry, third", 0, 20028, 35, 2, false, false, true, 2, 0, 11, 3, 30, 30, 0, 0, 0, 0},
    {"no ticket", 127, 0, 28, 1, false, false, true, 4, 0, 127, 4, 0, 0, 0, 0, 0, 0},
    {"no server ticket", 20020, 0, 28, 1, false, false, true, 4, 0, 20020, 4, 0, 0, 0, 0, 0, 0},
    {"table procedure not served", 40, 0, 35, 8, false, false, true, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0},
    {"hard link not served", 40, 0, 28, 181, true, false, true, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0},
    {"getattr not served is retried", 40, 0, 28, 1, false, false, true, 0, 0, 11, 1, 1000, 1000, 1,
     0, 0, 0},
    {"plain text refused without inode", 0, 42, 28, 1, false, false, false, 0, 0, 42, 3, 0, 0, 0, 0,
     0, 0},
    {"other status, hard", 0, 13, 28, 1, false, true, true, 0, 0, 13, 10, 0, 0, 0, 0, 0, 0},
    {"other status, soft", 0, 2, 28, 1, false, false, false, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0},
};

class ReplyPolicyTest : public ::testing::Test {
 protected:
  ReplyPolicyTest() : clock_(1'700'000'000'000'000'000, true), override_(clock_) {
    // The settings are shared by the whole process and one test changes the monitor interval, so
    // they are reset both before and after a test.
    ResetClientSettingsForTest();
  }
  ~ReplyPolicyTest() override { ResetClientSettingsForTest(); }

  // The policy's result; the time it slept in *sleptMs.
  int Run(ReplyPolicy &policy, int rpcError, int status, int program, int procedure,
          bool isUpdate, bool failFast, RetryBudget &budget, int64_t *sleptMs,
          AttrRefresher *inode = nullptr) {
    fs::FidMsg fid;
    fid.set_cid(2049);
    fid.set_cinum(16);
    fid.set_uniq(2);
    // The test does not move the clock itself, so the difference between the two readings is what
    // the policy slept. It is rounded down to whole milliseconds.
    const int64_t before = clock_.MonotonicNanos();
    const int result = policy.HandleRpcReply(rpcError, status, program, procedure, nullptr, 0, fid,
                                             isUpdate, budget, failFast, inode);
    *sleptMs = (clock_.MonotonicNanos() - before) / kMs;
    return result;
  }

  // Must be declared before override_, which is built from it: members are constructed in this
  // order and destroyed in reverse, so the override is gone before its clock.
  ManualClock clock_;
  ScopedClockOverride override_;
};

TEST_F(ReplyPolicyTest, EachOutcomeGivesItsDecisionBackOffAndRepair) {
  for (const Case &c : kCases) {
    // Built anew for each row, so the repair counters start at zero and no switch cleared by one
    // row affects the next.
    FakeLocations locations(c.hard);
    locations.reportResult = c.report;
    ProcedureSwitches switches;
    ReplyPolicy policy(&locations, &switches);
    RetryBudget budget;
    budget.numTries = c.triesBefore;
    int64_t slept = 0;
    const int result = Run(policy, c.rpcError, c.status, c.program, c.procedure, c.isUpdate,
                           c.failFast, budget, &slept);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(budget.numTries, c.triesAfter) << c.what;
    EXPECT_GE(slept, c.sleepMinMs) << c.what;
    EXPECT_LE(slept, c.sleepMaxMs) << c.what;
    EXPECT_EQ(locations.removed, c.removed) << c.what;
    EXPECT_EQ(locations.invalidated, c.invalidated) << c.what;
    EXPECT_EQ(locations.moved, c.moved) << c.what;
    EXPECT_EQ(locations.reported, c.reported) << c.what;
  }
}


// Plays the caller's loop with one budget. Soft and fail-fast calls wait a flat second and do not
// wait after the last try; on a hard client the wait grows by a second per try up to nine.
TEST_F(ReplyPolicyTest, SoftAndFailFastCallsStopAfterThreeTriesHardOnesDoNot) {
  struct LoopCase {
    bool hard;
    bool failFast;
    std::vector<int64_t> sleeps;  // ms per try
    bool ends;
  } cases[] = {
      {false, false, {1000, 1000, 0}, true},
      {true, true, {1000, 1000, 0}, true},
      {true,
       false,
       {1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 9000, 9000, 9000},
       false},
  };
  for (const LoopCase &c : cases) {
    FakeLocations locations(c.hard);
    ProcedureSwitches switches;
    ReplyPolicy policy(&locations, &switches);
    RetryBudget budget;
    std::vector<int64_t> sleeps;
    int result = 0;
    const int limit = TryLimit(c.hard, c.failFast);
    // One round more than the list holds, so a policy that fails to stop adds a fourth wait and
    // the comparison below fails.
    for (size_t i = 0; i < c.sleeps.size() + 1; ++i) {
      int64_t slept = 0;
      result = Run(policy, 138, 0, 28, 1, false, c.failFast, budget, &slept);
      sleeps.push_back(slept);
      if (budget.numTries >= limit) break;
    }
    if (c.ends) {
      EXPECT_EQ(sleeps, c.sleeps);
      EXPECT_EQ(result, 11);
      EXPECT_EQ(budget.numTries, 3);
    } else {
      // The hard case does not break out of the loop, so it has 13 waits for a list of 12; the
      // extra one is dropped before comparing.
      sleeps.resize(c.sleeps.size());
      EXPECT_EQ(sleeps, c.sleeps);
      EXPECT_LT(budget.numTries, limit);
    }
  }
}

// Code 40 clears the switch for the procedure form that was refused and asks for another try at
// once, without using up a try or waiting.
TEST_F(ReplyPolicyTest, NotServedSwitchesToTheOlderFormWithoutCountingButIsBounded) {
  struct SwitchCase {
    int rpcError;
    int status;
    int procedure;
    // The switches expected afterwards. For procedure 123, code 40 from the call clears mc, while
    // the same code as the server's status clears rdma. The 0x8000 bit in the second row must not
    // hide procedure 122.
    bool mc, su, rdma;
  } cases[] = {
      {40, 0, 123, false, true, true},
      {40, 0, 122 | 0x8000, false, true, true},
      {40, 0, 124, true, false, true},
      {40, 0, 125, true, false, true},
      {0, 40, 123, true, true, false},
  };
  for (const SwitchCase &c : cases) {
    FakeLocations locations;
    ProcedureSwitches switches;
    ReplyPolicy policy(&locations, &switches);
    RetryBudget budget;
    int64_t slept = 0;
    EXPECT_EQ(Run(policy, c.rpcError, c.status, 28, c.procedure, true, false, budget, &slept), 11);
    EXPECT_EQ(budget.numTries, 0);
    EXPECT_EQ(slept, 0);
    EXPECT_EQ(switches.useMcProcs.load(), c.mc) << c.procedure;
    EXPECT_EQ(switches.useSuProcs.load(), c.su) << c.procedure;
    EXPECT_EQ(switches.rdmaAllowed.load(), c.rdma) << c.procedure;
    // A server that keeps answering so (a compressed write choosing the
    // same procedure again) no longer makes the caller loop for ever.
    int result = 11;
    // Starts at 1 because the call above counts too. The same policy and budget are carried on,
    // and the cap of 100 keeps a policy without a bound from hanging the test.
    int calls = 1;
    while (result == 11 && calls < 100) {
      result = Run(policy, c.rpcError, c.status, 28, c.procedure, true, false, budget, &slept);
      ++calls;
    }
    EXPECT_EQ(result, 40) << c.procedure;
    EXPECT_EQ(calls, kMaxUncountedRetries + 1) << c.procedure;
  }
}

// The countdown is in monitor passes, so it depends on the interval: 3600 / 30 gives 120 passes,
// and 3600 / 7 is rounded down to 514.
TEST_F(ReplyPolicyTest, StatusFortyOnRdmaWriteDisablesRdmaForAnHourOfMonitorPasses) {
  struct IntervalCase {
    int interval;
    int passes;
  } cases[] = {{30, 120}, {60, 60}, {7, 514}};
  for (const IntervalCase &c : cases) {
    Settings().monitorIntervalSec = c.interval;
    FakeLocations locations;
    ProcedureSwitches switches;
    ReplyPolicy policy(&locations, &switches);
    RetryBudget budget;
    int64_t slept = 0;
    Run(policy, 0, 40, 28, 123, true, false, budget, &slept);
    EXPECT_EQ(Settings().rdmaReenableCountdown.load(), c.passes) << c.interval;
  }
}

// Stands in for the inode: returns a chosen result and counts how often the policy asked for fresh
// attributes.
class Refresher : public AttrRefresher {
 public:
  explicit Refresher(int result) : result_(result) {}
  int RefreshAttributes(bool) override {
    ++calls;
    return result_;
  }
  int calls = 0;

 private:
  int result_;
};

// With an inode at hand, status 42 leads to one refresh. If that works the call is retried and one
// try is counted; if it fails with 5, the caller gets the original 42, not the 5, and the count
// goes to the soft limit of 3.
TEST_F(ReplyPolicyTest, PlainTextRefusedRefreshesTheInodeAndRetriesOnlyWhenThatWorked) {
  for (int refreshResult : {0, 5}) {
    FakeLocations locations(false);
    ProcedureSwitches switches;
    ReplyPolicy policy(&locations, &switches);
    Refresher refresher(refreshResult);
    RetryBudget budget;
    int64_t slept = 0;
    const int result = Run(policy, 0, 42, 35, 2, false, false, budget, &slept, &refresher);
    EXPECT_EQ(refresher.calls, 1);
    EXPECT_EQ(result, refreshResult == 0 ? 11 : 42);
    EXPECT_EQ(budget.numTries, refreshResult == 0 ? 1 : 3);
  }
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
