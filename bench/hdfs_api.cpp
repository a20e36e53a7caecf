// The file-system C API against the simulated cluster on loopback, beside
// the data path it runs on, in the same run: hdfsWrite and hdfsRead of a
// file (1 GiB unless TESK_BENCH_DATA_MIB says otherwise) in 1 MiB calls,
// and 4 KiB hdfsPread at random offsets; the baselines make the same calls
// straight on the client's DataPath for the same file. The sequential
// reads run on the machine as it is ("idle") and with every core this
// process may use kept busy ("spin", load_generator.h).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "hdfs/hdfs_handles.h"
#include "tesk/hdfs.h"
#include "data_sizes.h"
#include "home_cluster.h"
#include "load_generator.h"
#include "testcluster/cluster.h"

namespace {

constexpr uint32_t kCall = 1u << 20;
constexpr uint32_t kSmall = 4096;
constexpr char kPath[] = "/bench/big";

struct Setup {
  Setup() {
    cluster = StartHomeCluster("bench.hdfs");
    if (cluster == nullptr) return;
    fs = hdfsConnect("default", 0);
    ok = fs != nullptr && hdfsCreateDirectory(fs, "/bench") == 0 && WarmUp();
  }
  // One untimed write and read of the file: whichever benchmark ran first
  // would otherwise pay alone for the process's first use of that much
  // memory (page faults in the client's write buffers and in the simulated
  // store), which has nothing to do with the call being measured.
  bool WarmUp();
  ~Setup() {
    if (fs != nullptr) hdfsDisconnect(fs);
  }

