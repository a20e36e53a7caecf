// Cluster-mode clients, plain and secure: the server ticket and key of a
// secure cluster are fetched through its location servers before the
// client is handed out, and users and groups the system does not know are
// asked of the location server.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "client_fixture.h"
#include "fs/client/client_settings.h"
#include "platform/deferred_sleeps.h"
#include "security/cluster_conf_parser.h"
#include "security/security.h"
#include "security/server_key_fetch.h"
#include "security/user_group_resolution.h"

namespace tesk {
namespace testing_fs {
namespace {

constexpr uint32_t kRootVolumeCid = 3001;
const testcluster::User kLocationOnlyUser{"ls.only.user", 43210, {43211, 43213}, false};
constexpr uint32_t kLocationOnlyGid = 43212;

// What the client asked of the server-key fetch.
struct FetchLog {
  std::mutex lock;
  int calls = 0;
  int bindings = 0;
  std::string cluster;
  int answer = 0;
};
FetchLog fetchLog;

int RecordingFetch(RpcBinding *const *, int count, const char *cluster) {
  std::lock_guard<std::mutex> guard(fetchLog.lock);
  ++fetchLog.calls;
  fetchLog.bindings = count;
  fetchLog.cluster = cluster ? cluster : "";
  return fetchLog.answer;
}

// A cluster whose root volume lives on its second node, found through the
// location server of its first.
std::unique_ptr<testcluster::Cluster> StartLocatedCluster(const std::string &name, bool secure) {
  testcluster::ClusterOptions options;
  options.name = name;
  options.node_count = 2;
  options.grix_count = 1;
  options.secure = secure;
  options.users = {testcluster::ProcessUser(), kLocationOnlyUser};
  auto cluster = std::make_unique<testcluster::Cluster>(options);
  EXPECT_EQ(cluster->Start(), 0);
  testcluster::SimFileServer server;
  server.id = 2002;
  server.address = "127.0.0.2";
  server.port = cluster->node(1).port();
  server.hostname = "fs2.sim";
  server.topology = "/rack1/node2";
  cluster->grix().AddFileServer(server);
  cluster->grix().AddContainer({kRootVolumeCid, 1, 2002, {2002}, false, 0, 0});
  cluster->grix().AddVolume({"tesk.cluster.root", 1, kRootVolumeCid, false, true});
  cluster->grix().AddGroup("ls.only.group", kLocationOnlyGid);
  cluster->grix().SetMasterGrix(0);
  const testcluster::User user = testcluster::ProcessUser();
  cluster->fs_namespace().AddContainer(kRootVolumeCid, user.uid, user.gids.front());
  if (secure) {
    const std::string ticket = cluster->folder().TicketFilePath(user.name);
    EXPECT_EQ(fs::Security::GetSecurityInstance()->SetTicketAndKeyFile(ticket.c_str()), 0);
  }
  return cluster;
}

FennClient *OpenCluster(testcluster::Cluster &cluster, int *error) {
  fs::ClusterConfParser parser(cluster.folder().ClustersFilePath().c_str());
  const fs::ClusterConfEntry *entry = parser.FindEntry(cluster.options().name.c_str());
  EXPECT_NE(entry, nullptr);
  if (entry == nullptr) return nullptr;
  return NewFennClient(cluster.options().name.c_str(), entry, 0, nullptr, false, nullptr, error, 1,
                       false);
}

class ClusterOpenTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    StartLibrary();
    SetServerKeyFetch(RecordingFetch);
    std::lock_guard<std::mutex> guard(fetchLog.lock);
    fetchLog.calls = 0;
    fetchLog.answer = 0;
  }
};

TEST_P(ClusterOpenTest, SecureClusterFetchesItsServerKeyBeforeTheFirstCall) {
  const bool secure = GetParam();
  auto cluster = StartLocatedCluster(secure ? "located.secure" : "located.plain", secure);
  int error = -1;
  FennClient *client = OpenCluster(*cluster, &error);
  ASSERT_NE(client, nullptr) << error;
  EXPECT_EQ(client->isSecure(), secure);
  EXPECT_EQ(client->rootCid(), kRootVolumeCid);
  {
    std::lock_guard<std::mutex> guard(fetchLog.lock);
    EXPECT_EQ(fetchLog.calls, secure ? 1 : 0);
    if (secure) {
      EXPECT_EQ(fetchLog.bindings, 1);  // one binding per location server
      EXPECT_EQ(fetchLog.cluster, cluster->options().name);
    }
  }
  fs::GetattrResponse reply;
  ASSERT_EQ(Getattr(client, RootFid(kRootVolumeCid), &reply), 0);
  const auto sent = cluster->switchboard().Requests(28, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].secure, secure);
  DeleteFennClient(client);
}

