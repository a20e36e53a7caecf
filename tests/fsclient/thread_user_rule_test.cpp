// The identity layer's thread user against a secure cluster whose ticket
// lets the client act for others: the user a front end gives is the user
// the file server sees, per thread, and a user that is not impersonated
// (or none) is the ticket's.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "fs/client/library_startup.h"
#include "fs/client/thread_user.h"
#include "table/common/api_common_user.h"

namespace tesk {
namespace testing_fs {
namespace {

// A front end's user with fixed answers.
class FixedUser : public ApiCommonUserInfo {
 public:
  FixedUser(uint32_t uid, bool impersonated, std::vector<uint32_t> gids)
      : uid_(uid), impersonated_(impersonated), gids_(std::move(gids)) {}
  bool IsImpersonatedUser() override { return impersonated_; }
  uint32_t GetUserID() override { return uid_; }
  void SetUserID(uint32_t uid) override { uid_ = uid; }
  const uint32_t *GetGroupIDList() override { return gids_.empty() ? nullptr : gids_.data(); }
  int32_t GetGroupIDCount() override { return static_cast<int32_t>(gids_.size()); }
  int SetGroupIDList(const uint32_t *, int32_t) override { return 0; }
  int SetEncryptedImpersonationMsg(const uint8_t *, int32_t) override { return 0; }
  const uint8_t *GetEncryptedImpersonationMsg() override { return nullptr; }
  int32_t GetEncryptedImpersonationMsgLength() override { return 0; }
  const char *userName() override { return "front.user"; }
  const char *fullUserName() override { return "front.user"; }

 private:
  uint32_t uid_;
  bool impersonated_;
  std::vector<uint32_t> gids_;
};

class ThreadUserRuleTest : public ::testing::Test {
 protected:
  void SetUp() override { StartLibrary(); }
  void TearDown() override { RestoreThreadLocalUserInfo(nullptr); }
};

// The uids of the getattr requests the file server received, counted.
std::map<uint32_t, int> SentUids(testcluster::Cluster &cluster) {
  std::map<uint32_t, int> uids;
  for (const auto &request : cluster.switchboard().Requests(28, 1)) {
    fs::GetattrRequest sent;
    if (sent.ParseFromString(request.message)) ++uids[sent.creds().uid()];
  }
  return uids;
}

TEST_F(ThreadUserRuleTest, TheServerSeesTheFrontEndsUserOnEachThread) {
  auto cluster = StartCluster("tu.secure", true, {{"alice", 7001, {7001, 70}, true}});
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr) << error;
  fs::GetattrResponse reply;

  struct Case {
    const char *what;
    bool none;
    FixedUser user;
    uint32_t seen;
  } cases[] = {
      {"no user", true, FixedUser(0, false, {}), 7001},
      {"impersonated", false, FixedUser(7102, true, {7102}), 7102},
      {"not impersonated", false, FixedUser(7103, false, {7103}), 7001},
  };
  for (Case &c : cases) {
    ASSERT_EQ(ApiCommonSetThreadUser(client, c.none ? nullptr : &c.user), 0) << c.what;
    ASSERT_EQ(Getattr(client, RootFid(), &reply), 0) << c.what;
    fs::GetattrRequest sent;
    ASSERT_TRUE(sent.ParseFromString(cluster->switchboard().Requests(28, 1).back().message));
    EXPECT_EQ(sent.creds().uid(), c.seen) << c.what;
  }
  EXPECT_EQ(ApiCommonSetThreadUser(nullptr, nullptr), 22);

  // Two threads on the one client, interleaved: every request carries the
  // user its own thread set.
  const int before = static_cast<int>(cluster->switchboard().Count(28, 1));
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  for (uint32_t uid : {7201u, 7202u}) {
    threads.emplace_back([client, uid] {
      FixedUser me(uid, true, {uid});
      fs::GetattrResponse answer;
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(ApiCommonSetThreadUser(client, &me), 0);
        EXPECT_EQ(Getattr(client, RootFid(), &answer), 0);
      }
      RestoreThreadLocalUserInfo(nullptr);
    });
  }
  for (std::thread &thread : threads) thread.join();
  ASSERT_EQ(static_cast<int>(cluster->switchboard().Count(28, 1)), before + 2 * kRounds);
  const std::map<uint32_t, int> uids = SentUids(*cluster);
  EXPECT_EQ(uids.at(7201), kRounds);
  EXPECT_EQ(uids.at(7202), kRounds);
  DeleteFennClient(client);
}

// One thread taking turns between two clients of different default users,
// with a user of its own set in between: each request carries the user of
// the client it went through, or the one the thread set.
TEST_F(ThreadUserRuleTest, OneThreadSendsEachClientsOwnDefaultUser) {
  auto first = StartCluster("tu.first", true, {{"carol", 7401, {7401}, true}});
  auto second = StartCluster("tu.second", true, {{"dave", 7501, {7501}, true}});
  int error = 0;
  FennClient *a = OpenDirect(*first, &error);
  ASSERT_NE(a, nullptr) << error;
  FennClient *b = OpenDirect(*second, &error);
  ASSERT_NE(b, nullptr) << error;
  FixedUser guest(7601, true, {7601});
  struct Step {
    FennClient *client;
    FixedUser *user;
    testcluster::Cluster *cluster;
    uint32_t seen;
  } steps[] = {
      {a, nullptr, first.get(), 7401}, {a, nullptr, first.get(), 7401},
      {b, nullptr, second.get(), 7501}, {a, nullptr, first.get(), 7401},
      {a, &guest, first.get(), 7601}, {a, nullptr, first.get(), 7401},
      {b, &guest, second.get(), 7601}, {b, nullptr, second.get(), 7501},
  };
  fs::GetattrResponse reply;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step &step = steps[i];
    ASSERT_EQ(ApiCommonSetThreadUser(step.client, step.user), 0) << "step " << i;
    ASSERT_EQ(Getattr(step.client, RootFid(), &reply), 0) << "step " << i;
    fs::GetattrRequest sent;
    ASSERT_TRUE(sent.ParseFromString(step.cluster->switchboard().Requests(28, 1).back().message));
    EXPECT_EQ(sent.creds().uid(), step.seen) << "step " << i;
  }
  // A user set on the thread directly is not taken for a client's own.
  ASSERT_EQ(ApiCommonSetThreadUser(a, nullptr), 0);
  SetThreadLocalUserInfo(7602, nullptr, 0, -1, nullptr, 0, 0);
  ASSERT_EQ(ApiCommonSetThreadUser(a, nullptr), 0);
  ASSERT_NE(ThreadUser(), nullptr);
  EXPECT_EQ(ThreadUser()->uid, 7401u);
  DeleteFennClient(a);
  DeleteFennClient(b);
}

TEST_F(ThreadUserRuleTest, ATicketWithoutTheRightKeepsTheTicketsUser) {
  auto cluster = StartCluster("tu.noright", true, {{"bob", 7301, {7301}, false}});
  int error = 0;
  FennClient *client = OpenDirect(*cluster, &error);
  ASSERT_NE(client, nullptr) << error;
  FixedUser other(7302, true, {7302});
  ASSERT_EQ(ApiCommonSetThreadUser(client, &other), 0);
  ASSERT_NE(ThreadUser(), nullptr);
  EXPECT_EQ(ThreadUser()->uid, 7301u);
  fs::GetattrResponse reply;
  ASSERT_EQ(Getattr(client, RootFid(), &reply), 0);
  EXPECT_EQ(SentUids(*cluster), (std::map<uint32_t, int>{{7301, 1}}));
  DeleteFennClient(client);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
