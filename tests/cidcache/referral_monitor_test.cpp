// The referral monitor of an NFS server: every ten minutes it hands the
// newest referrals from the location server to the export-information
// program, leaving out a referral that could pass for an option, and it
// stops with its cache.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cidcache/posix_client.h"
#include "cidcache/referral_monitor.h"
#include "platform/clock.h"
#include "support/own_process.h"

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

struct Call {
  std::string file;
  std::string argument;
  int count;
  int64_t nanos;  // the clock's time of the call
};

struct Calls {
  std::mutex mutex;
  std::condition_variable made;
  std::vector<Call> seen;
  ReferralMonitor::Runner Runner() {
    return [this](const std::string &file, const std::string &argument, int count) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back({file, argument, count, CurrentClock().RealtimeNanos()});
      made.notify_all();
      return 0;
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
  void WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    made.wait(lock, [&] { return seen.size() >= count; });
  }
};

void WaitForRounds(const ReferralMonitor &monitor, uint64_t rounds) {
  while (monitor.Rounds() < rounds) std::this_thread::yield();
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
      {"a name that reads as an option stays out", {{"-rf", "10.0.0.1"}, {"nfs2", "10.0.0.3"}},
       "nfs2,10.0.0.3"},
      {"an address with its zone", {{"nfs1", "fe80::1%eth0"}}, "nfs1,fe80::1%eth0"},
  };
  for (const Case &c : cases) {
    StoreReferrals(c.servers);
    Calls calls;
    ReferralMonitor monitor;
    ASSERT_EQ(monitor.Start("/private/extnfs1", calls.Runner()), 0) << c.name;
    EXPECT_EQ(monitor.Start("/private/extnfs1"), EEXIST) << c.name;
    WaitForRounds(monitor, 1);
    monitor.Stop();
    EXPECT_FALSE(monitor.Running()) << c.name;
    if (c.argument) {
      ASSERT_GE(calls.Count(), 1u) << c.name;
      EXPECT_EQ(calls.seen[0].file, "/private/extnfs1") << c.name;
      EXPECT_EQ(calls.seen[0].argument, c.argument) << c.name;
      EXPECT_EQ(calls.seen[0].count, static_cast<int>(c.servers.size())) << c.name;
    } else {
      EXPECT_EQ(calls.Count(), 0u) << c.name;
    }
  }
  StoreReferrals({});
}

// On a clock whose sleeps move it at once, in a process of its own, where
// no other thread sleeps on it: the rounds' times are the monitor's pauses.
TEST(ReferralMonitorTest, RoundsAreTenMinutesApart) {
  testing::InOwnProcess([] {
    ManualClock clock(int64_t{1'700'000'000} * 1'000'000'000, true);
    ScopedClockOverride use(clock);
    StoreReferrals({{"nfs1", "10.0.0.1"}});
    Calls calls;
    ReferralMonitor monitor;
    ASSERT_EQ(monitor.Start("/private/extnfs1", calls.Runner()), 0);
    calls.WaitFor(2);
    monitor.Stop();
    EXPECT_GE(calls.seen[1].nanos - calls.seen[0].nanos, int64_t{600} * 1'000'000'000);
    StoreReferrals({});
  });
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
