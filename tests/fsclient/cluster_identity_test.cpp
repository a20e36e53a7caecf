// Cluster-mode clients, plain and secure: the server ticket and key of a
// secure cluster are fetched through its location servers before the
// client is handed out, and users and groups the system does not know are
// asked of the location server.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "fs/client/client_settings.h"
#include "fs/client/location_identity.h"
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
// Known to the location server with a user id and no groups.
const testcluster::User kGroupLessUser{"ls.groupless.user", 43220, {}, false};
// Known to the location server by its groups alone (no user id).
const testcluster::User kGroupsOnlyUser{"ls.groupsonly.user", 0, {43214, 43211}, false, true};
constexpr uint32_t kLocationOnlyGid = 43212;
constexpr int32_t kGrix = 2345;
constexpr uint16_t kResolveGroup = 371;
constexpr uint16_t kResolveUser = 372;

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
  options.users = {testcluster::ProcessUser(), kLocationOnlyUser, kGroupLessUser,
                   kGroupsOnlyUser};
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

// Stands in for the default cluster's shared client of the registry.
std::atomic<FennClient *> identityClient{nullptr};
FennClient *TakeIdentityClient() { return identityClient.load(); }

class LocationIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartLibrary();
    cluster_ = StartLocatedCluster("identity.cluster", false);
    int error = 0;
    client_ = OpenCluster(*cluster_, &error);
    ASSERT_NE(client_, nullptr) << error;
    identityClient = client_;
    DefaultClusterClient access;
    access.take = TakeIdentityClient;
    AskDefaultClusterForIdentities(access);
  }
  void TearDown() override {
    Settings().resolveUserAtServer = false;
    identityClient = nullptr;
    DeleteFennClient(client_);
  }

  std::unique_ptr<testcluster::Cluster> cluster_;
  FennClient *client_ = nullptr;
};

std::string TakeName(char *name) {
  const std::string copy = name ? name : "<null>";
  free(name);
  return copy;
}

TEST_F(LocationIdentityTest, IdentitiesTheSystemDoesNotKnowResolveAtTheLocationServerBothWays) {
  const size_t usersBefore = cluster_->switchboard().Count(kGrix, kResolveUser);
  const size_t groupsBefore = cluster_->switchboard().Count(kGrix, kResolveGroup);
  uint32_t uid = 0, gid = 0;
  ASSERT_EQ(ResolveUserIds(kLocationOnlyUser.name.c_str(), &uid, &gid), 0);
  EXPECT_EQ(uid, kLocationOnlyUser.uid);
  EXPECT_EQ(gid, kLocationOnlyUser.gids.front());
  EXPECT_EQ(TakeName(ResolveUserName(kLocationOnlyUser.uid)), kLocationOnlyUser.name);
  std::vector<uint32_t> groups;
  ASSERT_EQ(LocationServerGroupList(kLocationOnlyUser.name.c_str(), &groups), 0);
  EXPECT_EQ(groups, std::vector<uint32_t>(kLocationOnlyUser.gids.begin(),
                                          kLocationOnlyUser.gids.end()));
  ASSERT_EQ(ResolveGroupId("ls.only.group", &gid), 0);
  EXPECT_EQ(gid, kLocationOnlyGid);
  EXPECT_EQ(TakeName(ResolveGroupName(kLocationOnlyGid)), "ls.only.group");
  // A user id without groups: found, and the group id is left as it was.
  gid = 77;
  ASSERT_EQ(ResolveUserIds(kGroupLessUser.name.c_str(), &uid, &gid), 0);
  EXPECT_EQ(uid, kGroupLessUser.uid);
  EXPECT_EQ(gid, 77u);
  EXPECT_EQ(cluster_->switchboard().Count(kGrix, kResolveUser) - usersBefore, 4u);
  EXPECT_EQ(cluster_->switchboard().Count(kGrix, kResolveGroup) - groupsBefore, 2u);
  // Each question carries exactly one of its two keys.
  for (const auto &sent : cluster_->switchboard().Requests(kGrix, kResolveGroup)) {
    fs::grix::ResolveGroupRequest request;
    ASSERT_TRUE(request.ParseFromString(sent.message));
    EXPECT_NE(request.has_groupname(), request.has_gid());
  }
}

