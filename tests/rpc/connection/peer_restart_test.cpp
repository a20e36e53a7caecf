// A server process that dies and comes back: the teskcluster program is
// killed under a connected binding and started again on the same port; the
// binding fails its call, then reconnects by itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "rpc/peer_test_support.h"
#include "support/program_runner.h"
#include "support/reserved_port.h"
#include "testcluster/node.h"
#include "testcluster/programs/echo.h"

namespace tesk {
namespace testing_rpc {
namespace {

using testing::LaunchTeskcluster;
using testing::RunningCluster;
using testing::StopTeskcluster;

int Echo(RpcBinding *binding, const std::string &text, std::string *answer = nullptr) {
  fs::RpcBindingRequest request, reply;
  request.set_text13(text);
  const int result = binding->SendRequest(testcluster::kEchoProgramId, testcluster::kEchoProc,
                                          &request, &reply);
  if (answer) *answer = reply.text13();
  return result;
}

TEST(PeerRestartTest, TheBindingReconnectsToTheRestartedProgram) {
  InstallBindingLayer();
  const int instance = testcluster::AcquireNodeInstance();
  auto client = std::make_unique<LoopServer>(instance, 1);

  // Held while the program is down, so that no other socket takes it.
  testing::ReservedPort reserved;
  const std::string port = std::to_string(reserved.port());
  RunningCluster first;
  ASSERT_TRUE(LaunchTeskcluster({"--name", "restart.test", "--ports", port}, &first));
  const std::string endpoint = first.After("node node1 ");
  EXPECT_EQ(endpoint, "127.0.0.1:" + port);
  RpcBinding *binding =
      GetBindingToOn(instance, PeerRequest("127.0.0.1", static_cast<uint16_t>(std::stoi(port))));
  std::string answer;
  ASSERT_EQ(Echo(binding, "first life", &answer), 0);
  EXPECT_EQ(answer, "first life");

  StopTeskcluster(&first, SIGKILL);
  std::filesystem::remove_all(first.After("TESK_HOME="));  // a killed program leaves it
  const int while_dead = Echo(binding, "nobody there");
  EXPECT_TRUE(while_dead == kRpcConnectionClosed || while_dead == ECONNREFUSED) << while_dead;

  RunningCluster second;
  ASSERT_TRUE(LaunchTeskcluster({"--name", "restart.test", "--ports", port}, &second));
  EXPECT_EQ(second.After("node node1 "), endpoint);
  EXPECT_EQ(Echo(binding, "second life", &answer), 0);
  EXPECT_EQ(answer, "second life");
  EXPECT_EQ(StopTeskcluster(&second, SIGTERM), 0);
  client.reset();
  testcluster::ReleaseNodeInstance(instance);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
