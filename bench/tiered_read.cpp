// Reads of an offloaded file through the C API against the simulated
// cluster on loopback, beside a plain file of the same size and content in
// the same run: sequential reads (1 MiB calls) with and without tiered
// read-ahead, and 4 KiB random reads (offloaded: also with every token
// already held). 1 GiB unless TESK_BENCH_DATA_MIB says otherwise. Token
// fetches of the gateway wait TESK_BENCH_GW_DELAY_MS (default 2) so that
// read-ahead has something to run ahead of.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "data_sizes.h"
#include "tesk/hdfs.h"
#include "testcluster/cluster.h"
#include "testcluster/root_volume.h"
#include "tier/readahead/tiered_read_ahead.h"

namespace {

using tesk::testcluster::SimFid;

constexpr uint32_t kRootCid = 2049;
// Files get their chunk fids in this container, while kBackendCid goes to the offload step. Both
// belong to kVolume and sit on file server 1002, so one node serves them.
constexpr uint32_t kTierCid = 2070;
constexpr uint32_t kBackendCid = 2071;
constexpr int32_t kVolume = 5;
// Write derives the chunk count from this value, so it must equal the file_chunk_size given to the
// cluster.
constexpr uint64_t kChunk = 256ULL << 20;
constexpr uint32_t kCall = 1u << 20;

// Brings up the cluster, connects a client and writes both files. Any early return leaves ok
// false, which each benchmark checks before it touches fs or the cluster.
struct Setup {
  Setup() {
    tesk::testcluster::ClusterOptions options;
    options.name = "bench.tier";
    options.grix_count = 1;  // the first node alone serves the location server
    options.node_count = 3;
    options.files_from_creates = true;
    options.file_chunk_size = kChunk;
    cluster = std::make_unique<tesk::testcluster::Cluster>(options);
    if (cluster->Start() != 0) return;
    tesk::testcluster::ServeRootVolume(cluster.get(), kRootCid, tesk::testcluster::ProcessUser());
    // Must precede hdfsConnect, which names only "default" and so depends on the client's own
    // configuration to find the cluster.
    if (!tesk::testcluster::UseClusterFolderAsClientHome(cluster.get())) return;
    // Node 1 is registered as server 1002, the id the two containers below refer to. Node 2
    // becomes the gateway of the volume's tier.
    tesk::testcluster::SimFileServer server;
    server.id = 1002;
    server.address = cluster->node(1).config().address;
    server.port = cluster->node(1).port();
    server.hostname = "fs2.sim";
    cluster->grix().AddFileServer(server);
    cluster->grix().AddContainer({kTierCid, kVolume, 1002, {1002}, false, 0, 0});
    cluster->grix().AddContainer({kBackendCid, kVolume, 1002, {1002}, false, 0, 0});
    tesk::testcluster::SimVolumeTier tier;
    tier.gwid = 93;
    tier.gw_address = cluster->node(2).config().address;
    tier.gw_port = cluster->node(2).port();
    cluster->grix().SetVolumeTier(kVolume, tier);
    fs = hdfsConnect("default", 0);
    if (fs == nullptr) return;
    ok = Write("/plain", false) && Write("/tiered", true);
    // The delay is only stored here; the benchmarks apply it themselves, so preparing the files
    // does not set it. Text that atoi cannot parse gives 0, meaning no wait.
    const char *delay = getenv("TESK_BENCH_GW_DELAY_MS");
    cluster->file_store().tier().SetReadDelayMs(0);
    gatewayDelayMs = delay ? static_cast<uint32_t>(atoi(delay)) : 2;
  }
  ~Setup() {
    if (fs != nullptr) hdfsDisconnect(fs);
  }
  // Creates one file and, if asked, offloads it. The order matters: opening creates the entry that
  // Lookup needs, chunks are imported before data arrives, and the offload follows the close, when
  // the content is complete.
  bool Write(const char *path, bool offload) {
    hdfsFile file = hdfsOpenFile(fs, path, O_WRONLY | O_CREAT, 0, 0, 0);
    if (file == nullptr) return false;
    tesk::testcluster::SimFid root{kRootCid, 16, 2}, fid;
    // Skipping the leading slash turns "/tiered" into "tiered", the name looked up in the root
    // directory.
    if (!cluster->fs_namespace().Lookup(root, path + 1, &fid)) return false;
    // Static, so that chunk fids stay distinct across calls; the first one handed out is 65537.
    static uint32_t cinum = 1 << 16;
    const uint64_t size = DataFileBytes();
    if (offload) {
      // With 1 GiB this makes chunks 0 to 3, since 4 * 256 MiB is no longer below size.
      for (uint64_t chunk = 0; chunk * kChunk < size; ++chunk) {
        cluster->file_store().Import(fid, chunk, SimFid{kTierCid, ++cinum, 1});
      }
    }
    std::string block(kCall, '\0');
    // The fixed seed gives both files the same content: one block of letters from 'a' to 't',
    // repeated to the full size.
    std::mt19937 random(5);
    for (char &c : block) c = static_cast<char>('a' + random() % 20);
    for (uint64_t done = 0; done < size; done += kCall) {
      if (hdfsWrite(fs, file, block.data(), kCall) != static_cast<tSize>(kCall)) return false;
    }
    if (hdfsCloseFile(fs, file) != 0) return false;
    if (!offload) return true;
    tesk::testcluster::SimOffloadOptions options;
    options.backendCid = kBackendCid;
    if (cluster->file_store().tier().Offload(&cluster->fs_namespace(), fid, options) != 0) {
      return false;
    }
    cluster->file_store().SetTiered(fid, kVolume);
    return true;
  }