TEST_F(LocationIdentityTest, AUserKnownByItsGroupsAloneHasNoUserId) {
  uint32_t uid = 4242, gid = 0;
  ASSERT_EQ(ResolveUserIds(kGroupsOnlyUser.name.c_str(), &uid, &gid), 0);
  EXPECT_EQ(gid, kGroupsOnlyUser.gids.front());
  EXPECT_EQ(uid, 4242u) << "no user id in the answer: the out value stays";
  // Whoever needs the user id to act as the user is refused, never given
  // an id of its own choosing (such as 0).
  EXPECT_EQ(ResolveUserUid(kGroupsOnlyUser.name.c_str(), &uid), -2);
  EXPECT_EQ(uid, 4242u);
  ASSERT_EQ(ResolveUserUid(kLocationOnlyUser.name.c_str(), &uid), 0);
  EXPECT_EQ(uid, kLocationOnlyUser.uid);
}

TEST_F(LocationIdentityTest, IdentitiesNobodyKnowsAreNotFoundAtOnce) {
  uint32_t gid = 0;
  ASSERT_EQ(ResolveGroupId("ls.only.group", &gid), 0);  // the binding is up
  // A back-off or a move to another server would ask again: one request
  // per question. (This thread's back-offs are counted, not slept, which
  // keeps a fault quick.)
  DeferredSleeps backoffs;
  const size_t usersBefore = cluster_->switchboard().Count(kGrix, kResolveUser);
  const size_t groupsBefore = cluster_->switchboard().Count(kGrix, kResolveGroup);
  uint32_t uid = 12345;
  gid = 12345;
  EXPECT_EQ(ResolveUserIds("nobody.anywhere", &uid, &gid), -2);
  EXPECT_EQ(uid, 12345u);
  EXPECT_EQ(gid, 12345u);
  EXPECT_EQ(ResolveUserName(987654), nullptr);
  EXPECT_EQ(ResolveGroupId("no.group.anywhere", &gid), -1);
  EXPECT_EQ(gid, 12345u);
  EXPECT_EQ(ResolveGroupName(987654), nullptr);
  EXPECT_EQ(cluster_->switchboard().Count(kGrix, kResolveUser) - usersBefore, 2u);
  EXPECT_EQ(cluster_->switchboard().Count(kGrix, kResolveGroup) - groupsBefore, 2u);
}

TEST_F(LocationIdentityTest, AnswersAreJudgedByTheFieldsTheyCarry) {
  using testcluster::Outcome;
  uint32_t gid = 0;
  ASSERT_EQ(ResolveGroupId("ls.only.group", &gid), 0);  // the binding is up
  DeferredSleeps backoffs;  // this thread's pauses are counted, not slept
  enum Ask { kUserIds, kUserName, kGroupId, kGroupName };
  struct Case {
    const char *what;
    Ask ask;
    std::vector<Outcome> script;
    bool found;
    size_t calls;
  } cases[] = {
      {"user answer without creds", kUserIds, {Outcome::Status(0)}, false, 1},
      {"user name, status 22", kUserName, {Outcome::Status(22)}, false, 1},
      {"known user, status 2 without creds", kUserIds, {Outcome::Status(2)}, false, 1},
      {"group answer without a gid", kGroupId, {Outcome::Status(0)}, false, 1},
      {"group answer without a name", kGroupName, {Outcome::Status(0)}, false, 1},
      // Other statuses keep the usual handling: asked again after a pause.
      {"group, try again first", kGroupId, {Outcome::Status(11)}, true, 2},
      {"user, try again first", kUserName, {Outcome::Status(11)}, true, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t procedure =
        c.ask == kGroupId || c.ask == kGroupName ? kResolveGroup : kResolveUser;
    cluster_->switchboard().Script(kGrix, procedure, c.script);
    const size_t before = cluster_->switchboard().Count(kGrix, procedure);
    bool found = false;
    uint32_t id = 0;
    switch (c.ask) {
      case kUserIds:
        found = ResolveUserIds(kLocationOnlyUser.name.c_str(), &id, nullptr) == 0;
        if (found) {
          EXPECT_EQ(id, kLocationOnlyUser.uid);
        }
        break;
      case kUserName:
        found = TakeName(ResolveUserName(kLocationOnlyUser.uid)) == kLocationOnlyUser.name;
        break;
      case kGroupId:
        found = ResolveGroupId("ls.only.group", &id) == 0;
        if (found) {
          EXPECT_EQ(id, kLocationOnlyGid);
        }
        break;
      case kGroupName:
        found = TakeName(ResolveGroupName(kLocationOnlyGid)) == "ls.only.group";
        break;
    }
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(cluster_->switchboard().Count(kGrix, procedure) - before, c.calls);
  }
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
