// Clients opened on the simulated cluster: created in each mode, making
// authenticated file-server calls, listed process-wide and destroyed, also
// while calls are in flight.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "cidcache/cid_cache_settings.h"
#include "client_fixture.h"
#include "fs/data/flush_queue.h"
#include "fs/client/client_settings.h"
#include "fs/client/library_startup.h"
#include "fs/client/version_text.h"
#include "platform/build_info.h"
#include "platform/trace/gtrace.h"
#include "support/own_process.h"
#include "testcluster/programs/file_server.h"

namespace tesk {
namespace testing_fs {
namespace {

using testcluster::Fault;
using testcluster::Outcome;

// The parameter says whether the cluster is secure, so each TEST_P body runs once on a plain and
// once on a secure cluster.
class ClientLifecycleTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { StartLibrary(); }
};

TEST_P(ClientLifecycleTest, DirectModeClientMakesAuthenticatedCallsAndIsListed) {
  const bool secure = GetParam();
  auto cluster = StartCluster(secure ? "direct.secure" : "direct.plain", secure);
  // The count covers the whole process, so the test compares it with its value before opening
  // instead of expecting 0 and 1.
  const int before = FennClientCount();
  int error = -1;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr) << error;
  EXPECT_EQ(error, 0);
  EXPECT_EQ(FennClientCount(), before + 1);
  EXPECT_EQ(client->rootCid(), kRootCid);
  // A direct-mode client has no root volume name, unlike a container-mode client, which reports
  // the default one.
  EXPECT_EQ(client->rootVolumeName(), nullptr);
  EXPECT_EQ(client->isSecure(), secure);
  EXPECT_EQ(client->clusterPath(), "/tesk/" + cluster->options().name);
  EXPECT_EQ(client->clusterPathSlash(), client->clusterPath() + "/");
  EXPECT_TRUE(client->monitorStarted());
  EXPECT_EQ(VersionText(), std::string("tesk-version: ") + GetBuildVersionString());

  fs::GetattrResponse reply;
  ASSERT_EQ(Getattr(client, RootFid(), &reply), 0);
  EXPECT_EQ(reply.attr().type(), fs::FTDirectory);
  const auto log = cluster->switchboard().Requests(testcluster::kFileServerProgramId,
                                                   testcluster::kGetattrProc);
  // Exactly one request means that the call was not retried and that opening the client sent no
  // getattr of its own.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].secure, secure);
  // Parses the message as the server received it, which shows that the client's call loop filled
  // in the credentials that Getattr left empty.
  fs::GetattrRequest sent;
  ASSERT_TRUE(sent.ParseFromString(log[0].message));
  const testcluster::User user = testcluster::ProcessUser();
  EXPECT_EQ(sent.creds().uid(), user.uid);
  ASSERT_GT(sent.creds().gids_size(), 0);
  EXPECT_EQ(sent.creds().gids(0), user.gids.front());

