// Secure calls against a secure simulated cluster: the client takes its
// ticket from the ticket file the cluster wrote, authenticates with the
// node, which opens the ticket with the server key the model holds.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "rpc/peer_test_support.h"
#include "rpc/runtime/dispatch.h"
#include "security/security.h"
#include "testcluster/programs/echo.h"

namespace tesk {
namespace testing_rpc {
namespace {

using testcluster::kEchoProc;
using testcluster::kEchoProgramId;

testcluster::ClusterOptions Secure(const std::string &name = "peer.secure") {
  testcluster::ClusterOptions options;
  options.name = name;
  options.secure = true;
  options.users = {{"alice", 1234, {1234}}};
  return options;
}

// Runs `fn` as a thread of the client's RPC instance, whose security
// stores the client's calls use.
void OnInstance(int instance, const std::function<void()> &fn) {
  std::thread thread([&] {
    RegisterDispatcherThread(20, instance);
    fn();
  });
  thread.join();
}

void LoadTicketFile(PeerFixture &peer, const std::string &user) {
  OnInstance(peer.instance, [&] {
    ASSERT_EQ(fs::Security::GetSecurityInstance()->SetTicketAndKeyFile(
                  peer.cluster.folder().TicketFilePath(user).c_str()),
              0);
  });
}

TEST(PeerSecureTest, TheClusterTicketFileOpensASecureBinding) {
  PeerFixture peer(Secure());
  LoadTicketFile(peer, "alice");
  std::string answer;
  ASSERT_EQ(peer.Echo(0, "sealed", &answer), 0);
  EXPECT_EQ(answer, "sealed");
  EXPECT_TRUE(peer.BindingTo(0)->HasSessionKey());
  const auto log = peer.cluster.switchboard().Requests(kEchoProgramId, kEchoProc);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].secure);
  EXPECT_NE(log[0].message.find("sealed"), std::string::npos);  // read in the clear
}

TEST(PeerSecureTest, FaultsWorkOnSecureConnectionsToo) {
  PeerFixture peer(Secure());
  LoadTicketFile(peer, "alice");
  ASSERT_EQ(peer.Echo(0, "first"), 0);
  peer.cluster.switchboard().Script(kEchoProgramId, kEchoProc,
                                    {testcluster::Outcome::Of(testcluster::Fault::kWrongSeqNo)});
  EXPECT_EQ(peer.Echo(0, "spoilt"), kRpcWrongReply);
  EXPECT_EQ(peer.Echo(0, "again"), 0);
}

TEST(PeerSecureTest, ATicketSealedWithAnotherKeyIsRefused) {
  PeerFixture peer(Secure());
  // The cluster's key changes after its nodes took theirs: tickets minted
  // now cannot be opened by the nodes.
  fs::Key rotated;
  rotated.set_key(std::string(32, 'r'));
  peer.cluster.model().SetServerKey(fs::ServerKey, rotated);
  ASSERT_EQ(peer.cluster.WriteFolder(), 0);
  LoadTicketFile(peer, "alice");
  EXPECT_EQ(peer.Echo(0, "refused"), kRpcTicketRefused);
  EXPECT_EQ(peer.cluster.switchboard().Count(kEchoProgramId, kEchoProc), 0u);
}

// Tickets stay in the security store of the RPC instance that loaded them,
// and instances are taken again by later fixtures: no test loads one for
// this cluster.
TEST(PeerSecureTest, WithoutATicketNothingIsSent) {
  PeerFixture peer(Secure("peer.secure.ticketless"));
  EXPECT_EQ(peer.Echo(0, "no ticket"), kRpcNoTicket);
  EXPECT_EQ(peer.cluster.switchboard().Count(kEchoProgramId, kEchoProc), 0u);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
