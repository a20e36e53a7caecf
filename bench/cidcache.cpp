// Container location cache: the hit path (binding of a known container,
// read and master) from 1, 4 and 8 threads, against a baseline of one
// mutex-guarded hash lookup; and a miss that asks the simulated location
// server.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "cidcache/cid_cache.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/server/rpc_server.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace {

// Times CidCache::GetBinding on warmed containers, on containers outside the warmed range, and
// beside a plain locked hash map. The first benchmark to call TheSetup builds a simulated cluster,
// runs an RPC server on its own thread and warms containers 1 to 1000. The hit benchmarks then
// walk those ids from several threads over the one shared cache, while BM_Miss draws on higher
// ids. This callback lets the dispatch layer wake the server loop through an untyped pointer.
void WakeServer(void *server) { static_cast<RpcServer *>(server)->Wakeup(); }

struct Setup {
  Setup() {
    InstallBindingLayer();
    testcluster::ClusterOptions options;
    options.name = "bench.cluster";
    options.node_count = 2;
    options.grix_count = 2;
    cluster.reset(new testcluster::Cluster(options));
    cluster->Start();
    for (int i = 0; i < 2; ++i) {
      testcluster::SimFileServer server;
      server.id = 100 + i;
      server.address = "127.0.0." + std::to_string(i + 1);
      server.port = cluster->node(i).port();
      cluster->grix().AddFileServer(server);
    }
    for (uint32_t cid = 1; cid <= 200000; ++cid) {
      cluster->grix().AddContainer({cid, 1, 100, {100, 101}, false, 0, 0});
    }
    cluster->grix().AddVolume({"root.vol", 1, 1, false, true});
    instance = testcluster::AcquireNodeInstance();
    server.reset(new RpcServer);
    RpcServerInitParams params;
    params.instance = instance;
    params.thread_index = 1;
    server->Init(params);
    server->Listen(0, true, 0);
    // The hook is registered for the same thread index, 1, that the server was initialized with,
    // and before the loop thread starts.
    DispatchSetWakeHook(instance, RpcCpuOfThreadIndex(1), WakeServer, server.get());
    loop = std::thread([this] { server->Run(); });
    cache.reset(new CidCache("bench.cluster", &owner));
    CidCacheOptions cacheOptions;
    cacheOptions.grixHosts =
        GrixHostsOfCluster(cluster->folder().ClustersFilePath(), "bench.cluster");
    cacheOptions.clusterConfPath = cluster->folder().ClustersFilePath();
    cacheOptions.rpcInstance = instance;
    cacheOptions.rpcSlot = 1;
    uint32_t root = 0;
    cache->Init("root.vol", cacheOptions, &root);
    // Warms exactly the ids the hit benchmarks cycle through; widening their range means widening
    // this loop too.
    for (uint32_t cid = 1; cid <= 1000; ++cid) {
      int row = 0, error = 0;
      cache->GetBinding(cid, false, &row, &error);
    }
  }

  std::unique_ptr<testcluster::Cluster> cluster;
  int instance = 0;
  std::unique_ptr<RpcServer> server;
  std::thread loop;
  DefaultCidCacheClient owner;
  std::unique_ptr<CidCache> cache;
};

Setup &TheSetup() {
  // Never deleting it also matters for the loop member: destroying a std::thread that is still
  // joinable would terminate the process.
  static Setup *setup = new Setup;  // lives for the process
  return *setup;
}

void BM_HitRead(benchmark::State &state) {
  CidCache &cache = *TheSetup().cache;
  // Threads start 100 ids apart, so with eight of them the last begins at 701 and they do not all
  // walk the same ids in step.
  uint32_t cid = 1 + static_cast<uint32_t>(state.thread_index()) * 100;
  for (auto _ : state) {
    int row = 0, error = 0;
    benchmark::DoNotOptimize(cache.GetBinding(cid, false, &row, &error));
    // Steps through 1 to 1000 and wraps: 999 gives 1000, and 1000 gives 1.
    cid = cid % 1000 + 1;
  }
}
BENCHMARK(BM_HitRead)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_HitMaster(benchmark::State &state) {
  CidCache &cache = *TheSetup().cache;
  uint32_t cid = 1 + static_cast<uint32_t>(state.thread_index()) * 100;
  for (auto _ : state) {
    int row = 0, error = 0;
    benchmark::DoNotOptimize(cache.GetBinding(cid, true, &row, &error));
    cid = cid % 1000 + 1;
  }
}
BENCHMARK(BM_HitMaster)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Baseline: one lookup in a mutex-guarded hash map.
void BM_BaselineLockedMap(benchmark::State &state) {
  static std::mutex mutex;
  static std::unordered_map<uint32_t, void *> *map = [] {
    auto *m = new std::unordered_map<uint32_t, void *>;
    // The mapped value is just a non-null pointer; only the lookup is of interest. The map is not
    // modified after this.
    for (uint32_t cid = 1; cid <= 1000; ++cid) (*m)[cid] = m;
    return m;
  }();
  uint32_t cid = 1 + static_cast<uint32_t>(state.thread_index()) * 100;
  for (auto _ : state) {
    // Locked inside the loop, so each lookup pays for its own lock and unlock, and threads contend
    // as they would on a shared map.
    std::lock_guard<std::mutex> lock(mutex);
    benchmark::DoNotOptimize(map->find(cid));
    cid = cid % 1000 + 1;
  }
}
BENCHMARK(BM_BaselineLockedMap)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// A miss: every container asked for once, from the location server.
void BM_Miss(benchmark::State &state) {
  CidCache &cache = *TheSetup().cache;
  // Static because the library may call this function several times with growing iteration counts;
  // restarting at 100000 would ask for containers already fetched. A plain integer is enough, as
  // the benchmark is registered without extra threads.
  static uint32_t next = 100000;
  for (auto _ : state) {
    int row = 0, error = 0;
    benchmark::DoNotOptimize(cache.GetBinding(next++, false, &row, &error));
  }
}
BENCHMARK(BM_Miss)->UseRealTime();

}  // namespace
}  // namespace tesk
