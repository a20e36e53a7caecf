// The group join of the Java client's protocol against the simulated
// stream server, under the manual clock: the join's refusals map to join
// statuses, and the group heartbeat (one a second of the clock) reports
// a new generation as a join and the statuses that ask a member to join
// again as a rejoin; a member the server does not know hears of it as a
// rejoin too and finds the group's server again.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "streams/consumer/consumer_support.h"
#include "streams/consumer/listener_callbacks.h"
#include "streams/consumer/listener_impl.h"
#include "streams/stream_sim_cluster.h"
#include "testcluster/programs/stream_server.h"
#include "tolvanserver.pb.h"

namespace tesk {
namespace {

using testing_streams::CloseConsumer;
using testing_streams::NewConsumer;
using testing_streams::StreamSimCluster;
using testing_streams::TestStream;

constexpr uint16_t kHeartbeat = 3;
constexpr uint16_t kJoin = 6;
constexpr int64_t kSecond = 1'000'000'000;

// 'J' for a join, 'R' for a rejoin, with the status and generation heard.
struct JoinEvent {
  char kind;
  int32_t status;
  int64_t generation;
  bool operator==(const JoinEvent &o) const {
    return kind == o.kind && status == o.status && generation == o.generation;
  }
};

void PrintTo(const JoinEvent &e, std::ostream *out) {
  *out << e.kind << "/" << e.status << "/" << e.generation;
}

struct JoinRecord {
  std::mutex mutex;
  std::vector<JoinEvent> events;
};

class RecordingJoin : public ListenerJoinCallback {
 public:
  explicit RecordingJoin(std::shared_ptr<JoinRecord> record) : record_(std::move(record)) {}
  void ReleaseResources(void *) override {}
  void OnJoin(void *, const fs::JoinGroupResponse &reply) override { Note('J', reply); }
  void OnRejoin(void *, const fs::JoinGroupResponse &reply) override { Note('R', reply); }

 private:
  // The reply's status is the one its join information carries.
  void Note(char kind, const fs::JoinGroupResponse &reply) {
    EXPECT_EQ(reply.status(), reply.joininfo().status());
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->events.push_back({kind, reply.joininfo().status(), reply.joininfo().generation()});
  }
  std::shared_ptr<JoinRecord> record_;
};

class ConsumerJoinTest : public ::testing::Test {
 protected:
  // However many periods the heartbeats take, the server keeps members
  // that do not answer for this test's failures.
  ConsumerJoinTest() { StreamSimCluster().stream_groups().SetSessionTimeoutMs(3'600'000); }
  ListenerImpl *Member() {
    ListenerImpl *consumer = NewConsumer(
        {{"group.id", group_}, {"streams.consumer.default.stream", stream_.path()}});
    consumers_.push_back(consumer);
    return consumer;
  }

  ~ConsumerJoinTest() override {
    for (ListenerImpl *consumer : consumers_) consumer->Close(nullptr, 30000);
    CloseConsumer(nullptr);
    StreamSimCluster().stream_groups().SetSessionTimeoutMs(10000);
  }

  // Heartbeats the server received from `member`.
  static size_t Heartbeats(ListenerImpl *member) {
    size_t n = 0;
    for (const auto &r : StreamSimCluster().switchboard().Requests(
             testcluster::kStreamServerProgramId, kHeartbeat)) {
      fs::HeartbeatRequest request;
      if (request.ParseFromString(r.message) && request.listenerid() == member->listenerId()) ++n;
    }
    return n;
  }

