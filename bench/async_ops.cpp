// Asynchronous 4 KiB reads and attribute reads against a simulated cluster
// node serving the stand-in file server, started through the operation
// table with 1, 64 and 1024 operations kept in flight, beside the same
// requests made synchronously one after another on a binding of the same
// node (the baseline; figures are operations per second).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "async/api/async_api.h"
#include "async/host/async_ops_table.h"
#include "fileserver.pb.h"
#include "rpc/binding/rpc_binding.h"
#include "support/async_host.h"
#include "testcluster/programs/async_data_stand_in.h"

namespace {

using namespace tesk;

// Measures 4 KiB reads and attribute reads of one 64 MiB file, through an asynchronous client with
// a fixed number of operations in flight and as blocking requests on an RPC binding. Both sides
// share a single World, built on first use, so they ask the same node about the same file. Each
// iteration of AsyncOps runs a Pump whose completions launch the next operations, while an
// iteration of SyncOps sends one request. Both report operations as items, which makes their rates
// comparable.
constexpr uint64_t kFileBytes = 64ull << 20;
constexpr uint32_t kIoBytes = 4096;

struct World {
  std::unique_ptr<testcluster::Cluster> cluster;
  std::unique_ptr<testcluster::StandInAsyncClient> client;
  std::unique_ptr<testcluster::StandInDirectory> directory;
  std::unique_ptr<testcluster::AsyncHost> host;
  FidRecord fid{};
  AsyncOpenFile *file = nullptr;
};

World &TheWorld() {
  // The World is reached through a pointer that is never deleted, so no destructor tears down the
  // cluster or the host at process exit. The static initializer runs once, and any setup failure
  // aborts instead of leaving a half-built World to measure.
  static World *world = [] {
    auto *w = new World();
    testcluster::StartAsyncClientRuntime();
    testcluster::ClusterOptions options;
    options.name = "async.bench";
    w->cluster = std::make_unique<testcluster::Cluster>(options);
    w->cluster->node(0).AddProgram(
        std::make_unique<testcluster::AsyncDataStandIn>(&w->cluster->fs_namespace()));
    if (w->cluster->Start() != 0) abort();
    testcluster::FsNamespace &names = w->cluster->fs_namespace();
    const testcluster::SimFid root = names.AddContainer(2049, geteuid(), getegid());
    const testcluster::SimFid fid = names.Add(root, "bench", 1, geteuid(), getegid(), 0644);
    names.Update(fid, nullptr, nullptr, nullptr, &kFileBytes);
    w->fid = {fid.cid, fid.cinum, fid.uniq};
    w->client = std::make_unique<testcluster::StandInAsyncClient>(*w->cluster);
    w->directory = std::make_unique<testcluster::StandInDirectory>(w->client.get());
    SetAsyncClientDirectory(w->directory.get());
    w->host = std::make_unique<testcluster::AsyncHost>(AsyncOpsTable);
    AsyncClient *client = nullptr;
    if (w->host->InitWorkerPool(4) != 0 || w->host->InitClient("bench", true, &client) != 0 ||
        w->host->OpenFid(client, w->fid, kAsyncOpenSkipPermission, &w->file) != 0) {
      abort();
    }
    return w;
  }();
  return *world;
}

// Keeps `depth` operations in flight until `total` have completed: each
// completion starts the next.
class Pump {
 public:
  // The slots are sized once here and must not be resized later: Start hands out their addresses,
  // and those of their buffers and result fields, to operations still running.
  Pump(bool reads, int depth, int64_t total) : reads_(reads), total_(total) {
    slots_.resize(static_cast<size_t>(depth));
    for (Slot &slot : slots_) {
      slot.pump = this;
      slot.buffer.resize(kIoBytes);
    }
  }

  // Launches one operation per slot and then sleeps; from there on the completions keep the chain
  // going. The caller may destroy the Pump once this returns, because done_ reaches total_ only
  // after the last operation has completed.
  void Run() {
    for (Slot &slot : slots_) Start(&slot);
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [this] { return done_ == total_; });
  }
  int64_t errors() const { return errors_.load(); }

 private:
  struct Slot {
    Pump *pump = nullptr;
    std::vector<uint8_t> buffer;
    int64_t result = 0;
    uint64_t lblocks = 0, nblocks = 0, mtime = 0, size = 0;
    uint32_t next = 0;
  };

