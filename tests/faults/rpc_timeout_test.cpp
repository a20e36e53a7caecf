// A hard-mounted client whose location server accepts connections and
// never answers: hdfsSetRpcTimeout(30), called before the client started,
// bounds each try to 9 s on the library clock (not the start-up's 99 s),
// the client tries again for as long as the server stays silent, and the
// call completes once it answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "fault_fixture.h"

namespace tesk {
namespace testing_faults {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

constexpr uint16_t kMkdirProcs[] = {12, 124};
constexpr size_t kLocationNode = 0;
constexpr size_t kSilentTries = 4;
// Well below the start-up's 99 s a try, and generous for the next request
// on a loaded machine once the clock has passed the time-out.
constexpr auto kNextTry = std::chrono::seconds(60);

class RpcTimeOutTest : public FaultTest {
 protected:
  // Location-server requests left unanswered.
  size_t LocationRequests() {
    size_t count = 0;
    for (const auto &request : board().Requests()) {
      count += request.program == kGrix && request.fault == Fault::kNoAnswer;
    }
    return count;
  }
  // Whether the location server has seen more than `seen` requests within
  // `limit`.
  bool WaitForMoreThan(size_t seen, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (LocationRequests() <= seen) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
};

TEST_F(RpcTimeOutTest, EachTryToASilentLocationServerEndsAtTheTimeOut) {
  for (uint16_t proc : kMkdirProcs) {
    board().Script(kFileServer, proc, {Outcome::Of(Fault::kCloseConnection)});
  }
  const std::string location = SimCluster().node(kLocationNode).config().name;
  board().SetNodeOutcome(location, Outcome::Of(Fault::kNoAnswer));
  const size_t before = LocationRequests();
  auto made = std::async(std::launch::async, [&] {
    testing::BackoffClock::RecordSleeps();  // the pauses between tries
    const int result = hdfsCreateDirectory(fs_, (dir_ + "/silent").c_str());
    const int error = errno;
    testing::BackoffClock::RecordSleeps(false);
    return result == 0 ? 0 : error;
  });
  ASSERT_TRUE(WaitForMoreThan(before, kNextTry));
  // Each unanswered try ends once the clock passes its time-out, and the
  // client asks again: a hard mount never gives up.
  for (size_t tries = 1; tries <= kSilentTries; ++tries) {
    const size_t seen = LocationRequests();
    PassOneTimeOut();
    ASSERT_TRUE(WaitForMoreThan(seen, kNextTry)) << "try " << tries;
    EXPECT_NE(made.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  }
  board().ClearNode(location);
  // The try in flight is still unanswered: its time-out lets the next go,
  // which the server answers.
  while (made.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    PassOneTimeOut();
  }
  EXPECT_EQ(made.get(), 0);
  EXPECT_EQ(hdfsExists(fs_, (dir_ + "/silent").c_str()), 0);
}

}  // namespace
}  // namespace testing_faults
}  // namespace tesk
