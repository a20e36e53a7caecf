// A simulated cluster for a benchmark of the public C APIs: one location
// server, files made by creates, the root volume served as this process's
// user and the cluster's folder as the client's home, so that
// hdfsConnect("default") and hb_connection_create find it.
#pragma once

#include <memory>

#include "testcluster/cluster.h"
#include "testcluster/root_volume.h"

// The running cluster, or null when it did not start.
inline std::unique_ptr<tesk::testcluster::Cluster> StartHomeCluster(const char *name) {
  tesk::testcluster::ClusterOptions options;
  options.name = name;
  options.grix_count = 1;
  options.files_from_creates = true;
  auto cluster = std::make_unique<tesk::testcluster::Cluster>(options);
  if (cluster->Start() != 0) return nullptr;
  tesk::testcluster::ServeRootVolume(cluster.get(), 2049, tesk::testcluster::ProcessUser());
  if (!tesk::testcluster::UseClusterFolderAsClientHome(cluster.get())) return nullptr;
  return cluster;
}
