#include "support/client_home_cluster.h"

#include "testcluster/root_volume.h"

namespace tesk {

void ClientHomeCluster::SetUp() {
  testcluster::ClusterOptions options;
  options.name = name_;
  options.grix_count = 1;
  options.files_from_creates = true;
  cluster_ = std::make_unique<testcluster::Cluster>(options);
  ASSERT_EQ(cluster_->Start(), 0);
  testcluster::ServeRootVolume(cluster_.get(), 2049, testcluster::ProcessUser());
  ASSERT_TRUE(testcluster::UseClusterFolderAsClientHome(cluster_.get()));
  *running_ = cluster_.get();
}

void ClientHomeCluster::TearDown() {
  *running_ = nullptr;
  if (cluster_) cluster_->Stop();
  cluster_.reset();
}

}  // namespace tesk
