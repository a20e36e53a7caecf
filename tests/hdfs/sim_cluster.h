// The simulated cluster that this test program's environment starts and
// every hdfsConnect("default") reaches (hdfs_registry_test.cpp).
#pragma once

#include "testcluster/cluster.h"

namespace tesk {

testcluster::Cluster *HdfsSimCluster();

}  // namespace tesk
