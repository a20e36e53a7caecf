// The administration's name caches against a simulated cluster on
// loopback: a policy name and a volume name answered by the client's
// caches, beside the same questions asked of the policy server and the
// location server (a miss each time), so a regression of either shows as a
// smaller ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin_api.h"
#include "hdfs/hdfs_handles.h"
#include "testcluster/cluster.h"
#include "testcluster/root_volume.h"

namespace {

constexpr uint32_t kRootCid = 2049;
constexpr int32_t kVolume = 5;
// Policy names the misses use, each asked once.
constexpr int kMissNames = 4000;

struct Env {
  std::unique_ptr<tesk::testcluster::Cluster> cluster;
  hdfsFS fs = nullptr;
  tesk::FennClient *client = nullptr;
};

Env &Setup() {
  static Env *env = [] {
    auto *e = new Env;
    tesk::testcluster::ClusterOptions options;
    options.name = "bench.admin";
    options.grix_count = 1;
    e->cluster = std::make_unique<tesk::testcluster::Cluster>(options);
    if (e->cluster->Start() != 0) std::abort();
    tesk::testcluster::ServeRootVolume(e->cluster.get(), kRootCid,
                                       tesk::testcluster::ProcessUser());
    e->cluster->grix().AddVolume({"bench.volume", kVolume, kRootCid, false, true});
    e->cluster->policies().AddPolicy(1, "bench.cached");
    for (int i = 0; i < kMissNames; ++i) {
      e->cluster->policies().AddPolicy(100 + i, "bench.miss." + std::to_string(i));
    }
    if (!tesk::testcluster::UseClusterFolderAsClientHome(e->cluster.get())) std::abort();
    e->fs = hdfsConnect("default", 0);
    if (e->fs == nullptr) std::abort();
    e->client = e->fs->client;
    return e;
  }();
  return *env;
}

void BM_PolicyNameFromCache(benchmark::State &state) {
  Env &env = Setup();
  std::vector<uint32_t> ids;
  if (tesk::LookupSecurityPolicyIds(env.client, "bench.cached", &ids) != 0) std::abort();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tesk::LookupSecurityPolicyIds(env.client, "bench.cached", &ids));
  }
}
BENCHMARK(BM_PolicyNameFromCache)->UseRealTime();

void BM_PolicyNameFromServer(benchmark::State &state) {
  Env &env = Setup();
  std::vector<uint32_t> ids;
  int next = 0;
  for (auto _ : state) {
    const std::string name = "bench.miss." + std::to_string(next++ % kMissNames);
    benchmark::DoNotOptimize(tesk::LookupSecurityPolicyIds(env.client, name, &ids));
  }
}
BENCHMARK(BM_PolicyNameFromServer)->Iterations(kMissNames)->UseRealTime();

void BM_VolumeNameFromCache(benchmark::State &state) {
  Env &env = Setup();
  std::free(tesk::GetVolumeName(env.client, kVolume, true));
  for (auto _ : state) std::free(tesk::GetVolumeName(env.client, kVolume, true));
}
BENCHMARK(BM_VolumeNameFromCache)->UseRealTime();

void BM_VolumeNameFromServer(benchmark::State &state) {
  Env &env = Setup();
  for (auto _ : state) std::free(tesk::GetVolumeName(env.client, kVolume, false));
}
BENCHMARK(BM_VolumeNameFromServer)->UseRealTime();

}  // namespace
