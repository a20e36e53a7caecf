// What a data folder (teskcluster --data) costs a client's small changes,
// beside the cluster in memory, in the same run: two simulated clusters of
// this process, one kept in a folder under TMPDIR, each with its root
// volume, both in one clusters file. Measured through hdfs*: a 100-byte
// write and its flush to an open file (one kept change of file data), and
// a small file made, written and closed (namespace and data changes); and
// the models alone, without the transport: the change a 100-byte write
// makes (a page, the file's size, the inode's times), kept or not.
// Argument 0 is the cluster in memory (the baseline), 1 the kept one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <memory>
#include <string>

#include "tesk/hdfs.h"
#include "testcluster/cluster.h"
#include "testcluster/root_volume.h"
#include "testcluster/sim_store.h"

namespace {

using tesk::testcluster::Cluster;
using tesk::testcluster::ClusterOptions;

std::string NewFolder() {
  const char *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-data.XXXXXX";
  return mkdtemp(&dir[0]) ? dir : std::string();
}

std::unique_ptr<Cluster> StartCluster(const char *name, const std::string &dataDir) {
  ClusterOptions options;
  options.name = name;
  options.grix_count = 1;
  options.files_from_creates = true;
  options.data_dir = dataDir;
  auto cluster = std::make_unique<Cluster>(options);
  if (cluster->Start() != 0) return nullptr;
  tesk::testcluster::ServeRootVolume(cluster.get(), 2049, tesk::testcluster::ProcessUser());
  return cluster;
}

struct Setup {
  Setup() {
    const std::string dir = NewFolder();
    if (dir.empty()) return;
    memory = StartCluster("memory.bench", "");
    kept = StartCluster("kept.bench", dir);
    if (!memory || !kept) return;
    // One clusters file names both; the client's home is the first's.
    if (memory->folder().WriteClustersFile({memory->Line(), kept->Line()}) != 0 ||
        !tesk::testcluster::UseClusterFolderAsClientHome(memory.get())) {
      return;
    }
    fs[0] = hdfsConnect("memory.bench", 0);
    fs[1] = hdfsConnect("kept.bench", 0);
    ok = fs[0] && fs[1] && hdfsCreateDirectory(fs[0], "/bench") == 0 &&
         hdfsCreateDirectory(fs[1], "/bench") == 0;
  }
  ~Setup() {
    for (hdfsFS one : fs) {
      if (one) hdfsDisconnect(one);
    }
  }

  std::unique_ptr<Cluster> memory, kept;
  hdfsFS fs[2] = {nullptr, nullptr};
  bool ok = false;
};

Setup &TheSetup() {
  static Setup setup;
  return setup;
}

const std::string kSmall(100, 's');

void BM_SmallWriteAndFlush(benchmark::State &state) {
  Setup &setup = TheSetup();
  if (!setup.ok) return state.SkipWithError("simulated clusters not started");
  hdfsFS fs = setup.fs[state.range(0)];
  hdfsFile file = hdfsOpenFile(fs, "/bench/appended", O_WRONLY | O_CREAT, 0, 0, 0);
  if (!file) return state.SkipWithError("open failed");
  for (auto _ : state) {
    if (hdfsWrite(fs, file, kSmall.data(), static_cast<tSize>(kSmall.size())) !=
            static_cast<tSize>(kSmall.size()) ||
        hdfsFlush(fs, file) != 0) {
      state.SkipWithError(("write failed: errno " + std::to_string(errno)).c_str());
      break;
    }
  }
  hdfsCloseFile(fs, file);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSmall.size()));
}

void BM_SmallFileCreateWriteClose(benchmark::State &state) {
  Setup &setup = TheSetup();
  if (!setup.ok) return state.SkipWithError("simulated clusters not started");
  hdfsFS fs = setup.fs[state.range(0)];
  static int64_t made = 0;
  for (auto _ : state) {
    const std::string path = "/bench/f" + std::to_string(++made);
    hdfsFile file = hdfsOpenFile(fs, path.c_str(), O_WRONLY | O_CREAT, 0, 0, 0);
    if (!file ||
        hdfsWrite(fs, file, kSmall.data(), static_cast<tSize>(kSmall.size())) !=
            static_cast<tSize>(kSmall.size()) ||
        hdfsCloseFile(fs, file) != 0) {
      state.SkipWithError(("file failed: errno " + std::to_string(errno)).c_str());
      break;
    }
  }
}

void BM_ModelsWriteChange(benchmark::State &state) {
  using namespace tesk::testcluster;
  std::unique_ptr<SimStore> store;
  std::string error;
  if (state.range(0) == 1 && !(store = SimStore::Open(NewFolder(), &error))) {
    return state.SkipWithError(error.c_str());
  }
  FsNamespace names;
  FileStore files;
  if (store) {
    names.Persist(store.get());
    files.Persist(store.get());
  }
  const SimFid root = names.AddContainer(2049, 0, 0);
  SimFid file;
  names.Make(SimCaller{0, {0}}, root, "f", 1, 0644, "", 0, &file);
  files.AddFile(file, 0, false);
  uint64_t at = 0;
  for (auto _ : state) {
    SimStore::Change change(store.get());
    files.Write(file, at, kSmall);
    at += kSmall.size();
    names.Update(file, nullptr, nullptr, nullptr, &at);
    names.TouchModified(file);
  }
}

BENCHMARK(BM_ModelsWriteChange)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SmallWriteAndFlush)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SmallFileCreateWriteClose)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
