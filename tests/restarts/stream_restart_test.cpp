// A producer and a consumer group member through `streams_*` while their
// cluster (teskcluster --data --stream, the executable) is killed with
// SIGKILL at seeded points and started again on its folder and ports:
// every record acknowledged with 0 reads back byte-exact at its offset
// through a fresh consumer, the member never hears of a message below an
// offset its group committed, and a fresh member resumes at the offsets
// committed last; failures are reported as failures and no call outlasts
// the time-outs. Each case runs in a process of its own.
#include <gtest/gtest.h>

#include "restarting_cluster.h"
#include "stream_clients.h"
#include "support/own_process.h"

namespace tesk::testing_restarts {
namespace {

TEST(StreamRestartTest, WhatAKilledClusterAcknowledgedAndCommittedIsKept) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    uint32_t seed;
  } cases[] = {
      {"one node", {"--fs", "--name", "streams.sim", "--stream", "/s:2"}, 23},
      {"secure, three nodes, three replicas",
       {"--fs", "--secure", "--name", "streams3.sim", "--nodes", "3", "--replicas", "3",
        "--stream", "/s:2"},
       29},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testing::InOwnProcess([&] {
      RestartingCluster cluster(c.args);
      ASSERT_TRUE(cluster.Start());
      StreamProducer producer("/s:t");
      ASSERT_TRUE(producer.ok());
      StreamConsumer consumer("/s:t", "readers");
      ASSERT_TRUE(consumer.ok());
      RunWithKills(&cluster, {&producer, &consumer}, KillPoints(c.seed, 4, 20, 60), 30);
    });
  }
}

}  // namespace
}  // namespace tesk::testing_restarts
