// Each misbehaviour of the simulated cluster's switchboard, and the error
// the library's caller gets from it; after each, the binding serves the next
// call again. Time-outs run on a manual clock.
#include <gtest/gtest.h>

#include "rpc/peer_test_support.h"
#include "platform/clock.h"
#include "testcluster/programs/delayed_reply.h"
#include "testcluster/programs/echo.h"

namespace tesk {
namespace testing_rpc {
namespace {

using testcluster::Fault;
using testcluster::kEchoProc;
using testcluster::kEchoProgramId;
using testcluster::Outcome;

constexpr int64_t kMs = 1'000'000;

testcluster::ClusterOptions OneNode() {
  testcluster::ClusterOptions options;
  options.name = "peer.faults";
  return options;
}

TEST(PeerFaultsTest, EachKnobGivesItsErrorAndTheBindingRecovers) {
  struct Case {
    Outcome outcome;
    int error;
  } cases[] = {
      {Outcome::Of(Fault::kWrongSeqNo), kRpcWrongReply},
      {Outcome::Of(Fault::kGarbledBody), kRpcBindingClosed},
      {Outcome::ControlReply(3), kRpcTicketRefused},
      {Outcome::ControlReply(4), kRpcServerKeyMissing},
      {Outcome::ControlReply(7), kRpcErrorReply},
      {Outcome::Of(Fault::kCloseConnection), kRpcConnectionClosed},
      {Outcome::Of(Fault::kCutFrame), kRpcConnectionClosed},
      {Outcome::Of(Fault::kPeerIdChange), kRpcConnectionClosed},
  };
  PeerFixture peer(OneNode());
  ASSERT_EQ(peer.Echo(0, "warm up"), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testcluster::FaultName(c.outcome.fault));
    SCOPED_TRACE(c.outcome.value);
    peer.cluster.switchboard().Script(kEchoProgramId, kEchoProc, {c.outcome});
    EXPECT_EQ(peer.Echo(0, "spoilt"), c.error);
    std::string answer;
    EXPECT_EQ(peer.Echo(0, "next", &answer), 0);
    EXPECT_EQ(answer, "next");
  }
  EXPECT_EQ(peer.cluster.switchboard().Count(kEchoProgramId, kEchoProc), 1 + 2 * std::size(cases));
}

TEST(PeerFaultsTest, ABindingThatKnowsNoPeerIdTakesAReplyOfAnyIdentity) {
  PeerFixture peer(OneNode());
  const testcluster::Node &node = peer.cluster.node(0);
  RpcBinding *binding =
      GetBindingToOn(peer.instance, PeerRequest(node.config().address, node.port()));
  peer.cluster.switchboard().Script(kEchoProgramId, kEchoProc, {Outcome::Of(Fault::kPeerIdChange)});
  fs::RpcBindingRequest request, reply;
  request.set_text13("any");
  EXPECT_EQ(binding->SendRequest(kEchoProgramId, kEchoProc, &request, &reply), 0);
}

TEST(PeerFaultsTest, RefusedConnectionThenTheRestartedNodeServesAgain) {
  PeerFixture peer(OneNode());
  ASSERT_EQ(peer.Echo(0, "before"), 0);
  peer.cluster.node(0).Stop();
  const int refused = peer.Echo(0, "while down");
  EXPECT_NE(refused, 0);
  EXPECT_TRUE(refused == ECONNREFUSED || refused == kRpcConnectionClosed) << refused;
  ASSERT_EQ(peer.cluster.node(0).Start(), 0);
  std::string answer;
  EXPECT_EQ(peer.Echo(0, "after", &answer), 0);
  EXPECT_EQ(answer, "after");
}

TEST(PeerFaultsTest, ABindingWhoseOnlyAddressWasRefusedFailsItsNextCallAtOnce) {
  PeerFixture peer(OneNode());
  ManualClock clock;  // never moved: a call waiting for its time-out would not end
  ScopedClockOverride use(clock);
  RpcBinding *binding = peer.BindingTo(0);
  ASSERT_EQ(peer.Echo(0, "warm up"), 0);
  peer.cluster.switchboard().Script(kEchoProgramId, kEchoProc, {Outcome::Of(Fault::kPeerIdChange)});
  fs::RpcBindingRequest request, reply;
  Completion refused;
  ASSERT_EQ(binding->SendRequest(kEchoProgramId, kEchoProc, &request, &reply, {}, {},
                                 Completion::Done, &refused),
            0);
  EXPECT_EQ(refused.Wait(), kRpcConnectionClosed);
  EXPECT_EQ(binding->address_count(), 0);
  // It still names the server it was made for, so that its failure can be
  // reported.
  EXPECT_EQ(binding->address(0), peer.BindingTo(0)->address(0));
  Completion next;
  ASSERT_EQ(binding->SendRequest(kEchoProgramId, kEchoProc, &request, &reply, {}, {},
                                 Completion::Done, &next),
            0);
  EXPECT_EQ(next.Wait(), kRpcWrongReply);
  // A binding asked for again holds the address and serves.
  EXPECT_NE(peer.BindingTo(0), binding);
  EXPECT_EQ(peer.Echo(0, "again"), 0);
}

// Calls whose answer never comes, or comes late, on a manual clock.
class PeerTimeoutTest : public ::testing::Test {
 protected:
  PeerTimeoutTest() : override_(clock_), peer_(OneNode()) {}