  std::unique_ptr<tesk::testcluster::Cluster> cluster;
  hdfsFS fs = nullptr;
  bool ok = false;
};

Setup &TheSetup() {
  static Setup setup;
  return setup;
}

const std::string &Payload() {
  static const std::string payload = [] {
    std::string bytes(kCall, '\0');
    std::mt19937 random(7);
    for (char &c : bytes) c = static_cast<char>(random());
    return bytes;
  }();
  return payload;
}

bool Setup::WarmUp() {
  hdfsFile file = hdfsOpenFile(fs, kPath, O_WRONLY, 0, 0, 0);
  if (file == nullptr) return false;
  bool written = true;
  for (uint64_t at = 0; written && at < DataFileBytes(); at += kCall) {
    written = hdfsWrite(fs, file, Payload().data(), kCall) == static_cast<tSize>(kCall);
  }
  if (hdfsCloseFile(fs, file) != 0 || !written) return false;
  file = hdfsOpenFile(fs, kPath, O_RDONLY, 0, 0, 0);
  if (file == nullptr) return false;
  std::string buffer(kCall, '\0');
  while (hdfsRead(fs, file, &buffer[0], kCall) > 0) {
  }
  return hdfsCloseFile(fs, file) == 0;
}

void Skip(benchmark::State &state) { state.SkipWithError("simulated cluster not started"); }

// Every write run opens the same file for writing, which empties it: its
// pages go back to the simulated store's pool and the run fills them again,
// so each run writes the same pages and the store holds one file however
// many runs there are. (A deleted file's data stays in the simulated store,
// which once made a 1 GiB run of repetitions grow to 12 GB resident.)
void BM_HdfsWrite(benchmark::State &state) {
  Setup &setup = TheSetup();
  if (!setup.ok) return Skip(state);
  const uint64_t bytes = DataFileBytes();
  for (auto _ : state) {
    hdfsFile file = hdfsOpenFile(setup.fs, kPath, O_WRONLY, 0, 0, 0);
    for (uint64_t at = 0; at < bytes; at += kCall) {
      if (hdfsWrite(setup.fs, file, Payload().data(), kCall) != static_cast<tSize>(kCall)) {
        state.SkipWithError(
            ("write failed at " + std::to_string(at) + " errno " + std::to_string(errno)).c_str());
        break;
      }
    }
    hdfsCloseFile(setup.fs, file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_DataPathWrite(benchmark::State &state) {
  Setup &setup = TheSetup();
  if (!setup.ok) return Skip(state);
  const uint64_t bytes = DataFileBytes();
  for (auto _ : state) {
    hdfsFile file = hdfsOpenFile(setup.fs, kPath, O_WRONLY, 0, 0, 0);
    tesk::DataPath &data = file->impl->parts()->Data();
    tesk::Inode *inode = file->impl->inode();
    for (uint64_t at = 0; at < bytes; at += kCall) {
      if (data.WriteBuffered(inode, at, Payload().data(), kCall) != kCall) {
        state.SkipWithError(
            ("write failed at " + std::to_string(at) + " errno " + std::to_string(errno)).c_str());
        break;
      }
    }
    hdfsCloseFile(setup.fs, file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The whole file read through hdfsRead calls of `call` bytes.
void ReadInCalls(benchmark::State &state, uint32_t call) {
  Setup &setup = TheSetup();
  if (!setup.ok) return Skip(state);
  state.SetLabel(LoadLabel(state.range(0)));
  const LoadGenerator load(state.range(0));
  std::string buffer(call, '\0');
  uint64_t total = 0;
  for (auto _ : state) {
    hdfsFile file = hdfsOpenFile(setup.fs, kPath, O_RDONLY, 0, 0, 0);
    tSize n;
    while ((n = hdfsRead(setup.fs, file, &buffer[0], static_cast<tSize>(call))) > 0) total += n;
    hdfsCloseFile(setup.fs, file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}

void BM_HdfsRead(benchmark::State &state) { ReadInCalls(state, kCall); }

// Calls below the size read straight from the server: the page cache and
// its read-ahead serve them.
void BM_HdfsRead64K(benchmark::State &state) { ReadInCalls(state, 65536); }

void BM_DataPathRead(benchmark::State &state) {
  Setup &setup = TheSetup();
  if (!setup.ok) return Skip(state);
  state.SetLabel(LoadLabel(state.range(0)));
  const LoadGenerator load(state.range(0));
  std::string buffer(kCall, '\0');
  uint64_t total = 0;
  for (auto _ : state) {
    hdfsFile file = hdfsOpenFile(setup.fs, kPath, O_RDONLY, 0, 0, 0);
    tesk::DataPath &data = file->impl->parts()->Data();
    tesk::Inode *inode = file->impl->inode();
    for (uint64_t at = 0;;) {
      bool eof = false;
      const int64_t n = data.ReadRPCWithRetry(inode, at, kCall, &buffer[0], &eof);
      if (n <= 0) break;
      at += static_cast<uint64_t>(n);
      total += static_cast<uint64_t>(n);
      if (eof) break;
    }
    hdfsCloseFile(setup.fs, file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}

void BM_HdfsPread4K(benchmark::State &state) {
  Setup &setup = TheSetup();
  if (!setup.ok) return Skip(state);
  hdfsFile file = hdfsOpenFile(setup.fs, kPath, O_RDONLY, 0, 0, 0);
  std::mt19937_64 random(11);
  const uint64_t span = DataFileBytes() - kSmall;
  char buffer[kSmall];
  for (auto _ : state) {
    const tOffset at = static_cast<tOffset>(random() % span);
    benchmark::DoNotOptimize(hdfsPread(setup.fs, file, at, buffer, kSmall));
  }
  hdfsCloseFile(setup.fs, file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSmall));
}

void BM_DataPathPread4K(benchmark::State &state) {
  Setup &setup = TheSetup();
  if (!setup.ok) return Skip(state);
  hdfsFile file = hdfsOpenFile(setup.fs, kPath, O_RDONLY, 0, 0, 0);
  tesk::DataPath &data = file->impl->parts()->Data();
  tesk::Inode *inode = file->impl->inode();
  std::mt19937_64 random(11);
  const uint64_t span = DataFileBytes() - kSmall;
  char buffer[kSmall];
  for (auto _ : state) {
    bool eof = false;
    benchmark::DoNotOptimize(data.ReadRPCWithRetry(inode, random() % span, kSmall, buffer, &eof));
  }
  hdfsCloseFile(setup.fs, file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSmall));
}

BENCHMARK(BM_HdfsWrite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DataPathWrite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_HdfsRead)
    ->Arg(kIdle)->Arg(kSpin)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_HdfsRead64K)
    ->Arg(kIdle)->Arg(kSpin)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DataPathRead)
    ->Arg(kIdle)->Arg(kSpin)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_HdfsPread4K)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DataPathPread4K)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
