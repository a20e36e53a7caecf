/*
 * Builds and starts a simulated cluster before the tests and takes it down after them. The shared
 * pointer is set as the last step of SetUp and cleared as the first of TearDown, so it names no
 * cluster that is being stopped.
 */
#include "support/client_home_cluster.h"

#include "testcluster/root_volume.h"

namespace tesk {

void ClientHomeCluster::SetUp() {
  testcluster::ClusterOptions options;
  options.name = name_;
  options.grix_count = 1;
  options.files_from_creates = true;
  options.node_count = nodes_;
  cluster_ = std::make_unique<testcluster::Cluster>(options);
  ASSERT_EQ(cluster_->Start(), 0);
  testcluster::ServeRootVolume(cluster_.get(), 2049, testcluster::ProcessUser());
  // Starts at 1 because the first node needs no entry here: with three nodes, servers 1002 and
  // 1003 and containers 2050 and 2051 are added.
  for (int i = 1; i < nodes_; ++i) {
    testcluster::SimFileServer server;
    server.id = 1001 + static_cast<uint64_t>(i);
    server.address = cluster_->node(static_cast<size_t>(i)).config().address;
    server.port = cluster_->node(static_cast<size_t>(i)).port();
    server.hostname = "fs" + std::to_string(i + 1) + ".sim";
    server.topology = "/rack1/node" + std::to_string(i + 1);
    cluster_->grix().AddFileServer(server);
    const uint32_t cid = 2049 + static_cast<uint32_t>(i);
    cluster_->grix().AddContainer({cid, 1, server.id, {server.id}, false, 0, 0});
  }
  ASSERT_TRUE(testcluster::UseClusterFolderAsClientHome(cluster_.get()));
  *running_ = cluster_.get();
}

void ClientHomeCluster::TearDown() {
  *running_ = nullptr;
  if (cluster_) cluster_->Stop();
  cluster_.reset();
}

}  // namespace tesk