  std::unique_ptr<tesk::testcluster::Cluster> cluster;
  hdfsFS fs = nullptr;
  uint32_t gatewayDelayMs = 2;
  bool ok = false;
};

Setup &Shared() {
  // Built by the first benchmark that runs and shared by the rest. It is never deleted, so ~Setup
  // does not run for it at exit.
  static Setup *setup = new Setup;
  return *setup;
}

void Sequential(benchmark::State &state, const char *path, bool readAhead) {
  Setup &s = Shared();
  if (!s.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  // This setting is not tied to a handle and outlives the benchmark, hence the reset to true at
  // the end.
  tesk::SetTieredReadAheadEnabled(readAhead);
  s.cluster->file_store().tier().SetLocationsDelayMs(s.gatewayDelayMs);
  std::string buffer(kCall, '\0');
  const uint64_t size = DataFileBytes();
  for (auto _ : state) {
    // Opening and closing are inside the timed loop, so each iteration covers a whole pass over
    // the file from a new handle.
    hdfsFile file = hdfsOpenFile(s.fs, path, O_RDONLY, 0, 0, 0);
    uint64_t done = 0;
    while (done < size) {
      // A read may return less than asked, so progress follows the returned count. Zero before
      // size is reached counts as a failure.
      const tSize n = hdfsRead(s.fs, file, &buffer[0], kCall);
      if (n <= 0) {
        state.SkipWithError("read failed");
        break;
      }
      done += static_cast<uint64_t>(n);
    }
    hdfsCloseFile(s.fs, file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  tesk::SetTieredReadAheadEnabled(true);
}

// With `warm`, the file is read once through the same handle first, so
// that an offloaded file's tokens are all held before the timed reads.
void Random4K(benchmark::State &state, const char *path, bool warm) {
  Setup &s = Shared();
  if (!s.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  s.cluster->file_store().tier().SetLocationsDelayMs(s.gatewayDelayMs);
  // One handle serves the warm-up and all timed reads; opening it is not timed.
  hdfsFile file = hdfsOpenFile(s.fs, path, O_RDONLY, 0, 0, 0);
  if (warm) {
    std::string whole(kCall, '\0');
    for (uint64_t at = 0; at < DataFileBytes(); at += kCall) {
      if (hdfsPread(s.fs, file, static_cast<tOffset>(at), &whole[0], kCall) <= 0) {
        state.SkipWithError("read failed");
        break;
      }
    }
  }
  // The fixed seed makes the plain and offloaded runs visit the same sequence of offsets.
  std::mt19937_64 random(9);
  char buffer[4096];
  const uint64_t blocks = DataFileBytes() / 4096;
  for (auto _ : state) {
    // Offsets are block-aligned. For 1 GiB there are 262144 blocks, and the last starts at
    // 1073737728 and ends exactly at the end of the file, so a short read is an error.
    const tOffset at = static_cast<tOffset>(random() % blocks * 4096);
    if (hdfsPread(s.fs, file, at, buffer, sizeof buffer) != 4096) {
      state.SkipWithError("read failed");
      break;
    }
  }
  hdfsCloseFile(s.fs, file);
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainSequential(benchmark::State &state) { Sequential(state, "/plain", true); }
void BM_TieredSequentialReadAhead(benchmark::State &state) { Sequential(state, "/tiered", true); }
void BM_TieredSequentialNoReadAhead(benchmark::State &state) {
  Sequential(state, "/tiered", false);
}
void BM_PlainRandom4K(benchmark::State &state) { Random4K(state, "/plain", false); }
void BM_TieredRandom4K(benchmark::State &state) { Random4K(state, "/tiered", false); }
void BM_TieredRandom4KTokensHeld(benchmark::State &state) { Random4K(state, "/tiered", true); }

// One iteration reads the entire file, so the count is fixed at two. Wall time is used because
// waiting for the cluster costs little CPU time.
BENCHMARK(BM_PlainSequential)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TieredSequentialReadAhead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_TieredSequentialNoReadAhead)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_PlainRandom4K)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TieredRandom4K)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TieredRandom4KTokensHeld)->UseRealTime()->MinTime(2.0);

}  // namespace
