// The simulated cluster every assembly test of this program reaches the
// way a user's program does: TESK_HOME names its folder, whose clusters
// file lists it as the default cluster, and the client's property files set
// a slow-call threshold of 100 ms with text tracing. Its nodes listen on
// loopback addresses of this process's own, so that the services on fixed
// ports (cluster commands on 1111) do not meet those of other test
// processes. TESK_CLIENT_ADDITIONAL_SHMEM asks for a 16 MiB large-page
// pool. All of it is in place before any test starts the library.
#pragma once

#include <cstdint>
#include <string>

#include "testcluster/cluster.h"

namespace tesk {
namespace testing_assembly {

constexpr const char *kClusterName = "assembly.sim";
constexpr uint32_t kRootCid = 2049;
constexpr int32_t kSlowOpsThresholdMs = 100;

testcluster::Cluster &SimCluster();

// Makes a directory (type 2) or a file (type 1) `name` in `parent`.
testcluster::SimFid MakeEntry(const testcluster::SimFid &parent, const std::string &name,
                              uint32_t type);
testcluster::SimFid RootDir();

}  // namespace testing_assembly
}  // namespace tesk
