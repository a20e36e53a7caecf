// Presenting renewed tickets on every live binding of a table that holds
// one, against a secure simulated cluster whose nodes log each refresh on
// the switchboard, and against a plain one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "rpc/peer_test_support.h"
#include "rpc/rpc_log_test.h"
#include "rpc/binding/binding_slabs.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/frame/frame.h"
#include "rpc/binding/table_ticket_refresh.h"
#include "security/security.h"
#include "security.pb.h"
#include "testcluster/programs/echo.h"
#include "testcluster/switchboard.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr char kOtherCluster[] = "refresh.other";
constexpr uint16_t kRefreshProc = 2;
constexpr int32_t kSomeControlReply = 9;  // fails the call with 40, keeps the connection

testcluster::ClusterOptions SecureCluster(int nodes) {
  testcluster::ClusterOptions options;
  options.name = "refresh.secure";
  options.secure = true;
  options.node_count = nodes;
  options.users = {{"alice", 1234, {1234}}, {"bob", 1235, {1235}}};
  return options;
}

void OnInstance(int instance, const std::function<void()> &fn) {
  std::thread thread([&] {
    RegisterDispatcherThread(20, instance);
    fn();
  });
  thread.join();
}

class TableRefreshTest : public ::testing::Test {
 protected:
  explicit TableRefreshTest(int nodes = 3) : peer_(SecureCluster(nodes)) {}

  // The ticket file of `user` becomes the ticket of the cluster, and of
  // kOtherCluster when asked.
  void UseTicketOf(const std::string &user, bool also_other) {
    OnInstance(peer_.instance, [&] {
      fs::Security *security = fs::Security::GetSecurityInstance();
      ASSERT_EQ(security->SetTicketAndKeyFile(peer_.cluster.folder().TicketFilePath(user).c_str()),
                0);
      if (!also_other) return;
      fs::TicketAndKey ticket;
      ASSERT_EQ(security->GetTicketAndKeyForCluster(fs::ServerKey,
                                                    peer_.cluster.options().name.c_str(), &ticket),
                0);
      security->SetTicketAndKey(fs::ServerKey, kOtherCluster, &ticket);
    });
  }
  std::string CurrentTicket(const char *cluster) {
    fs::TicketAndKey ticket;
    OnInstance(peer_.instance, [&] {
      fs::Security::GetSecurityInstance()->GetTicketAndKeyForCluster(fs::ServerKey, cluster,
                                                                     &ticket);
    });
    return ticket.encryptedticket();
  }
  RpcBinding *BindingTo(size_t node, const char *cluster = nullptr) {
    fs::RpcBindingRequest request = PeerRequest(peer_.cluster, node);
    if (cluster) request.set_clustername(cluster);
    return GetBindingToOn(peer_.instance, request);
  }
  int Echo(RpcBinding *binding) {
    fs::RpcBindingRequest request, reply;
    request.set_text13("hello");
    return binding->SendRequest(testcluster::kEchoProgramId, testcluster::kEchoProc, &request,
                                &reply);
  }
  int Refresh() {
    Completion done;
    RefreshTicketsOfInstance(peer_.instance, Completion::Done, &done);
    return done.Wait(20000);
  }
  size_t Refreshes() {
    return peer_.cluster.switchboard().Count(kSecureServerProgram, kRefreshProc);
  }
  void FailRefreshes(size_t n) {
    peer_.cluster.switchboard().Script(
        kSecureServerProgram, kRefreshProc,
        std::vector<testcluster::Outcome>(n,
                                          testcluster::Outcome::ControlReply(kSomeControlReply)));
  }

  PeerFixture peer_;
};