  DeleteFennClient(client);
  EXPECT_EQ(FennClientCount(), before);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSecure, ClientLifecycleTest, ::testing::Bool());

// The container passed in, 77, does not become the root: the client reports 2049 and the default
// root volume's name.
TEST(ClientModesTest, ContainerModeUsesTheDefaultRootAndDirectModeNeedsAServer) {
  StartLibrary();
  auto cluster = StartCluster("modes", false);
  const RootServer server = ServerOf(*cluster);
  int error = 0;
  FennClient *container =
      NewFennClient("modes", nullptr, 77, &server, false, nullptr, &error, 1, true);
  ASSERT_NE(container, nullptr) << error;
  EXPECT_TRUE(container->containerMode());
  EXPECT_EQ(container->rootCid(), 2049u);
  ASSERT_NE(container->rootVolumeName(), nullptr);
  EXPECT_STREQ(container->rootVolumeName(), "tesk.cluster.root");
  DeleteFennClient(container);

  // Container mode naming no container is the caller's error, not a crash.
  EXPECT_EQ(NewFennClient("modes", nullptr, 0, &server, false, nullptr, &error, 1, true),
            nullptr);
  // The failure is reported twice, by the null client and through the error argument, so a caller
  // can tell why there is no client to delete.
  EXPECT_EQ(error, 22);
  // Cluster mode without a location cache to ask fails cleanly.
  EXPECT_EQ(NewFennClient("modes", nullptr, 0, nullptr, false, nullptr, &error, 1, false),
            nullptr);
  EXPECT_NE(error, 0);
}

// What opening a client in a mode sets for the whole process, in a process
// of its own started without options.
TEST(ClientModesTest, TheModesSetWhatTheProcessShares) {
  // The flush queue and the cache settings belong to the process, and clients opened by earlier
  // tests would already have changed them. Only a fresh process shows what the first client sets.
  testing::InOwnProcess([] {
    StartLibrary();
    auto cluster = StartCluster("modes.shared", false);
    const RootServer server = ServerOf(*cluster);
    int error = 0;
    FennClient *container =
        NewFennClient("modes.shared", nullptr, 77, &server, false, nullptr, &error, 1, true);
    ASSERT_NE(container, nullptr) << error;
    EXPECT_EQ(FlushQueue::Instance().threads(), 16) << "the writer threads, once";
    // 43200 seconds are 12 hours, the expiry in force after a container-mode client is opened.
    EXPECT_EQ(GetCidCacheSettings().expirySeconds.load(), 43200u);
    FennClient *direct = OpenDirect(*cluster, &error);
    ASSERT_NE(direct, nullptr) << error;
    // Opening the direct client changes the shared setting while the container client is still
    // open, so the expiry is gone for both.
    EXPECT_EQ(GetCidCacheSettings().expirySeconds.load(), 0u) << "nothing expires any more";
    DeleteFennClient(direct);
    DeleteFennClient(container);
  });
}

// The client's RDMA switch is the one its reply policy turns off.
TEST(ClientModesTest, StatusFortyOnAnRdmaWriteTurnsTheClientsRdmaOff) {
  StartLibrary();
  auto cluster = StartCluster("rdma.off", false);
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr) << error;
  EXPECT_TRUE(client->RdmaAllowed()) << "until told otherwise";
  RetryBudget budget;
  // Hands the reply to the policy directly, without a server. The status goes in as 40 and comes
  // out as 11, and the switch is turned off as a side effect.
  EXPECT_EQ(client->HandleRpcReply(0, 40, 28, 123, nullptr, 0, RootFid(kRootCid), true, budget,
                                   false, nullptr),
            11);
  EXPECT_FALSE(client->RdmaAllowed());
  // The countdown is kept in the shared settings and not in the client, so deleting the client
  // would not reset it for the tests that follow.
  Settings().rdmaReenableCountdown = 0;
  DeleteFennClient(client);
}

TEST(ClientModesTest, TwoClientsOfTwoClustersWorkSideBySide) {
  StartLibrary();
  auto first = StartCluster("side.one", false);
  auto second = StartCluster("side.two", false);
  int error = 0;
  FennClient *a = OpenDirect(*first, &error);
  FennClient *b = OpenDirect(*second, &error);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->clusterNameHash(), b->clusterNameHash());
  // Odd rounds go to the first cluster and even ones to the second: rounds 1 and 3 make two
  // requests, rounds 0, 2 and 4 make three. A request sent to the wrong cluster would upset both
  // counts.
  for (int i = 0; i < 5; ++i) {
    fs::GetattrResponse reply;
    EXPECT_EQ(Getattr(i % 2 ? a : b, RootFid(), &reply), 0);
  }
  EXPECT_EQ(first->switchboard().Count(28, 1), 2u);
  EXPECT_EQ(second->switchboard().Count(28, 1), 3u);
  DeleteFennClient(a);
  fs::GetattrResponse reply;
  // The second client must go on working after the first is deleted, so deleting one client may
  // not tear down what the other still uses.
  EXPECT_EQ(Getattr(b, RootFid(), &reply), 0);
  DeleteFennClient(b);
}

