/*
 * Builds and tears down the simulated world in which the cache tests run. CacheCluster installs
 * the fake clock, starts four nodes, fills the location-server model with file servers, containers
 * and volumes, and last starts a ClientLoop, whose instance the cache's calls use through
 * Options(). OpenCache then brings up a cache against all of this. Teardown runs the other way,
 * because the loop's thread, the cluster and the clock override depend on what was set up before
 * them, and it also restores process-wide settings that a test may have changed.
 */
#include "cache_fixture.h"

#include "platform/clock.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/server/rpc_server.h"
#include "rpc/server/rpc_threads.h"
#include "testcluster/node.h"

namespace tesk {
namespace testing_cidcache {

namespace {

// The hook interface passes an untyped pointer, so the value registered along with this function
// must be an RpcServer.
void WakeServer(void *server) { static_cast<RpcServer *>(server)->Wakeup(); }

}  // namespace

ClientLoop::ClientLoop(const char *secureCluster)
    : instance_(testcluster::AcquireNodeInstance()), server_(new RpcServer) {
  RpcServerInitParams params;
  params.instance = instance_;
  params.thread_index = 1;
  params.cluster_name = secureCluster;
  server_->Init(params);
  server_->Listen(0, true, 0);
  // The hook is in place before the thread starts, so the loop never runs without a way to be
  // woken. Its index must match params.thread_index, and rpcSlot in Options() uses the same 1.
  DispatchSetWakeHook(instance_, RpcCpuOfThreadIndex(1), WakeServer, server_.get());
  thread_ = std::thread([this] { server_->Run(); });
}

ClientLoop::~ClientLoop() {
  // The thread must be joined before anything it uses goes away. The hook holds a raw pointer to
  // the server, so it is cleared before the server is destroyed.
  server_->RequestStop();
  thread_.join();
  DispatchSetWakeHook(instance_, RpcCpuOfThreadIndex(1), nullptr, nullptr);
  server_.reset();
  testcluster::ReleaseNodeInstance(instance_);
}

CacheCluster::CacheCluster() {
  // The override comes first so that the cluster and the client loop start under the fake clock.
  clock_override.reset(new ScopedClockOverride(clock));
  BackoffClock::RecordSleeps();
  InstallBindingLayer();
  testcluster::ClusterOptions options;
  options.name = "cache.test";
  options.node_count = 4;
  options.grix_count = 2;
  cluster.reset(new testcluster::Cluster(options));
  cluster->Start();
  testcluster::GrixModel &grix = cluster->grix();
  // Ids are 1001 to 1004 for nodes 0 to 3, and i / 2 puts two servers in each rack: i = 2 becomes
  // fs3 at /rack2/node3. Replica ordering tests rely on these paths.
  for (int i = 0; i < 4; ++i) {
    testcluster::SimFileServer server;
    server.id = 1000 + i + 1;
    server.address = "127.0.0." + std::to_string(i + 1);
    server.port = cluster->node(i).port();
    server.hostname = "fs" + std::to_string(i + 1) + ".sim";
    server.topology = "/rack" + std::to_string(i / 2 + 1) + "/node" + std::to_string(i + 1);
    server.reachable = i != 3;
    grix.AddFileServer(server);
  }
  grix.AddContainer({100, 1, 1001, {1001, 1002, 1003}, false, 0, 0});
  grix.AddContainer({200, 1, 1002, {1002, 1001}, false, 0, 0});
  grix.AddContainer({300, 1, 0, {1001, 1002}, false, 0, 0});
  grix.AddContainer({400, 1, 1001, {1004, 1001, 1002}, false, 0, 0});
  grix.AddContainer({500, 2, 1001, {1001}, false, 0, 0});
  grix.AddVolume({"root.vol", 1, 100, false, true});
  grix.AddVolume({"data.vol", 2, 500, false, true});
  grix.SetMasterGrix(0);
  loop.reset(new ClientLoop);
}

CacheCluster::~CacheCluster() {
  loop.reset();
  cluster.reset();
  // These settings are shared by the whole process, so a value set by one test, such as a short
  // expiry, would leak into the next without this reset.
  GetCidCacheSettings().serverIndex.store(-1);
  GetCidCacheSettings().softMount.store(false);
  GetCidCacheSettings().expirySeconds.store(43200);
  BackoffClock::RecordSleeps(false);
  clock_override.reset();
}

CidCacheOptions CacheCluster::Options() const {
  CidCacheOptions options;
  options.grixHosts = GrixHostsOfCluster(cluster->folder().ClustersFilePath(), "cache.test");
  options.clusterConfPath = cluster->folder().ClustersFilePath();
  options.tempFolder = cluster->folder().home();
  options.rpcInstance = loop->instance();
  options.rpcSlot = 1;
  return options;
}

std::unique_ptr<CidCache> CacheCluster::OpenCache(int *result) {
  auto cache = std::make_unique<CidCache>("cache.test", &owner);
  uint32_t root = 0;
  // The result is handed out rather than asserted, so a caller that passes no pointer will not
  // notice a failed start-up.
  const int opened = cache->Init("root.vol", Options(), &root);
  if (result) *result = opened;
  // A successful Init turns the hard mount on, so this has to come after it. Sleeps of the
  // start-up are dropped too, which lets tests count their own from zero.
  cache->SetHardMount(false);
  clock.ClearSleeps();
  return cache;
}

}  // namespace testing_cidcache
}  // namespace tesk