  // Moves the clock a heartbeat period at a time until the member's next
  // heartbeat comes; its heartbeat before has then run to its end (a run
  // still going when the period ends is not started again).
  void Beat(ListenerImpl *member) {
    const size_t beats = Heartbeats(member);
    for (int tick = 0; tick < 600; ++tick) {
      clock_.Advance(kSecond);
      for (int wait = 0; wait < 100; ++wait) {
        if (Heartbeats(member) > beats) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    FAIL() << "no heartbeat";
  }

  std::vector<JoinEvent> Events() {
    std::lock_guard<std::mutex> lock(record_->mutex);
    return record_->events;
  }

  TestStream stream_;
  // Join groups are kept by name (with their generation): each test, and
  // each repetition of it in one process, has its own.
  const std::string group_ = std::string("joined-") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             "-" + std::to_string(NextGroupNumber());
  static int NextGroupNumber() {
    static std::atomic<int> next{0};
    return next++;
  }
  ManualClock clock_;
  ScopedClockOverride use_{clock_};
  std::shared_ptr<JoinRecord> record_ = std::make_shared<JoinRecord>();
  std::vector<ListenerImpl *> consumers_;
};

TEST_F(ConsumerJoinTest, RefusedJoinsAnswerTheirJoinStatus) {
  ListenerImpl *consumer = Member();
  struct Case {
    int32_t error;
    fs::JoinStatusCode status;
  };
  for (const Case &c : {Case{13, fs::STREAM_AUTHORIZATION_FAILED}, Case{22, fs::ARGUMENTS_INVALID},
                        Case{40, fs::FUNCTION_UNAVAILABLE}, Case{5, fs::RPC_FAILURE}}) {
    SCOPED_TRACE(c.error);
    // A server that refuses every join.
    StreamSimCluster().switchboard().SetStanding(testcluster::kStreamServerProgramId, kJoin,
                                                 testcluster::Outcome::Status(c.error));
    const fs::JoinGroupResponse response = consumer->Join(nullptr, fs::JoinGroupDesc(), nullptr);
    StreamSimCluster().switchboard().SetStanding(testcluster::kStreamServerProgramId, kJoin,
                                                 testcluster::Outcome::Answer());
    EXPECT_EQ(response.status(), c.status);
    EXPECT_FALSE(response.has_memberid());
  }
  // A default stream that cannot be opened is never asked.
  ListenerImpl *lost = NewConsumer({{"group.id", group_},
                                    {"streams.consumer.default.stream", stream_.path() + "-none"}});
  consumers_.push_back(lost);
  const size_t joins = StreamSimCluster().switchboard().Count(testcluster::kStreamServerProgramId,
                                                              kJoin);
  EXPECT_EQ(lost->Join(nullptr, fs::JoinGroupDesc(), nullptr).status(), fs::STREAM_UNAVAILABLE);
  EXPECT_EQ(StreamSimCluster().switchboard().Count(testcluster::kStreamServerProgramId, kJoin),
            joins);
}

TEST_F(ConsumerJoinTest, HeartbeatsReportNewGenerationsAndRejoins) {
  ListenerImpl *consumer = Member();
  const fs::JoinGroupResponse joined =
      consumer->Join(nullptr, fs::JoinGroupDesc(), new RecordingJoin(record_));
  ASSERT_EQ(joined.status(), fs::STATUS_OK);
  EXPECT_EQ(consumer->listenerId(), joined.memberid());
  // The member has heard of no generation yet: the group's is new to it.
  Beat(consumer);
  Beat(consumer);
  EXPECT_EQ(Events(), (std::vector<JoinEvent>{{'J', fs::LEADER_ELECTED, 1}}));

  // Statuses that ask the member to join again are rejoins; the others
  // are not reported.
  const std::vector<int32_t> scripted = {
      fs::REBALANCE_IN_PROGRESS, fs::COORDINATOR_NOT_AVAILABLE, fs::ILLEGAL_GENERATION,
      fs::MEMBER_RUNNING,        fs::UNKNOWN_MEMBER_ID,         fs::MEMBER_INITING};
  StreamSimCluster().stream_groups().ScriptJoinStatuses(scripted);
  for (size_t i = 0; i <= scripted.size(); ++i) Beat(consumer);
  EXPECT_EQ(Events(), (std::vector<JoinEvent>{{'J', fs::LEADER_ELECTED, 1},
                                              {'R', fs::REBALANCE_IN_PROGRESS, 1},
                                              {'R', fs::ILLEGAL_GENERATION, 1},
                                              {'R', fs::UNKNOWN_MEMBER_ID, 1}}));

  // A server that does not know the member answers 2: a rejoin. (Scripted
  // while the member is the group's only one: the answer is its own.)
  StreamSimCluster().switchboard().Script(testcluster::kStreamServerProgramId, kHeartbeat,
                                          {testcluster::Outcome::Status(2)});
  Beat(consumer);
  Beat(consumer);
  EXPECT_EQ(Events().back().kind, 'R');
  EXPECT_EQ(Events().back().status, fs::UNKNOWN_MEMBER_ID);

  // Another member joins: the group's generation moves on.
  ListenerImpl *other = Member();
  ASSERT_EQ(other->Join(nullptr, fs::JoinGroupDesc(), nullptr).status(), fs::STATUS_OK);
  Beat(consumer);
  Beat(consumer);
  EXPECT_EQ(Events().back(), (JoinEvent{'J', fs::LEADER_ELECTED, 2}));
}

// Ten failed group heartbeats are only counted; the eleventh makes the
// member look its group's server up again (the same one here), and the
// heartbeats go on without a report to the application.
TEST_F(ConsumerJoinTest, AMemberWhoseHeartbeatsFailElevenTimesGoesOn) {
  ListenerImpl *consumer = Member();
  ASSERT_EQ(consumer->Join(nullptr, fs::JoinGroupDesc(), new RecordingJoin(record_)).status(),
            fs::STATUS_OK);
  Beat(consumer);
  Beat(consumer);
  ASSERT_EQ(Events().size(), 1u);
  testcluster::Switchboard &board = StreamSimCluster().switchboard();
  board.Script(testcluster::kStreamServerProgramId, kHeartbeat,
               std::vector<testcluster::Outcome>(11, testcluster::Outcome::Status(5)));
  // The server still holds the member: the heartbeats after the failures
  // are answered as before, and no failure reached the application.
  for (int i = 0; i < 13; ++i) Beat(consumer);
  EXPECT_EQ(board.Pending(testcluster::kStreamServerProgramId, kHeartbeat), 0u);
  EXPECT_EQ(Events(), (std::vector<JoinEvent>{{'J', fs::LEADER_ELECTED, 1}}));
}

}  // namespace
}  // namespace tesk
