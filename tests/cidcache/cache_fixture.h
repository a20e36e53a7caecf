// A simulated cluster with two location servers (node 1 master, node 2 not)
// and file servers on the other nodes, a client RPC loop of its own, and
// a clock whose sleeps on the test's threads are recorded and skipped, so
// that back-offs of seconds cost nothing and can be counted.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cidcache/cid_cache.h"
#include "platform/clock.h"
#include "support/backoff_clock.h"
#include "testcluster/cluster.h"

namespace tesk {

class RpcServer;

namespace testing_cidcache {

constexpr int32_t kGrix = 2345;

using testing::BackoffClock;

// The client side: an RPC server slot running its loop on a thread (of a
// secure cluster when `secureCluster` names one).
class ClientLoop {
 public:
  explicit ClientLoop(const char *secureCluster = nullptr);
  ~ClientLoop();
  int instance() const { return instance_; }

 private:
  int instance_;
  std::unique_ptr<RpcServer> server_;
  std::thread thread_;
};

struct CacheCluster {
  CacheCluster();
  ~CacheCluster();
  // Options for a cache of this cluster on the client loop.
  CidCacheOptions Options() const;
  // A cache that did its start-up lookup of "root.vol" (hard mount off).
  std::unique_ptr<CidCache> OpenCache(int *result = nullptr);
  testcluster::Switchboard &board() { return cluster->switchboard(); }
  size_t Count(uint16_t procedure) { return board().Count(kGrix, procedure); }

  BackoffClock clock;
  std::unique_ptr<ScopedClockOverride> clock_override;
  std::unique_ptr<testcluster::Cluster> cluster;
  std::unique_ptr<ClientLoop> loop;
  DefaultCidCacheClient owner;
};

// Containers of the model: 100 (root.vol root; master fs1, replicas fs1
// fs2 fs3), 200 (master fs2 of fs2 fs1), 300 (no master), 400 (fs4 listed
// unreachable), 500 (fs1 only, on volume 2 "data.vol").
constexpr uint32_t kRootCid = 100;

}  // namespace testing_cidcache
}  // namespace tesk
