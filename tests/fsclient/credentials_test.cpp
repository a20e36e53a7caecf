// Whose credentials a request carries: the thread user, a named user, the
// default identity; and who may act as whom.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>

#include <cstdint>

#include "client_fixture.h"
#include "fs/client/client_settings.h"
#include "fs/client/library_startup.h"
#include "fs/client/thread_user.h"
#include "fs/client/user_lookup.h"

namespace tesk {
namespace testing_fs {
namespace {

// Checks which identity AddCredentials writes into a request, and when it refuses to write one.
// The sources are the calling thread's user record, a name passed by the caller and the client's
// default identity; the kind of cluster and the ticket's impersonation right decide which of them
// may be used. Most tests open a client on a simulated cluster, set the thread record or settings,
// and inspect the filled message or the request that arrived. The thread record and the daemon
// setting outlive a client, so the fixture clears them after each test. The last test exercises
// the local user lookups alone.
std::vector<uint32_t> Gids(const fs::CredentialsMsg &creds) {
  return {creds.gids().begin(), creds.gids().end()};
}

// A local user other than the one running the tests.
testcluster::User OtherLocalUser() {
  // getpwnam returns storage that a later lookup may overwrite, so the ids are copied out at once.
  // Without such an entry both ids fall back to 1.
  passwd *entry = getpwnam("daemon");
  testcluster::User user;
  user.name = "daemon";
  user.uid = entry ? entry->pw_uid : 1;
  user.gids = {entry ? entry->pw_gid : 1u};
  return user;
}

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { StartLibrary(); }
  // The tests set the record on the thread that runs them all, so one left behind would change
  // whose credentials the next test sends.
  void TearDown() override {
    RestoreThreadLocalUserInfo(nullptr);
    Settings().daemon = false;
  }
};

TEST_F(CredentialsTest, ThreadUserPutsItsPrimaryGroupFirstAndKeepsThatOrder) {
  auto cluster = StartCluster("creds.thread", false);
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr);
  // The primary group changes places with the first entry instead of being inserted: 7 with {3, 5}
  // gives {7, 5, 3}, where an insertion would give {7, 3, 5}. A gid of -1 means none was given and
  // leaves the order alone.
  struct Case {
    const char *what;
    int32_t gid;
    std::vector<uint32_t> groups;
    std::vector<uint32_t> sent;
  } cases[] = {
      {"gid missing from the groups", 7, {3, 5}, {7, 5, 3}},
      {"gid among the groups", 5, {3, 5}, {5, 3}},
      {"no gid", -1, {3, 5}, {3, 5}},
      {"gid, no groups anywhere", 7, {}, {7}},
  };
  const uint32_t stranger = 4242424;  // a uid without an entry anywhere
  for (const Case &c : cases) {
    SetThreadLocalUserInfo(stranger, c.groups.data(), static_cast<int>(c.groups.size()), c.gid,
                           nullptr, 0, 0);
    fs::CredentialsMsg creds;
    fs::SetattrMsg owner;
    ASSERT_EQ(client->AddCredentials(&creds, nullptr, &owner, nullptr), 0) << c.what;
    EXPECT_EQ(creds.uid(), stranger) << c.what;
    EXPECT_EQ(Gids(creds), c.sent) << c.what;
    // The thread's own record is reordered too, so later requests from this thread send the same
    // order.
    EXPECT_EQ(ThreadUser()->gids, c.sent) << c.what;
    EXPECT_EQ(owner.uid(), stranger) << c.what;
    // Without a gid of its own the thread user owns new entries with the first group sent, which
    // is 3 in the third case.
    EXPECT_EQ(owner.gid(), c.gid == -1 ? c.sent.front() : uint32_t(c.gid)) << c.what;
  }
  // No groups and no gid: nothing is sent, the call fails.
  SetThreadLocalUserInfo(stranger, nullptr, 0, -1, nullptr, 0, 0);
  fs::GetattrResponse reply;
  EXPECT_EQ(Getattr(client, RootFid(), &reply), 22);
  // The error is raised before anything goes out; the cases above only filled messages and sent
  // none.
  EXPECT_EQ(cluster->switchboard().Count(28, 1), 0u);
  DeleteFennClient(client);
}

TEST_F(CredentialsTest, DefaultUserOnTheThreadStillSendsItsExtraValue) {
  auto cluster = StartCluster("creds.default", false);
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr);
  const DefaultIdentity identity = client->Identity();
  const uint32_t other[] = {99};
  SetThreadLocalUserInfo(identity.uid, other, 1, -1, nullptr, 0, 31);
  fs::CredentialsMsg creds;
  ASSERT_EQ(client->AddCredentials(&creds, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(creds.uid(), identity.uid);
  // The record's uid is the default one, so the default groups are sent and the record's group 99
  // is ignored; only its extra value 31 is taken over.
  EXPECT_EQ(Gids(creds), identity.gids);
  EXPECT_EQ(creds.credworda(), 31u);
  // Without a record the default identity goes out without it.
  RestoreThreadLocalUserInfo(nullptr);
  // The same message is filled again, so the 31 from the first call must be removed and not merely
  // left unset.
  ASSERT_EQ(client->AddCredentials(&creds, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(creds.has_credworda());
  DeleteFennClient(client);
}

TEST_F(CredentialsTest, CapabilityValueIsSignExtendedAndTheDaemonFlagComesOnlyFromTheProgram) {
  auto cluster = StartCluster("creds.flags", false);
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr);
  struct Case {
    int32_t word;
    // Zero extension would turn INT32_MIN into 0x80000000; the expected mask has all the upper
    // bits set as well.
    uint64_t mask;
  } cases[] = {{-1, ~0ULL}, {INT32_MIN, 0xffffffff80000000ULL}, {5, 5}};
  for (const Case &c : cases) {
    fs::CredentialsMsg creds;
    ASSERT_EQ(client->AddCredentials(&creds, nullptr, nullptr, &c.word), 0);
    EXPECT_EQ(creds.capabilities().capabilitymask(), c.mask) << c.word;
  }
  // Set after the library has started, the variable alone must not raise the flag: AddCredentials
  // follows Settings().daemon and does not read the environment per request.
  setenv("TESK_DAEMON", "wardle", 1);
  fs::CredentialsMsg creds;
  ASSERT_EQ(client->AddCredentials(&creds, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(creds.has_credflagb());
  Settings().daemon = true;  // as the start-up sets it for TESK_DAEMON
  ASSERT_EQ(client->AddCredentials(&creds, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(creds.credflagb());
  // The environment belongs to the process, so the variable would otherwise stay visible to later
  // tests.
  unsetenv("TESK_DAEMON");
  DeleteFennClient(client);
}

TEST_F(CredentialsTest, NamedUsersGoThroughTheImpersonationRule) {
  struct Case {
    const char *what;
    bool secure;
    bool canImpersonate;
    bool nameSelf;
    int result;
  } cases[] = {
      {"plain cluster, own name", false, false, true, 0},
      {"plain cluster, another user", false, false, false, 13},
      {"ticket without the right, another user", true, false, false, 13},
      {"ticket with the right, another user", true, true, false, 0},
  };
  const testcluster::User other = OtherLocalUser();
  int index = 0;
  for (const Case &c : cases) {
    testcluster::User self{"alice", 1234, {1234}, c.canImpersonate};
    // On a plain cluster the client acts as the user running the process, so "own name" has to be
    // that user's and not alice's.
    if (!c.secure) self = testcluster::ProcessUser();
    auto cluster = StartCluster("creds.named" + std::to_string(index++), c.secure, {self});
    int error = 0;
    FennClient *client = OpenDirect(*cluster, &error);
    ASSERT_NE(client, nullptr) << c.what;
    const std::string name = c.nameSelf ? self.name : other.name;
    fs::CredentialsMsg creds;
    EXPECT_EQ(client->AddCredentials(&creds, name.c_str(), nullptr, nullptr), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(creds.uid(), c.nameSelf ? self.uid : other.uid) << c.what;
    } else {
      // A refusal must not leave the other user's uid behind in the message.
      EXPECT_FALSE(creds.has_uid()) << c.what;
    }
    fs::CredentialsMsg unknown;
    // A name that cannot be resolved gives 22 in all four cases, even where naming another
    // existing user gives 13, so the two failures stay distinguishable.
    EXPECT_EQ(client->AddCredentials(&unknown, "no-such-user-here", nullptr, nullptr), 22)
        << c.what;
    DeleteFennClient(client);
  }
}

TEST_F(CredentialsTest, ATicketWithoutTheRightIgnoresTheThreadUserAndReceivedCredentials) {
  auto cluster = StartCluster("creds.ticket", true, {{"alice", 1234, {1234, 77}, false}});
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr) << error;
  EXPECT_FALSE(client->impersonationEnabled());
  EXPECT_EQ(client->Identity().uid, 1234u);
  const uint32_t groups[] = {8};
  // A foreign uid on the thread: the request below must still carry the ticket's uid 1234 and its
  // groups.
  SetThreadLocalUserInfo(4321, groups, 1, -1, nullptr, 0, 0);
  fs::GetattrResponse reply;
  ASSERT_EQ(Getattr(client, RootFid(), &reply), 0);
  fs::GetattrRequest sent;
  ASSERT_TRUE(sent.ParseFromString(cluster->switchboard().Requests(28, 1).at(0).message));
  EXPECT_EQ(sent.creds().uid(), 1234u);
  EXPECT_EQ(Gids(sent.creds()), (std::vector<uint32_t>{1234, 77}));
  // The record has to be gone first, or the null check below could not show that the received
  // credentials were not adopted.
  RestoreThreadLocalUserInfo(nullptr);
  fs::CredentialsMsg received;
  received.set_uid(4321);
  client->SetThreadUserFromCredentials(&received);
  EXPECT_EQ(ThreadUser(), nullptr);
  DeleteFennClient(client);
}

TEST_F(CredentialsTest, ReceivedCredentialsAreAdoptedOnlyWhenTheRuleAllows) {
  auto cluster = StartCluster("creds.received", false);
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr);
  fs::CredentialsMsg received;
  received.set_uid(client->Identity().uid);
  received.add_gids(12);
  received.set_credworda(3);
  client->SetThreadUserFromCredentials(&received);
  ASSERT_NE(ThreadUser(), nullptr);
  // The message has no separate primary group, so the first of its gids, 12, becomes the thread's
  // gid.
  EXPECT_EQ(ThreadUser()->gid, 12);
  EXPECT_EQ(ThreadUser()->extraValue, 3u);
  RestoreThreadLocalUserInfo(nullptr);
  // The group and extra value stay from the adopted message; a different uid with a name is enough
  // to have it ignored, and the thread stays without a record.
  received.set_uid(client->Identity().uid + 1000);
  received.set_username("someone");
  client->SetThreadUserFromCredentials(&received);
  EXPECT_EQ(ThreadUser(), nullptr);
  DeleteFennClient(client);
}

TEST(UserLookupTest, LocalUsersResolveWithTheirPrimaryGroupFirstAndUnknownOnesFail) {
  // Starts at 99 so that a result of 0 for root shows the lookup really wrote the uid.
  uint32_t uid = 99;
  std::vector<uint32_t> gids;
  ASSERT_EQ(GetGidsForUser("root", 0, &uid, &gids), 0);
  EXPECT_EQ(uid, 0u);
  ASSERT_FALSE(gids.empty());
  EXPECT_EQ(gids.front(), 0u);
  EXPECT_EQ(GetGidsForUser("no-such-user-here", 0, &uid, &gids), -1);
  EXPECT_EQ(GetUserNameForUid(0), "root");
  // An id without an entry comes back as its decimal digits, so callers get printable text instead
  // of an error.
  EXPECT_EQ(GetUserNameForUid(4242424), "4242424");
  EXPECT_EQ(GetGroupNameForGid(4242424), "4242424");
  // The same unknown name gives 22 here but -1 from GetGidsForUser, so callers cannot compare the
  // two results directly.
  EXPECT_EQ(GetUid("no-such-user-here", &uid), 22);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
