// The referral monitor of an NFS server: each round it hands the newest
// referrals from the location server to the export-information program,
// refuses referral text that could pass for an option or a path, and stops
// with its cache.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "cidcache/posix_client.h"
#include "cidcache/referral_monitor.h"

namespace tesk {
namespace {

void ClearHook(CidCache *, const std::vector<std::string> &) {}
void SetHook(int, const std::vector<std::string> &, const std::vector<std::string> &) {}

void StoreReferrals(const std::vector<std::pair<std::string, std::string>> &servers) {
  SetExternalNfsHooks(ClearHook, SetHook);
  google::protobuf::RepeatedPtrField<fs::grix::ExternalNfsServer> list;
  for (const auto &server : servers) {
    fs::grix::ExternalNfsServer *added = list.Add();
    added->set_servername(server.first);
    added->set_ips(server.second);
  }
  HandOverExternalNfsServers(nullptr, list);
}

struct Calls {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
};

bool WaitForRounds(const ReferralMonitor &monitor, uint64_t rounds) {
  for (int i = 0; i < 500 && monitor.Rounds() < rounds; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return monitor.Rounds() >= rounds;
}

TEST(ReferralMonitorTest, RunsTheProgramWithTheNewestReferrals) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> servers;
    const char *argument;  // null: the program is not run
  } cases[] = {
      {"two servers, first address each", {{"nfs1", "10.0.0.1,10.0.0.2"}, {"nfs2", "10.0.0.3"}},
       "nfs1,10.0.0.1,nfs2,10.0.0.3"},
      {"no referrals", {}, nullptr},
      {"a name that reads as an option", {{"-rf", "10.0.0.1"}}, nullptr},
      {"an address with a shell character", {{"nfs1", "10.0.0.1;reboot"}}, nullptr},
  };
  for (const Case &c : cases) {
    StoreReferrals(c.servers);
    Calls calls;
    ReferralMonitor monitor;
    ASSERT_EQ(monitor.Start("/private/extnfs1", 1,
                            [&calls](const std::string &file, const std::string &argument) {
                              std::lock_guard<std::mutex> lock(calls.mutex);
                              calls.seen.emplace_back(file, argument);
                              return 0;
                            }),
              0)
        << c.name;
    EXPECT_EQ(monitor.Start("/private/extnfs1", 1), EEXIST) << c.name;
    ASSERT_TRUE(WaitForRounds(monitor, 1)) << c.name;
    monitor.Stop();
    EXPECT_FALSE(monitor.Running()) << c.name;
    if (c.argument) {
      ASSERT_GE(calls.Count(), 1u) << c.name;
      EXPECT_EQ(calls.seen[0].first, "/private/extnfs1") << c.name;
      EXPECT_EQ(calls.seen[0].second, c.argument) << c.name;
    } else {
      EXPECT_EQ(calls.Count(), 0u) << c.name;
    }
  }
  StoreReferrals({});
}

TEST(ReferralMonitorTest, OneMonitorTurnPerProcessUntilGivenBack) {
  ASSERT_TRUE(TakeReferralMonitorTurn());
  EXPECT_FALSE(TakeReferralMonitorTurn());
  ReleaseReferralMonitorTurn();  // a failed start lets a later registration try
  EXPECT_TRUE(TakeReferralMonitorTurn());
  ReleaseReferralMonitorTurn();
}

}  // namespace
}  // namespace tesk