TEST(ClientCallsTest, ReplyStatusesFromTheServerAreRetriedOrReturned) {
  StartLibrary();
  SetRpcTimeout(30);  // 9 s a try
  auto cluster = StartCluster("statuses", false);
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr);
  struct Case {
    // Each request uses up one outcome, and once the script is empty the server answers normally.
    // With a single 116 the first try fails and the second is served, giving result 0 and 2
    // requests; with two, the second 116 is returned.
    std::vector<Outcome> script;
    int result;
    size_t sent;
  } cases[] = {
      {{Outcome::Status(116)}, 0, 2},                          // stale, then served
      {{Outcome::Status(19)}, 0, 2},                           // moved, then served
      {{Outcome::Status(13)}, 13, 1},                          // final
      {{Outcome::Status(116), Outcome::Status(116)}, 116, 2},  // stale twice is final
      {{Outcome::ControlReply(2)}, 0, 2},                      // not served, retried
      {{Outcome::Of(Fault::kCloseConnection)}, 0, 2},          // lost reply
      {{Outcome::Delay(200)}, 0, 1},                           // late reply
  };
  for (const Case &c : cases) {
    // The expected counts are per case, so the requests logged by the case before must be cleared
    // first.
    cluster->switchboard().Reset();
    cluster->switchboard().Script(28, 1, c.script);
    fs::GetattrResponse reply;
    EXPECT_EQ(Getattr(client, RootFid(), &reply), c.result) << c.script[0].value;
    EXPECT_EQ(cluster->switchboard().Count(28, 1), c.sent) << c.script[0].value;
  }
  DeleteFennClient(client);
}

// The text the trace wrote (to the standard error stream) while `fn` ran.
std::string TraceTextOf(const std::function<void()> &fn) {
  ::testing::internal::CaptureStderr();
  fn();
  // The trace may still hold lines in its buffer, so it is flushed before the capture ends;
  // otherwise they would be missing from the returned text.
  CurrentTrace()->FlushAll(true, true);
  return ::testing::internal::GetCapturedStderr();
}

TEST(ClientCallsTest, ProfileLinesFollowTheProfileModuleLevel) {
  StartLibrary();
  auto cluster = StartCluster("profile", false);
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr);
  const int module = static_cast<int>(TraceModule::ProfileRpc);
  for (const bool debug : {true, false}) {
    // Level 4 lets the profile line through and level 5 holds it back. The loop ends with the
    // false pass, which leaves the module at 5 for later tests.
    CurrentTrace()->SetModuleLevel(module, debug ? 4 : 5);
    const std::string text = TraceTextOf([&] {
      fs::GetattrResponse reply;
      EXPECT_EQ(Getattr(client, RootFid(), &reply), 0);
    });
    // Matches only the start of the server's address, so the rest of the line may vary.
    const bool profiled = text.find("Profile: Getattr to fileserver 127.") != std::string::npos;
    EXPECT_EQ(profiled, debug) << text;
  }
  DeleteFennClient(client);
}

TEST(ClientCallsTest, DestroyWaitsForTheCallsInFlight) {
  StartLibrary();
  auto cluster = StartCluster("inflight", false);
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr);
  // A standing outcome applies to every request, where a script is used up one by one, so all four
  // calls are held for 300 ms.
  cluster->switchboard().SetStanding(28, 1, Outcome::Delay(300));
  std::atomic<int> done{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      fs::GetattrResponse reply;
      const int result = Getattr(client, RootFid(), &reply);
      // Destroying the client must let the pending calls finish normally, not abort them with an
      // error.
      EXPECT_EQ(result, 0);
      ++done;
    });
  }
  // All four requests must have reached the server before the client is deleted. A caller that had
  // not yet entered the call loop would use a client that is already gone.
  ASSERT_TRUE(cluster->switchboard().WaitForRequests(28, 1, 4, std::chrono::seconds(10)));
  DeleteFennClient(client);
  // Every call that entered the loop ended before the client went away.
  for (auto &caller : callers) caller.join();
  EXPECT_EQ(done.load(), 4);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
