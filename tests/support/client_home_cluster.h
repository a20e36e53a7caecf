// A simulated cluster for a whole test program: one location server, files
// made by creates, the root volume served as this process's user, and the
// cluster's folder as the client's home, so that hdfsConnect("default")
// and the other public entries find it. With more nodes, node i + 1 also
// serves container 2049 + i (server id 1001 + i).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testcluster/cluster.h"

namespace tesk {

class ClientHomeCluster : public ::testing::Environment {
 public:
  // `*running` names the cluster while it runs, null before and after.
  ClientHomeCluster(std::string name, testcluster::Cluster **running, int nodes = 1)
      : name_(std::move(name)), running_(running), nodes_(nodes) {}
  void SetUp() override;
  void TearDown() override;

 private:
  std::string name_;
  testcluster::Cluster **running_;
  int nodes_;
  std::unique_ptr<testcluster::Cluster> cluster_;
};

}  // namespace tesk
