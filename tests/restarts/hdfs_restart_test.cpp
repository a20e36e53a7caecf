// A writer through `hdfs*` while its cluster (teskcluster --data, the
// executable) is killed with SIGKILL at seeded points and started again on
// its folder and ports: every byte a flush or close that returned 0
// covered reads back exactly through a fresh client, every failure is
// reported as one, no call outlasts the time-outs; on a secure cluster
// the ticket minted before the first kill serves throughout. The client is
// hard-mounted with hdfsSetRpcTimeout(30), as in the fault suite. Each
// case runs in a process of its own (its own library and cluster).
#include <gtest/gtest.h>

#include "hdfs_writer.h"
#include "restarting_cluster.h"

namespace tesk::testing_restarts {
namespace {

TEST(HdfsRestartTest, WhatAKilledClusterToldAWriterItKeptReadsBack) {
  ForEachRestartCase(
      {
          {"one node", {"--fs", "--name", "restart.sim"}, 7},
          {"three nodes, three replicas",
           {"--fs", "--name", "restart3.sim", "--nodes", "3", "--replicas", "3"},
           11},
          // Its clients keep the ticket minted at the first start.
          {"secure", {"--fs", "--secure", "--name", "restarts.sim"}, 13},
      },
      [](RestartingCluster *cluster, uint32_t seed) {
        ASSERT_EQ(hdfsSetRpcTimeout(30), 0);
        HdfsWriter writer("/w");
        ASSERT_TRUE(writer.ok()) << errno;
        RunWithKills(cluster, {&writer}, KillPoints(seed, 5, 6, 30), 12);
      });
}

}  // namespace
}  // namespace tesk::testing_restarts
