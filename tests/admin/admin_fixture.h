// A cluster-mode client on a simulated cluster of two nodes, both file
// servers, the first also the location server. The root volume lives in
// container 3001 (replicas on both nodes, the first is master); volume 7
// ("vol.seven") has containers 3101 to 3105, 3101 its root; volume 8
// ("vol.down") is not mounted; snapshot container 256000100 is one of
// volume 7, snapshot container 256000101 names no known volume.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fs/client/fenn_client.h"
#include "platform/clock.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace testing_admin {

constexpr uint32_t kRootCid = 3001;
constexpr int32_t kVolume = 7;
constexpr uint32_t kFirstVolumeCid = 3101;
constexpr uint32_t kLastVolumeCid = 3105;
constexpr int32_t kUnmountedVolume = 8;
constexpr uint32_t kSnapshotCid = 256000100;
constexpr uint32_t kSnapshotWithoutSource = 256000101;

// The realtime the tests' clocks start at: 2023-11-14 22:13:20.123456 UTC.
constexpr int64_t kClockStart = 1'700'000'000'123'456'000;

// A clock that stands still but for the sleeps of the thread that made it:
// those pass at once, move the clock on and are kept (in milliseconds).
// Other threads that sleep on it wait until such a sleep moves the clock
// past their deadline (or the clock goes), so no background work moves the
// time the test reads.
class SleepRecorder {
 public:
  SleepRecorder();
  std::vector<int64_t> SleepsMs();

 private:
  class Recording : public ManualClock {
   public:
    explicit Recording(SleepRecorder *owner) : ManualClock(kClockStart, false), owner_(owner) {}
    void SleepNanos(int64_t nanos) override;

   private:
    SleepRecorder *owner_;
  };
  std::thread::id thread_;
  std::mutex mutex_;
  std::vector<int64_t> sleepsMs_;
  Recording clock_;
  ScopedClockOverride installed_;
};

// Sets the client's hard-mount flag for a scope.
class ScopedHardMount {
 public:
  ScopedHardMount(FennClient *client, bool hard);
  ~ScopedHardMount();

 private:
  FennClient *client_;
  bool previous_;
};

class AdminTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override { board().Reset(); }

  static testcluster::Cluster &cluster() { return *cluster_; }
  static testcluster::Switchboard &board() { return cluster_->switchboard(); }
  static testcluster::FsNamespace &names() { return cluster_->fs_namespace(); }
  // Connections to the servers of the root and volume containers exist: a
  // clock that skips its waits would end a connection still being made.
  static void ConnectToServers();
  // A file of the test's own in the root directory of volume 7.
  static fs::FidMsg NewFile(const std::string &name);

  static std::unique_ptr<testcluster::Cluster> cluster_;
  static FennClient *client_;
};

}  // namespace testing_admin
}  // namespace tesk
