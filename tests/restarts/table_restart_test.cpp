// A table client through `hb_*` while its cluster (teskcluster --data,
// the executable) is killed with SIGKILL at seeded points and started
// again on its folder and ports: every cell a put's callback said 0 for
// reads back exactly through a fresh connection, with its versions, every
// acknowledged delete stays done, every failure is reported as one and no
// call outlasts the time-outs (hdfsSetRpcTimeout(30), as in the file
// writer's suite). Each case runs in a process of its own.
#include <gtest/gtest.h>

#include "restarting_cluster.h"
#include "table_writer.h"
#include "tesk/hdfs.h"

namespace tesk::testing_restarts {
namespace {

TEST(TableRestartTest, WhatAKilledClusterToldATableClientItKeptReadsBack) {
  ForEachRestartCase(
      {
          {"one node", {"--fs", "--name", "tables.sim"}, 17},
          {"secure, three nodes, three replicas",
           {"--fs", "--secure", "--name", "tables3.sim", "--nodes", "3", "--replicas", "3"},
           19},
      },
      [](RestartingCluster *cluster, uint32_t seed) {
        ASSERT_EQ(hdfsSetRpcTimeout(30), 0);
        TableWriter writer("/cells");
        ASSERT_TRUE(writer.ok());
        RunWithKills(cluster, {&writer}, KillPoints(seed, 5, 10, 40), 20);
      });
}

}  // namespace
}  // namespace tesk::testing_restarts
