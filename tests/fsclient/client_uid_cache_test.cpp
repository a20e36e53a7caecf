// The client's uid cache: thread users and group tests are answered from it
// within its lifetime and resolved again after it, a lifetime of 0 resolves
// every time, and the start-up sets that lifetime from the options.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "config/client_init_params.h"
#include "fs/cache/uid_cache.h"
#include "fs/client/client_settings.h"
#include "fs/client/library_startup.h"
#include "fs/client/thread_user.h"
#include "platform/clock.h"
#include "security/cluster_conf_parser.h"
#include "testcluster/programs/grix.h"

namespace tesk {
namespace testing_fs {
namespace {

// Checks when a client asks the location server about a uid and when its cache answers instead, by
// counting the resolution requests that reach a simulated cluster. The fixture starts the cluster,
// opens a client on it and switches user resolution to the server; a test then sets the lifetime,
// takes a count and compares it after its questions. Lifetime and resolution mode are not held by
// the client, so the teardown puts both back. The last test needs no cluster: it runs the library
// start-up and reads the lifetime back.
constexpr uint32_t kVolumeCid = 3101;
constexpr uint16_t kResolveUserProc = 194;
// SetUp lists this user in the cluster's options, so the location server can answer for it. Its
// gids leave 52002 free between them, which the membership test uses as a group the user is not
// in.
const testcluster::User kServerUser{"uid.cache.user", 52000, {52001, 52003}, false};
constexpr uint32_t kUnknownUid = 987654;

class ClientUidCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartLibrary();
    testcluster::ClusterOptions options;
    options.name = "uidcache.cluster";
    options.node_count = 2;
    options.grix_count = 1;
    options.users = {testcluster::ProcessUser(), kServerUser};
    cluster_ = std::make_unique<testcluster::Cluster>(options);
    ASSERT_EQ(cluster_->Start(), 0);
    testcluster::SimFileServer server;
    server.id = 2002;
    server.address = "127.0.0.2";
    // Nodes count from 0, so this is the port of the second node, which alone holds the root
    // volume's container.
    server.port = cluster_->node(1).port();
    server.hostname = "fs2.sim";
    server.topology = "/rack1/node2";
    cluster_->grix().AddFileServer(server);
    cluster_->grix().AddContainer({kVolumeCid, 1, 2002, {2002}, false, 0, 0});
    cluster_->grix().AddVolume({"tesk.cluster.root", 1, kVolumeCid, false, true});
    cluster_->grix().SetMasterGrix(0);
    const testcluster::User user = testcluster::ProcessUser();
    cluster_->fs_namespace().AddContainer(kVolumeCid, user.uid, user.gids.front());
    fs::ClusterConfParser parser(cluster_->folder().ClustersFilePath().c_str());
    const fs::ClusterConfEntry *entry = parser.FindEntry(options.name.c_str());
    ASSERT_NE(entry, nullptr);
    int error = 0;
    client_ = NewFennClient(options.name.c_str(), entry, 0, nullptr, false, nullptr, &error, 1,
                            false);
    ASSERT_NE(client_, nullptr) << error;
    // From here on uids are resolved by requests that Resolutions() can count; with local
    // resolution that count would not move.
    Settings().resolveUserAtServer = true;
  }
  // Runs even if an assertion in SetUp failed. The client is deleted here, while the cluster it
  // talks to still exists; cluster_ is destroyed later, with the fixture.
  void TearDown() override {
    RestoreThreadLocalUserInfo(nullptr);
    Settings().resolveUserAtServer = false;
    SetUidCacheTimeoutMs(UidCache::kDefaultTimeoutMs);
    DeleteFennClient(client_);
  }

  // Tests compare this with a value taken beforehand, so requests made while the client was being
  // opened do not matter.
  size_t Resolutions() {
    return cluster_->switchboard().Count(testcluster::kGrixProgramId, kResolveUserProc);
  }

