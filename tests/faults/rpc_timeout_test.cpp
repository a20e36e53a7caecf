// A hard-mounted client whose location server accepts connections and
// never answers: each try ends at the per-try time-out that
// hdfsSetRpcTimeout(30) set (9 s on the library clock), the client tries
// again, and the call completes once the server answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "fault_fixture.h"

namespace tesk {
namespace testing_faults {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

constexpr uint16_t kMkdirProcs[] = {12, 124};
constexpr size_t kLocationNode = 0;
// Generous: the client's next try, on a loaded machine.
constexpr std::chrono::seconds kArrival(120);

class RpcTimeOutTest : public FaultTest {
 protected:
  size_t Tries() { return board().Count(kGrix, kReportFailureProc); }
};

TEST_F(RpcTimeOutTest, EachTryToASilentLocationServerEndsAtTheTimeOut) {
  for (uint16_t proc : kMkdirProcs) {
    board().Script(kFileServer, proc, {Outcome::Of(Fault::kCloseConnection)});
  }
  const std::string location = SimCluster().node(kLocationNode).config().name;
  board().SetNodeOutcome(location, Outcome::Of(Fault::kNoAnswer));
  auto made = std::async(std::launch::async, [&] {
    testing::BackoffClock::RecordSleeps();  // the back-offs between tries
    const int result = hdfsCreateDirectory(fs_, (dir_ + "/silent").c_str());
    const int error = errno;
    testing::BackoffClock::RecordSleeps(false);
    return result == 0 ? 0 : error;
  });
  // Unanswered, a try waits until the clock passes its time-out; then the
  // report comes again.
  for (size_t tries = 1; tries <= 3; ++tries) {
    ASSERT_TRUE(board().WaitForRequests(kGrix, kReportFailureProc, tries, kArrival)) << tries;
    EXPECT_NE(made.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    PassOneTimeOut();
  }
  ASSERT_TRUE(board().WaitForRequests(kGrix, kReportFailureProc, 4, kArrival));
  board().ClearNode(location);
  // The fourth try is still unanswered: its time-out lets the fifth go,
  // which the server answers.
  size_t seen = Tries();
  while (made.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
    if (Tries() == seen) PassOneTimeOut();
    seen = Tries();
  }
  EXPECT_EQ(made.get(), 0);
  EXPECT_EQ(hdfsExists(fs_, (dir_ + "/silent").c_str()), 0);
}

}  // namespace
}  // namespace testing_faults
}  // namespace tesk