TEST_P(ClusterOpenTest, AFailedServerKeyFetchFailsTheOpen) {
  const bool secure = GetParam();
  auto cluster = StartLocatedCluster(secure ? "keyless.secure" : "keyless.plain", secure);
  {
    std::lock_guard<std::mutex> guard(fetchLog.lock);
    fetchLog.answer = 30;
  }
  const int before = FennClientCount();
  int error = 0;
  FennClient *client = OpenCluster(*cluster, &error);
  if (secure) {
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(error, 30);
    EXPECT_EQ(FennClientCount(), before);
  } else {
    // A plain cluster has no server key to fetch.
    ASSERT_NE(client, nullptr) << error;
    DeleteFennClient(client);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndSecure, ClusterOpenTest, ::testing::Bool());

class LocationIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartLibrary();
    cluster_ = StartLocatedCluster("identity.cluster", false);
    int error = 0;
    client_ = OpenCluster(*cluster_, &error);
    ASSERT_NE(client_, nullptr) << error;
  }
  void TearDown() override {
    Settings().resolveUserAtServer = false;
    DeleteFennClient(client_);
  }

  std::unique_ptr<testcluster::Cluster> cluster_;
  FennClient *client_ = nullptr;
};

TEST_F(LocationIdentityTest, NamesTheSystemDoesNotKnowAreAskedOfTheLocationServer) {
  uint32_t uid = 0, gid = 0;
  ASSERT_EQ(ResolveUserIds(kLocationOnlyUser.name.c_str(), &uid, &gid), 0);
  EXPECT_EQ(uid, kLocationOnlyUser.uid);
  EXPECT_EQ(gid, kLocationOnlyUser.gids.front());
  char *name = ResolveUserName(kLocationOnlyUser.uid);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, kLocationOnlyUser.name.c_str());
  free(name);
  uint32_t groups[8] = {};
  ASSERT_EQ(LocationServerGroupList(kLocationOnlyUser.name.c_str(), groups, 8), 2);
  EXPECT_EQ(groups[1], kLocationOnlyUser.gids[1]);
  ASSERT_EQ(ResolveGroupId("ls.only.group", &gid), 0);
  EXPECT_EQ(gid, kLocationOnlyGid);
  // Unknown to both: an error, never the caller's own identity.
  uid = 12345;
  EXPECT_NE(ResolveUserIds("nobody.anywhere", &uid, nullptr), 0);
  EXPECT_EQ(uid, 12345u);
  EXPECT_EQ(ResolveUserName(987654), nullptr);
  {
    // The location server's "no such entry" for a name is asked again a
    // bounded number of times, after back-offs that this thread counts
    // instead of sleeping; the client's own threads keep the real clock.
    DeferredSleeps backoffs;
    EXPECT_NE(ResolveGroupId("no.group.anywhere", &gid), 0);
    EXPECT_GT(backoffs.deferred_nanos(), 0);
  }
  EXPECT_EQ(ResolveGroupName(987654), nullptr);
  EXPECT_GE(cluster_->switchboard().Count(2345, 194), 3u);
}

TEST_F(LocationIdentityTest, OwnerAndGroupNamesOfAChangeOfOwner) {
  const testcluster::User me = testcluster::ProcessUser();
  struct Case {
    bool atServer;
    const char *user;
    const char *group;
    int result;
    int error;
    uint32_t uid, gid;
  } cases[] = {
      {false, me.name.c_str(), nullptr, 0, 0, me.uid, 77},
      {false, "nobody.anywhere", nullptr, -1, 22, 77, 77},
      {false, nullptr, "no.group.anywhere", -1, 22, 77, 77},
      {true, kLocationOnlyUser.name.c_str(), "ls.only.group", 0, 0, kLocationOnlyUser.uid,
       kLocationOnlyGid},
      {true, kLocationOnlyUser.name.c_str(), "no.group.anywhere", -1, 2, 77, 77},
      {true, "nobody.anywhere", nullptr, -1, 2, 77, 77},
  };
  // Answers of "no such entry" are asked again after back-offs, which this
  // thread counts instead of sleeping; the client's own threads keep the
  // real clock.
  DeferredSleeps backoffs;
  for (const Case &c : cases) {
    Settings().resolveUserAtServer = c.atServer;
    uint32_t uid = 77, gid = 77;
    errno = 0;
    EXPECT_EQ(client_->GetUidGidForNames(c.user, c.group, &uid, &gid), c.result)
        << (c.user ? c.user : "-") << " " << (c.group ? c.group : "-");
    if (c.result != 0) {
      EXPECT_EQ(errno, c.error);
      continue;
    }
    EXPECT_EQ(uid, c.uid);
    EXPECT_EQ(gid, c.gid);
  }
  EXPECT_GT(backoffs.deferred_nanos(), 0);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