  // Claims a ticket before launching, so exactly total_ operations start however many completions
  // race. With total_ 256 and 64 slots, started_ ends at 320: 256 tickets launch and the last 64
  // are refused, which drains the slots.
  void Start(Slot *slot) {
    if (started_.fetch_add(1) >= total_) return;
    World &w = TheWorld();
    if (reads_) {
      // The stride scatters the reads while keeping them on 4 KiB boundaries, since the modulus,
      // 67104768, is itself a multiple of 4096. A slot's first offsets are 0, 32436224, 64872448
      // and then 97308672 - 67104768 = 30203904. Every result fits the int32_t offset.
      const auto offset = static_cast<int32_t>((slot->next++ * 7919u * kIoBytes) %
                                               (kFileBytes - kIoBytes));
      AsyncRead(w.file, slot->buffer.data(), kIoBytes, offset, &slot->result, nullptr, Done,
                slot);
    } else {
      AsyncFileStat(w.client.get(), &w.fid, &slot->lblocks, &slot->nblocks, &slot->mtime,
                    &slot->size, Done, slot);
    }
  }

  static void Done(void *data, int32_t error) {
    auto *slot = static_cast<Slot *>(data);
    Pump *pump = slot->pump;
    if (error != 0) pump->errors_.fetch_add(1);
    // The successor starts before this completion is counted and before the mutex is taken. Once
    // done_ reaches total_, Run can return and the Pump can be gone, so nothing but the unlock may
    // touch it after the count.
    pump->Start(slot);
    std::lock_guard<std::mutex> lock(pump->mutex_);
    if (++pump->done_ == pump->total_) pump->done_cv_.notify_all();
  }

  const bool reads_;
  const int64_t total_;
  std::vector<Slot> slots_;
  std::atomic<int64_t> started_{0};
  std::atomic<int64_t> errors_{0};
  std::mutex mutex_;
  std::condition_variable done_cv_;
  // Guarded by mutex_, unlike the two atomics, because the wait in Run tests it.
  int64_t done_ = 0;
};

void AsyncOps(benchmark::State &state, bool reads) {
  TheWorld();
  const int depth = static_cast<int>(state.range(0));
  // Gives each slot about four operations or more, so filling and draining the pipeline weigh
  // less: depths 1 and 64 use 256 operations, depth 1024 uses 4096.
  const int64_t batch = depth < 256 ? 256 : depth * 4;
  int64_t errors = 0;
  for (auto _ : state) {
    Pump pump(reads, depth, batch);
    pump.Run();
    errors += pump.errors();
  }
  if (errors != 0) state.SkipWithError("operations failed");
  state.SetItemsProcessed(state.iterations() * batch);
}

void BM_AsyncRead4K(benchmark::State &state) { AsyncOps(state, true); }
void BM_AsyncGetattr(benchmark::State &state) { AsyncOps(state, false); }

// The baseline: the same requests, synchronous, one at a time.
void SyncOps(benchmark::State &state, bool reads) {
  World &w = TheWorld();
  const testcluster::Node &node = w.cluster->node(0);
  in_addr parsed{};
  // inet_pton stores the address in network byte order, hence the ntohl before IpAddr takes it.
  inet_pton(AF_INET, node.config().address.c_str(), &parsed);
  fs::RpcBindingRequest bind;
  IpAddr(ntohl(parsed.s_addr)).ToIPAddress(bind.add_ips());
  bind.set_port(node.port());
  bind.set_moduleidx(1);
  bind.set_peerid(node.server_id());
  RpcBinding *binding = GetBindingToOn(0, bind);
  fs::FidMsg fid;
  fid.set_cid(w.fid.cid);
  fid.set_cinum(w.fid.cinum);
  fid.set_uniq(w.fid.uniq);
  std::vector<uint8_t> buffer(kIoBytes);
  uint32_t next = 0;
  int64_t errors = 0;
  for (auto _ : state) {
    int result = 0;
    if (reads) {
      fs::ReadFileRequest request;
      *request.mutable_fid() = fid;
      request.set_offset((next++ * 7919ull * kIoBytes) % (kFileBytes - kIoBytes));
      request.set_count(kIoBytes);
      fs::ReadFileResponse reply;
      result = binding->SendRequest(28, testcluster::kStandInReadProc, &request, &reply, {},
                                    {{buffer.data(), buffer.size()}});
      // The reply's status is consulted only when the call itself succeeded, so either kind of
      // failure counts as one error.
      if (result == 0) result = reply.status();
    } else {
      fs::GetattrRequest request;
      *request.mutable_node() = fid;
      fs::GetattrResponse reply;
      result = binding->SendRequest(28, 1, &request, &reply);
      if (result == 0) result = reply.status();
    }
    if (result != 0) ++errors;
  }
  if (errors != 0) state.SkipWithError("requests failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_SyncRead4K(benchmark::State &state) { SyncOps(state, true); }
void BM_SyncGetattr(benchmark::State &state) { SyncOps(state, false); }

// Wall-clock time is used because much of the work happens on threads other than the one running
// the loop, whose CPU time would not show it.
BENCHMARK(BM_SyncRead4K)->UseRealTime();
BENCHMARK(BM_AsyncRead4K)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK(BM_SyncGetattr)->UseRealTime();
BENCHMARK(BM_AsyncGetattr)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

}  // namespace
