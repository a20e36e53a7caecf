// The client's root container: looked up again once the container cache's
// entries would have expired, or on every use when the client always looks
// it up; a failed lookup keeps the container known.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cidcache/cid_cache_settings.h"
#include "client_fixture.h"
#include "platform/clock.h"

namespace tesk {
namespace testing_fs {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

// Answers volume lookups only; no container is ever served.
class VolumeAnswers : public ClientLocations {
 public:
  RpcBinding *GetBinding(uint32_t, bool, int *, int *error, bool) override {
    *error = 19;
    return nullptr;
  }
  bool IsServerUsable(uint32_t, RpcBinding *, int) override { return false; }
  int RemoveServer(uint32_t, RpcBinding *, bool, int) override { return 1; }
  void InvalidateCid(uint32_t) override {}
  void HandleEnodevForCid(uint32_t, RpcBinding *, bool, int) override {}
  int ReportNodeFailure(uint32_t, RpcBinding *, int) override { return 0; }
  bool HardMount() const override { return false; }
  int GetCidForVolume(const std::string &name, bool fresh, uint32_t *cid) override {
    asked.push_back(name);
    if (fresh) ++freshLookups;
    if (error != 0) return error;
    *cid = answer;
    return 0;
  }

  std::vector<std::string> asked;
  int freshLookups = 0;
  uint32_t answer = 0;
  int error = 0;
};

class RootRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartLibrary();
    GetCidCacheSettings().expirySeconds = kDefaultExpiry;  // a direct-mode client clears it
    cluster_ = StartCluster("rootrefresh", false);
    override_ = std::make_unique<ScopedClockOverride>(clock_);
    const RootServer server = ServerOf(*cluster_);
    int error = 0;
    client_ = NewFennClient("rootrefresh", nullptr, kRootCid, &server, false, nullptr, &error, 1,
                            true);
    ASSERT_NE(client_, nullptr) << error;
    auto answers = std::make_unique<VolumeAnswers>();
    answers_ = answers.get();
    client_->SetLocations(std::move(answers));
  }
  void TearDown() override {
    if (client_ != nullptr) DeleteFennClient(client_);
    override_.reset();
    GetCidCacheSettings().expirySeconds = kDefaultExpiry;
  }

  static constexpr uint32_t kDefaultExpiry = 43200;
  ManualClock clock_;
  std::unique_ptr<ScopedClockOverride> override_;
  std::unique_ptr<testcluster::Cluster> cluster_;
  FennClient *client_ = nullptr;
  VolumeAnswers *answers_ = nullptr;
};

TEST_F(RootRefreshTest, RootIsLookedUpAgainOnlyAfterTheCacheExpiry) {
  const uint32_t first = client_->rootCid();
  answers_->answer = 3001;
  EXPECT_EQ(client_->GetRootCid(), first);
  clock_.Advance(int64_t{kDefaultExpiry} * kSecond);
  EXPECT_EQ(client_->GetRootCid(), first);  // not yet past the expiry
  EXPECT_TRUE(answers_->asked.empty());

  clock_.Advance(2 * kSecond);
  EXPECT_EQ(client_->GetRootCid(), 3001u);
  ASSERT_EQ(answers_->asked.size(), 1u);
  EXPECT_EQ(answers_->asked[0], client_->rootVolumeName());
  EXPECT_EQ(client_->GetRootCid(), 3001u);  // fresh again: nothing asked
  EXPECT_EQ(answers_->asked.size(), 1u);

  // A failed lookup keeps the known root and is tried on the next use.
  clock_.Advance(int64_t{kDefaultExpiry + 1} * kSecond);
  answers_->error = 11;
  EXPECT_EQ(client_->GetRootCid(), 3001u);
  answers_->error = 0;
  answers_->answer = 3002;
  EXPECT_EQ(client_->GetRootCid(), 3002u);
  EXPECT_EQ(answers_->asked.size(), 3u);
}

TEST_F(RootRefreshTest, NoExpiryMeansNoLookupAndRefreshAsksTheServerAfresh) {
  GetCidCacheSettings().expirySeconds = 0;
  clock_.Advance(int64_t{10} * kDefaultExpiry * kSecond);
  const uint32_t first = client_->rootCid();
  EXPECT_EQ(client_->GetRootCid(), first);
  EXPECT_TRUE(answers_->asked.empty());

  answers_->answer = 4001;
  EXPECT_EQ(client_->RefreshRootCid(), 0);
  EXPECT_EQ(answers_->freshLookups, 1);
  EXPECT_EQ(client_->GetRootCid(), 4001u);
  answers_->error = 2;
  EXPECT_EQ(client_->RefreshRootCid(), 2);
  EXPECT_EQ(client_->GetRootCid(), 4001u);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
