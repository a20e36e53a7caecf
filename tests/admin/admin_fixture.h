// A cluster-mode client on a simulated cluster of two nodes, both file
// servers, the first also the location server. The root volume lives in
// container 3001 (replicas on both nodes, the first is master); volume 7
// ("vol.seven") has containers 3101 to 3105, 3101 its root; volume 8
// ("vol.down") is not mounted; snapshot container 256000100 is one of
// volume 7, snapshot container 256000101 names no known volume.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fs/client/fenn_client.h"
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

class AdminTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override { board().Reset(); }

  static testcluster::Cluster &cluster() { return *cluster_; }
  static testcluster::Switchboard &board() { return cluster_->switchboard(); }
  static testcluster::FsNamespace &names() { return cluster_->fs_namespace(); }

  static std::unique_ptr<testcluster::Cluster> cluster_;
  static FennClient *client_;
};

}  // namespace testing_admin
}  // namespace tesk
