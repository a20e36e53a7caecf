// The fault suite's cluster and client: three nodes, the location server
// on the first, the root volume with three replicas whose master is the
// second node (so that a file server restarts without the location server),
// reached through hdfsConnect. Time is the system's plus an offset that a
// test moves to end waits for answers that never come.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/backoff_clock.h"
#include "tesk/hdfs.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace testing_faults {

constexpr uint32_t kRootCid = 2049;
constexpr int32_t kFileServer = 28;
constexpr int32_t kGrix = 2345;
constexpr uint16_t kReportFailureProc = 8;
constexpr size_t kMasterNode = 1;

testcluster::Cluster &SimCluster();
// The root container as the suite starts it: three replicas, the master on
// node kMasterNode (server 1001 + n is node n).
testcluster::SimContainer RootContainer();
testing::BackoffClock &TestClock();

// Moves the clock past every per-try time-out and makes the client's RPC
// threads and the nodes look at it.
void PassOneTimeOut();

// The bytes of a file through a fresh client of its own: false when the
// file cannot be read whole.
bool ReadThroughFreshClient(const std::string &path, std::string *out);

// A pattern that tells its offsets apart.
std::string Pattern(size_t size, int seed);

// Checks that the flush and then the close of `file` fail with `error`.
void ExpectFlushAndCloseFail(hdfsFS fs, hdfsFile file, int error);

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  testcluster::Switchboard &board() { return SimCluster().switchboard(); }

  hdfsFS fs_ = nullptr;
  std::string dir_;
};

}  // namespace testing_faults
}  // namespace tesk