  std::unique_ptr<testcluster::Cluster> cluster_;
  FennClient *client_ = nullptr;
};

TEST_F(ClientUidCacheTest, GroupsComeFromTheCacheWithinTheLifetimeAndAreResolvedAgainAfterIt) {
  ManualClock clock;
  // Declared after the clock, so the override ends before the clock it refers to is destroyed.
  ScopedClockOverride use(clock);
  SetUidCacheTimeoutMs(60000);
  const size_t before = Resolutions();
  EXPECT_TRUE(client_->IsUserInGroup(kServerUser.uid, kServerUser.gids[1]));
  EXPECT_EQ(Resolutions(), before + 1);
  // The clock advances in nanoseconds: this is 59999 ms, one short of the lifetime. The question
  // below names the other group, so one fill must have stored the whole list.
  clock.Advance(59'999'000'000);
  EXPECT_TRUE(client_->IsUserInGroup(kServerUser.uid, kServerUser.gids[0]));
  EXPECT_EQ(Resolutions(), before + 1);
  // One more millisecond makes the age exactly 60000 ms, which already counts as expired.
  clock.Advance(1'000'000);  // 60000 ms after the fill
  EXPECT_TRUE(client_->IsUserInGroup(kServerUser.uid, kServerUser.gids[0]));
  EXPECT_EQ(Resolutions(), before + 2);
}

TEST_F(ClientUidCacheTest, ALifetimeOfZeroResolvesEveryTime) {
  SetUidCacheTimeoutMs(0);
  const size_t before = Resolutions();
  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_TRUE(client_->IsUserInGroup(kServerUser.uid, kServerUser.gids[0]));
    // The count has to grow by exactly one per question, so neither a cached answer nor a doubled
    // request would pass.
    EXPECT_EQ(Resolutions(), before + i);
  }
}

TEST_F(ClientUidCacheTest, GroupMembershipIsTheCachedGroupListOnly) {
  const testcluster::User process = testcluster::ProcessUser();
  struct Case {
    uint32_t uid, gid;
    bool member;
  } cases[] = {
      {kServerUser.uid, kServerUser.gids[0], true},
      {kServerUser.uid, kServerUser.gids[1], true},
      {kServerUser.uid, 52002, false},
      {kServerUser.uid, process.gids.front(), false},
      // A uid nobody knows has no groups, not those of the process user.
      {kUnknownUid, process.gids.front(), false},
      {kUnknownUid, 0, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(client_->IsUserInGroup(c.uid, c.gid), c.member) << c.uid << " " << c.gid;
  }
  // Resolved locally, the process user is in its own primary group.
  Settings().resolveUserAtServer = false;
  const size_t before = Resolutions();
  // Drops what the server answered above, so that the next two answers have to be resolved
  // locally; the unchanged count then shows that no request was sent for them.
  client_->uidCache()->Clear();
  EXPECT_TRUE(client_->IsUserInGroup(process.uid, process.gids.front()));
  EXPECT_FALSE(client_->IsUserInGroup(kUnknownUid, process.gids.front()));
  EXPECT_EQ(Resolutions(), before);
}

TEST_F(ClientUidCacheTest, AThreadUserWithoutGroupsTakesThemFromTheCacheOnce) {
  // No groups and a gid of -1 leave the record with a uid alone, so AddCredentials has to find the
  // groups itself.
  SetThreadLocalUserInfo(kServerUser.uid, nullptr, 0, -1, nullptr, 0, 0);
  const size_t before = Resolutions();
  for (int i = 0; i < 2; ++i) {
    fs::CredentialsMsg creds;
    ASSERT_EQ(client_->AddCredentials(&creds, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(creds.uid(), kServerUser.uid);
    EXPECT_EQ(std::vector<uint32_t>(creds.gids().begin(), creds.gids().end()), kServerUser.gids);
  }
  // Two messages were filled but only the first needed the server.
  EXPECT_EQ(Resolutions(), before + 1);
  // A new thread user with no groups anywhere is refused.
  SetThreadLocalUserInfo(kUnknownUid, nullptr, 0, -1, nullptr, 0, 0);
  fs::CredentialsMsg creds;
  EXPECT_EQ(client_->AddCredentials(&creds, nullptr, nullptr, nullptr), 22);
}

// The location server's record of a uid carries the user's name: it is
// kept with the groups and served from the cache as well.
TEST_F(ClientUidCacheTest, TheLocationServersUserNameIsKeptWithTheGroups) {
  for (int64_t timeoutMs : {int64_t{60000}, int64_t{0}}) {
    SCOPED_TRACE(timeoutMs);
    SetUidCacheTimeoutMs(timeoutMs);
    // Empties what the previous lifetime's pass stored, so each pass starts with a real
    // resolution. At 60000 the second round can be served from the cache, at 0 it is resolved
    // again, and both must deliver the name.
    client_->uidCache()->Clear();
    for (int round = 0; round < 2; ++round) {
      std::vector<uint32_t> gids;
      std::string name;
      client_->uidCache()->GetUserInfo(kServerUser.uid, &gids, nullptr, &name);
      EXPECT_EQ(gids, kServerUser.gids) << round;
      EXPECT_EQ(name, kServerUser.name) << round;
    }
  }
}

TEST(UidCacheStartupTest, TheStartupSetsTheProcessWideLifetime) {
  for (int64_t seconds : {int64_t{7}, int64_t{0}, int64_t{1800}}) {
    FennClientInitParams params;
    params.uidCacheTimeoutSeconds = seconds;
    InitLibraryFromParams(params);
    // The option is in seconds and the cache's lifetime in milliseconds: 7 becomes 7000, and 0
    // stays 0. Each start-up has to replace the value left by the one before.
    EXPECT_EQ(UidCacheTimeoutMs(), seconds * 1000) << seconds;
  }
  ResetClientSettingsForTest();
  SetUidCacheTimeoutMs(UidCache::kDefaultTimeoutMs);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