  // One round trip on the binding, so that the client's loop has turned
  // (and run its due timers) since the clock moved.
  void Turn() {
    peer_.cluster.node(0).Wake();
    ASSERT_EQ(peer_.Echo(0, "turn"), 0);
  }
  void Start(uint16_t program, uint16_t procedure, const fs::RpcBindingRequest &request,
             fs::RpcBindingRequest *reply, Completion *done) {
    ASSERT_EQ(peer_.BindingTo(0)->SendRequest(program, procedure, &request, reply, {}, {},
                                              Completion::Done, done),
              0);
  }
  bool Done(Completion &done) {
    std::lock_guard<std::mutex> lock(done.mutex);
    return done.done;
  }

  ManualClock clock_;
  ScopedClockOverride override_;
  PeerFixture peer_;
};

TEST_F(PeerTimeoutTest, RepliesThatFindNoCallAreDroppedAndTheCallTimesOut) {
  peer_.BindingTo(0)->set_call_timeout_ms(1000);
  // An old epoch never matches; a call id of no outstanding call neither.
  for (Fault fault : {Fault::kNoAnswer, Fault::kOldEpoch, Fault::kWrongCallId}) {
    SCOPED_TRACE(testcluster::FaultName(fault));
    peer_.cluster.switchboard().Script(kEchoProgramId, kEchoProc, {Outcome::Of(fault)});
    fs::RpcBindingRequest request, reply;
    Completion done;
    const size_t before = peer_.cluster.switchboard().Count(kEchoProgramId, kEchoProc);
    Start(kEchoProgramId, kEchoProc, request, &reply, &done);
    ASSERT_TRUE(peer_.cluster.switchboard().WaitForRequests(kEchoProgramId, kEchoProc, before + 1,
                                                            std::chrono::seconds(10)));
    Turn();  // a stale reply, if any, has been read and dropped by now
    EXPECT_FALSE(Done(done));
    RunScans(clock_, peer_.instance, {RpcCpuOfThreadIndex(1)}, 11);
    EXPECT_EQ(done.Wait(), kRpcTimedOut);
  }
}

TEST_F(PeerTimeoutTest, AReplyWithTheCallIdOfAnotherCallClosesTheConnectionFor121) {
  // The first call's reply, held back until the second call waits too,
  // names the second call's id: its sequence number gives it away.
  const Outcome spoilt{Fault::kWrongCallId, 1, 100};
  peer_.cluster.switchboard().Script(kEchoProgramId, kEchoProc,
                                     {spoilt, Outcome::Of(Fault::kNoAnswer)});
  fs::RpcBindingRequest request, first_reply, second_reply;
  Completion first, second;
  // Both are started in one step on the binding's RPC CPU: both wait for
  // its connection and go out in their order.
  RunOnSlot(peer_.instance, peer_.BindingTo(0)->rpc_cpu(), [&] {
    Start(kEchoProgramId, kEchoProc, request, &first_reply, &first);
    Start(kEchoProgramId, kEchoProc, request, &second_reply, &second);
  });
  ASSERT_TRUE(peer_.cluster.switchboard().WaitForRequests(kEchoProgramId, kEchoProc, 2,
                                                          std::chrono::seconds(10)));
  const auto log = peer_.cluster.switchboard().Requests(kEchoProgramId, kEchoProc);
  ASSERT_EQ(log[1].call_id, log[0].call_id + 1);
  clock_.Advance(200 * kMs);
  peer_.cluster.node(0).Wake();
  EXPECT_EQ(first.Wait(), kRpcWrongReply);
  EXPECT_EQ(second.Wait(), kRpcWrongReply);
  Turn();
}

TEST_F(PeerTimeoutTest, TheDelayedReplyProgramAnswersAfterItsDelay) {
  peer_.BindingTo(0)->set_call_timeout_ms(1000);
  fs::RpcBindingRequest slow, slow_reply;
  slow.set_peerid(500);
  Completion program_delay;
  Start(testcluster::kDelayedReplyProgramId, testcluster::kDelayedReplyProc, slow, &slow_reply,
        &program_delay);
  ASSERT_TRUE(peer_.cluster.switchboard().WaitForRequests(
      testcluster::kDelayedReplyProgramId, testcluster::kDelayedReplyProc, 1,
      std::chrono::seconds(10)));
  Turn();
  EXPECT_FALSE(Done(program_delay));
  clock_.Advance(600 * kMs);
  Turn();
  EXPECT_EQ(program_delay.Wait(), 0);
  EXPECT_EQ(slow_reply.peerid(), 500u);
}

TEST_F(PeerTimeoutTest, AnAnswerLaterThanTheTimeOutIsDropped) {
  peer_.BindingTo(0)->set_call_timeout_ms(1000);
  Turn();
  peer_.cluster.switchboard().Script(kEchoProgramId, kEchoProc, {Outcome::Delay(5000)});
  fs::RpcBindingRequest request, reply;
  Completion too_late;
  Start(kEchoProgramId, kEchoProc, request, &reply, &too_late);
  ASSERT_TRUE(peer_.cluster.switchboard().WaitForRequests(kEchoProgramId, kEchoProc, 2,
                                                          std::chrono::seconds(10)));
  Turn();  // the call has left the client's transmit queue
  RunScans(clock_, peer_.instance, {RpcCpuOfThreadIndex(1)}, 11);
  EXPECT_EQ(too_late.Wait(), kRpcTimedOut);
  // The late answer is dropped; the connection goes on.
  clock_.Advance(5000 * kMs);
  Turn();
  Turn();
}

// A held answer waits for its release, however the clock moves; calls of
// other procedures go on meanwhile.
TEST_F(PeerTimeoutTest, AHeldAnswerGoesOutWhenReleased) {
  using testcluster::kDelayedReplyProc;
  using testcluster::kDelayedReplyProgramId;
  testcluster::Switchboard &board = peer_.cluster.switchboard();
  board.Hold(kDelayedReplyProgramId, kDelayedReplyProc);
  fs::RpcBindingRequest request, reply;
  request.set_text13("held");
  Completion held;
  Start(kDelayedReplyProgramId, kDelayedReplyProc, request, &reply, &held);
  ASSERT_TRUE(board.WaitForRequests(kDelayedReplyProgramId, kDelayedReplyProc, 1,
                                    std::chrono::seconds(10)));
  Turn();
  clock_.Advance(5000 * kMs);
  Turn();
  EXPECT_FALSE(Done(held));
  board.Release(kDelayedReplyProgramId, kDelayedReplyProc);
  EXPECT_EQ(held.Wait(), 0);
  EXPECT_EQ(reply.text13(), "held");
}

TEST_F(PeerTimeoutTest, ADelayedReplyOfANodeThatStoppedMeanwhileIsDropped) {
  peer_.cluster.switchboard().Script(kEchoProgramId, kEchoProc, {Outcome::Delay(1000)});
  fs::RpcBindingRequest request, reply;
  Completion pending;
  Start(kEchoProgramId, kEchoProc, request, &reply, &pending);
  ASSERT_TRUE(peer_.cluster.switchboard().WaitForRequests(kEchoProgramId, kEchoProc, 1,
                                                          std::chrono::seconds(10)));
  peer_.cluster.node(0).Stop();
  EXPECT_EQ(pending.Wait(), kRpcConnectionClosed);
  ASSERT_EQ(peer_.cluster.node(0).Start(), 0);
  // The old timer comes due on the restarted node's slot.
  clock_.Advance(2000 * kMs);
  Turn();
  Turn();
  EXPECT_EQ(peer_.cluster.switchboard().Count(kEchoProgramId, kEchoProc), 3u);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
