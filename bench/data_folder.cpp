// What a data folder (teskcluster --data) costs a client's small changes,
// beside the cluster in memory, in the same run: two simulated clusters of
// this process, one kept in a folder under TMPDIR, each with its root
// volume, both in one clusters file. Measured through hdfs*: a 100-byte
// write and its flush to an open file (one kept change of file data), and
// a small file made, written and closed (namespace and data changes);
// through hb_* a put of one 100-byte cell, through streams_* a 100-byte
// record sent and flushed; and the models alone, without the transport:
// the change a 100-byte write makes (a page, the file's size, the inode's
// times), kept or not.
// Argument 0 is the cluster in memory (the baseline), 1 the kept one.
// And what a start costs on a folder of DataFileBytes() of file data: the
// store opened and every model loaded (each row checked against its
// checksum, each table against the manifest), beside reading the folder's
// database files once (argument 0).
// A call refused, or a callback that does not come within a minute, ends
// the run with the reason; the folders made go at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "data_sizes.h"
#include "tesk/hbase.h"
#include "tesk/hdfs.h"
#include "tesk/streams.h"
#include "testcluster/cluster.h"
#include "testcluster/root_volume.h"
#include "testcluster/sim_store.h"
#include "testcluster/stream_tables.h"

namespace {

using tesk::testcluster::Cluster;
using tesk::testcluster::ClusterOptions;

std::string NewFolder() {
  const char *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-data.XXXXXX";
  return mkdtemp(&dir[0]) ? dir : std::string();
}

void RemoveFolder(const std::string &dir) {
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

// Ends the run: a callback that never came may still come, into state that
// is gone.
[[noreturn]] void Abandon(const std::string &why) {
  fprintf(stderr, "bench_data_folder: %s\n", why.c_str());
  fflush(stderr);
  std::_Exit(1);
}

// A cluster with its root volume and the stream /s.
std::unique_ptr<Cluster> StartCluster(const char *name, const std::string &dataDir) {
  ClusterOptions options;
  options.name = name;
  options.grix_count = 1;
  options.files_from_creates = true;
  options.data_dir = dataDir;
  auto cluster = std::make_unique<Cluster>(options);
  if (cluster->Start() != 0) return nullptr;
  const tesk::testcluster::User owner = tesk::testcluster::ProcessUser();
  tesk::testcluster::ServeRootVolume(cluster.get(), 2049, owner);
  const tesk::testcluster::SimFid root =
      cluster->fs_namespace().AddContainer(2049, owner.uid, owner.gids.front());
  if (AddStreamTable(cluster.get(), root, "s", owner, 1) != 0) return nullptr;
  return cluster;
}

// One callback awaited, for a minute at most.
struct Awaited {
  std::mutex mutex;
  std::condition_variable done;
  bool called = false;
  int32_t err = -1;
  void Hit(int32_t error) {
    std::lock_guard<std::mutex> lock(mutex);
    err = error;
    called = true;
    done.notify_all();
  }
  int32_t Wait(const char *what) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, std::chrono::minutes(1), [&] { return called; })) {
      Abandon(std::string("no callback of ") + what + " within a minute");
    }
    called = false;
    return err;
  }
};