size_t Occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Only calls that fail count: a node that refuses the ticket it was shown
// keeps the old one in force, and the refresh ends without an error.
TEST_F(TableRefreshTest, EveryLiveBindingPresentsItsClustersNewTicketAndARefusalIsNoError) {
  UseTicketOf("alice", true);
  RpcBinding *bindings[] = {BindingTo(0), BindingTo(1), BindingTo(2, kOtherCluster)};
  for (RpcBinding *binding : bindings) ASSERT_EQ(Echo(binding), 0);

  // New tickets: alice again for the cluster, bob's for the other cluster,
  // whose connection authenticated as alice.
  ASSERT_EQ(peer_.cluster.WriteFolder(), 0);
  UseTicketOf("bob", true);
  UseTicketOf("alice", false);
  const std::string renewed = CurrentTicket(peer_.cluster.options().name.c_str());
  FailRefreshes(2);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Refresh(), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Three bindings, two failed calls tried again.
  EXPECT_EQ(Refreshes(), 5u);
  EXPECT_EQ(Occurrences(log, "Failed to refresh ticket to 127.0.0."), 2u) << log;
  EXPECT_EQ(Occurrences(log, "Failed to update ticket to"), 0u) << log;

  // The nodes of the cluster got the renewed ticket, sealed in transit.
  for (const auto &record :
       peer_.cluster.switchboard().Requests(kSecureServerProgram, kRefreshProc)) {
    EXPECT_TRUE(record.secure);
    fs::RefreshTicketReq request;
    ASSERT_TRUE(request.ParseFromString(record.message));
    if (record.node != peer_.cluster.node(2).config().name) {
      EXPECT_EQ(request.encryptedticket(), renewed) << record.node;
    }
  }
  // Every connection keeps working under the identity it has.
  for (RpcBinding *binding : bindings) EXPECT_EQ(Echo(binding), 0);
  // Each binding's exchange came from the slot's pool and went back to it.
  Slab<RefreshTicketWA> *pool = BindingSlabFamily<RefreshTicketWA>(1).slab(peer_.instance);
  ASSERT_NE(pool, nullptr);
  RunOnSlot(peer_.instance, RpcCpuOfThreadIndex(1), [&] {
    EXPECT_EQ(pool->active_count(), 0);
    EXPECT_GE(pool->free_count(), 3);
  });
}

TEST_F(TableRefreshTest, ACallFailingSixTimesEndsTheRefreshWithItsError) {
  UseTicketOf("alice", false);
  RpcBinding *binding = BindingTo(0);
  ASSERT_EQ(Echo(binding), 0);
  FailRefreshes(6);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Refresh(), kRpcErrorReply);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Refreshes(), 6u);
  EXPECT_EQ(Occurrences(log, "Failed to refresh ticket to"), 5u) << log;
  EXPECT_EQ(Occurrences(log, "Failed to update ticket to"), 1u) << log;
  EXPECT_EQ(Echo(binding), 0);
}

TEST_F(TableRefreshTest, UnconnectedBindingsOnlyTakeTheTicketAndNothingIsSent) {
  UseTicketOf("alice", true);
  RpcBinding *binding = BindingTo(0);
  BindingTo(1, kOtherCluster);
  EXPECT_EQ(Refresh(), 0);
  EXPECT_EQ(Refreshes(), 0u);
  EXPECT_EQ(Echo(binding), 0);
  // The connection authenticated with the ticket the refresh took.
  EXPECT_EQ(peer_.cluster.switchboard().Count(kSecureServerProgram, kChallengeResponseProc), 1u);
  EXPECT_EQ(Refreshes(), 0u);
}

TEST_F(TableRefreshTest, AnInstanceWithoutRunningSlotsEndsAtOnce) {
  const int idle = testcluster::AcquireNodeInstance();
  Completion done;
  RefreshTicketsOfInstance(idle, Completion::Done, &done);
  EXPECT_EQ(done.Wait(1000), 0);
  testcluster::ReleaseNodeInstance(idle);
}

// A binding of a plain cluster that holds the user's ticket presents it
// too; the plain node cannot open it, which is no error of the refresh.
TEST(TableRefreshPlainTest, APlainBindingHoldingATicketPresentsItToo) {
  testcluster::ClusterOptions options;
  options.name = "refresh.plain";
  options.users = {{"alice", 1234, {1234}}};
  PeerFixture peer(options);
  ASSERT_EQ(peer.cluster.WriteFolder(), 0);
  OnInstance(peer.instance, [&] {
    fs::Security *security = fs::Security::GetSecurityInstance();
    ASSERT_EQ(security->SetClusterOption(options.name.c_str(), "secure", "false"), 0);
    ASSERT_EQ(security->SetTicketAndKeyFile(peer.cluster.folder().TicketFilePath("alice").c_str()),
              0);
  });
  fs::RpcBindingRequest request = PeerRequest(peer.cluster, 0);
  request.set_clustername(options.name);
  RpcBinding *binding = GetBindingToOn(peer.instance, request);
  ASSERT_FALSE(binding->secure());
  ASSERT_EQ(peer.Echo(0, "before"), 0);
  CapturedRpcLog sent(RpcLogTarget{peer.instance, 1}, 4);
  Completion done;
  RefreshTicketsOfInstance(peer.instance, Completion::Done, &done);
  EXPECT_EQ(done.Wait(20000), 0);
  const std::string log = sent.Text();
  EXPECT_NE(log.find(" 4001.2 e:"), std::string::npos) << log;
  EXPECT_EQ(peer.Echo(0, "after"), 0);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
