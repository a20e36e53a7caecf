// A hard-mounted client (the default) whose file server fails a change
// while the location server cannot be reached: the report of the failed
// server is sent again after back-offs of one more second each time (at
// most 90 s), for as long as it takes, and the change completes once the
// location server answers again. The back-offs are taken on the test
// clock, and the location server starts again from within one of them.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "fault_fixture.h"

namespace tesk {
namespace testing_faults {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

constexpr uint16_t kMkdirProcs[] = {12, 124};
constexpr size_t kLocationNode = 0;
// Back-offs waited before the location server comes back.
constexpr size_t kSleepsBeforeRestart = 9;

class HardMountTest : public FaultTest {};

TEST_F(HardMountTest, AChangeWaitsForTheLocationServerAndThenCompletes) {
  // A client with no location server left asks for the servers' list again
  // at most every 30 s after it last learned it, and that request takes
  // back-offs of its own. The suite's shared client learned the list
  // whenever an earlier test last saw the location server, so the pauses
  // are counted on a client of the test's own, which learned it at connect.
  hdfsFS fs = hdfsConnectNewInstance("default", 0);
  ASSERT_NE(fs, nullptr) << errno;
  for (uint16_t proc : kMkdirProcs) {
    board().Script(kFileServer, proc, {Outcome::Of(Fault::kCloseConnection)});
  }
  SimCluster().node(kLocationNode).Stop();
  testing::BackoffClock &clock = TestClock();
  clock.ClearSleeps();
  int restarted = -1;
  clock.SetSleepHook([&](size_t count) {
    if (count == kSleepsBeforeRestart) restarted = SimCluster().node(kLocationNode).Start();
  });
  testing::BackoffClock::RecordSleeps();
  errno = 0;
  const int result = hdfsCreateDirectory(fs, (dir_ + "/during").c_str());
  const int error = errno;
  testing::BackoffClock::RecordSleeps(false);
  clock.SetSleepHook(nullptr);
  const std::vector<int64_t> slept = clock.SleptMillis();

  EXPECT_EQ(restarted, 0);
  EXPECT_EQ(result, 0) << error;
  EXPECT_EQ(hdfsExists(fs, (dir_ + "/during").c_str()), 0);
  EXPECT_EQ(hdfsDisconnect(fs), 0);
  // While the location server stays away: the pause of a client that has
  // no location server left (5 s), then the report's back-off, one second
  // longer each time; the server starts again during the ninth. Together
  // longer than a soft mount waits with the suite's 30 s time-out.
  const std::vector<int64_t> expected = {5000, 1000, 5000, 2000, 5000,
                                         3000, 5000, 4000, 5000};
  ASSERT_GE(slept.size(), expected.size());
  EXPECT_EQ(std::vector<int64_t>(slept.begin(), slept.begin() + expected.size()), expected);
  EXPECT_GE(board().Count(kGrix, kReportFailureProc), 1u);
}

}  // namespace
}  // namespace testing_faults
}  // namespace tesk