const unsigned char *U(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

const char kTable[] = "/bench/t";

// The table /bench/t (family "f") of `cluster`, reached by its hosts, and
// a client.
bool OpenTable(const Cluster &cluster, hb_connection_t *connection, hb_client_t *client) {
  std::string hosts;
  for (const std::string &host : cluster.Line().hosts) hosts += (hosts.empty() ? "" : ",") + host;
  if (hb_connection_create(hosts.c_str(), nullptr, connection) != 0) return false;
  hb_admin_t admin = nullptr;
  if (hb_admin_create(*connection, &admin) != 0) return false;
  hb_coldesc_t family = nullptr;
  const bool made = hb_coldesc_create(U("f"), 1, &family) == 0 &&
                    hb_admin_table_create(admin, nullptr, kTable, &family, 1) == 0;
  if (family) hb_coldesc_destroy(family);
  Awaited gone;
  if (hb_admin_destroy(
          admin,
          [](int32_t err, hb_admin_t, void *extra) { static_cast<Awaited *>(extra)->Hit(err); },
          &gone) != 0) {
    return false;
  }
  gone.Wait("hb_admin_destroy");
  return made && hb_client_create(*connection, client) == 0;
}

struct Setup {
  Setup() {
    dir = NewFolder();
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
         hdfsCreateDirectory(fs[1], "/bench") == 0 &&
         OpenTable(*memory, &connections[0], &clients[0]) &&
         OpenTable(*kept, &connections[1], &clients[1]) &&
         streams_producer_create(nullptr, &producer) == 0;
  }
  ~Setup() {
    if (producer) streams_producer_destroy(producer);
    for (hdfsFS one : fs) {
      if (one) hdfsDisconnect(one);
    }
    kept.reset();
    memory.reset();
    RemoveFolder(dir);
  }

  std::string dir;
  std::unique_ptr<Cluster> memory, kept;
  hdfsFS fs[2] = {nullptr, nullptr};
  hb_connection_t connections[2] = {nullptr, nullptr};
  hb_client_t clients[2] = {nullptr, nullptr};
  streams_producer_t producer = nullptr;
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

void BM_SmallPut(benchmark::State &state) {
  Setup &setup = TheSetup();
  if (!setup.ok) return state.SkipWithError("simulated clusters not started");
  hb_client_t client = setup.clients[state.range(0)];
  Awaited awaited;
  uint64_t row = 0;
  for (auto _ : state) {
    const std::string key = "r" + std::to_string(++row);
    hb_put_t put = nullptr;
    int32_t err = hb_put_create(U(key.c_str()), key.size(), &put);
    if (err == 0) {
      err = hb_put_add_column(put, U("f"), 1, U("q"), 1, U(kSmall.c_str()), kSmall.size());
    }
    if (err == 0) err = hb_mutation_set_table(put, kTable, strlen(kTable));
    if (err == 0) err = hb_mutation_set_bufferable(put, false);
    if (err == 0) {
      err = hb_mutation_send(
          client, put,
          [](int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void *extra) {
            if (result) hb_result_destroy(result);
            static_cast<Awaited *>(extra)->Hit(err);
          },
          &awaited);
      if (err == 0) err = awaited.Wait("a put");
    }
    if (put) hb_mutation_destroy(put);
    if (err != 0) {
      state.SkipWithError(("put failed: " + std::to_string(err)).c_str());
      break;
    }
  }
}

void BM_SmallSendAndFlush(benchmark::State &state) {
  Setup &setup = TheSetup();
  if (!setup.ok) return state.SkipWithError("simulated clusters not started");
  const char *topic = state.range(0) == 0 ? "/tesk/memory.bench/s:t" : "/tesk/kept.bench/s:t";
  streams_topic_partition_t partition = nullptr;
  if (const int32_t err = streams_topic_partition_create(topic, 0, &partition)) {
    return state.SkipWithError(("no partition: " + std::to_string(err)).c_str());
  }
  Awaited awaited;
  for (auto _ : state) {
    streams_producer_record_t record = nullptr;
    int32_t err = streams_producer_record_create(partition, nullptr, 0, kSmall.data(),
                                                 static_cast<int32_t>(kSmall.size()), &record);
    if (err == 0) {
      err = streams_producer_send(
          setup.producer, record,
          [](int32_t err, streams_producer_record_t, int32_t, int64_t, void *extra) {
            static_cast<Awaited *>(extra)->Hit(err);
          },
          &awaited);
      // A record taken is answered, whatever the flush says.
      if (err == 0) {
        const int32_t flushed = streams_producer_flush(setup.producer);
        const int32_t sent = awaited.Wait("a send");
        err = flushed != 0 ? flushed : sent;
      }
    }
    if (record) streams_producer_record_destroy(record);
    if (err != 0) {
      state.SkipWithError(("send failed: " + std::to_string(err)).c_str());
      break;
    }
  }
  streams_topic_partition_destroy(partition);
}

// The models kept in `store` (none: in memory) with one empty file in the
// root of container 2049.
tesk::testcluster::SimFid OneFile(tesk::testcluster::SimStore *store,
                                  tesk::testcluster::FsNamespace *names,
                                  tesk::testcluster::FileStore *files) {
  using namespace tesk::testcluster;
  if (store) {
    names->Persist(store);
    files->Persist(store);
  }
  const SimFid root = names->AddContainer(2049, 0, 0);
  SimFid file;
  names->Make(SimCaller{0, {0}}, root, "f", 1, 0644, "", 0, &file);
  files->AddFile(file, 0, false);
  return file;
}

void BM_ModelsWriteChange(benchmark::State &state) {
  using namespace tesk::testcluster;
  std::unique_ptr<SimStore> store;
  std::string error;
  const std::string dir = state.range(0) == 1 ? NewFolder() : std::string();
  if (state.range(0) == 1 && !(store = SimStore::Open(dir, &error))) {
    RemoveFolder(dir);
    return state.SkipWithError(error.c_str());
  }
  {
    FsNamespace names;
    FileStore files;
    const SimFid file = OneFile(store.get(), &names, &files);
    uint64_t at = 0;
    for (auto _ : state) {
      SimStore::Change change(store.get());
      files.Write(file, at, kSmall);
      at += kSmall.size();
      names.Update(file, nullptr, nullptr, nullptr, &at);
      names.TouchModified(file);
    }
  }
  store.reset();
  RemoveFolder(dir);
}

// A folder holding one file of DataFileBytes(), made once for the run and
// removed at its end.
struct MadeFolder {
  std::string dir;
  ~MadeFolder() { RemoveFolder(dir); }
};

const std::string &KeptDataFolder() {
  using namespace tesk::testcluster;
  static const MadeFolder folder{[] {
    const std::string made = NewFolder();
    std::string error;
    std::unique_ptr<SimStore> store = SimStore::Open(made, &error);
    if (!store) Abandon(error);
    FsNamespace names;
    FileStore files;
    const SimFid file = OneFile(store.get(), &names, &files);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    for (uint64_t at = 0; at < DataFileBytes(); at += block.size()) {
      SimStore::Change change(store.get());
      files.Write(file, at, block);
      uint64_t size = at + block.size();
      names.Update(file, nullptr, nullptr, nullptr, &size);
    }
    return made;
  }()};
  return folder.dir;
}

uint64_t ReadWhole(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  static char buffer[1 << 20];
  uint64_t total = 0;
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<uint64_t>(n);
  close(fd);
  return total;
}

void BM_KeptFolderStart(benchmark::State &state) {
  using namespace tesk::testcluster;
  const std::string &dir = KeptDataFolder();
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(ReadWhole(dir + "/cluster.db") + ReadWhole(dir + "/cluster.db-wal"));
      continue;
    }
    std::string error;
    std::unique_ptr<SimStore> store = SimStore::Open(dir, &error);
    if (!store) return state.SkipWithError(error.c_str());
    FsNamespace names;
    FileStore files;
    names.Persist(store.get());
    files.Persist(store.get());
    if (!store->damage().empty()) return state.SkipWithError(store->damage().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DataFileBytes()));
}

BENCHMARK(BM_ModelsWriteChange)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_KeptFolderStart)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallWriteAndFlush)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SmallFileCreateWriteClose)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SmallPut)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_SmallSendAndFlush)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
