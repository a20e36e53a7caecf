// Namespace operations against a simulated file server on loopback: a
// 5-component path resolved cold (every lookup asks the server) and warm
// (the client's caches answer), beside a baseline of one attribute request
// (the round trip a cold lookup costs at least); and create + stat +
// unlink of one file from 1 and 8 threads, beside the same three calls on
// the local file system.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "fs/client/fenn_client.h"
#include "fs/client/library_startup.h"
#include "fs/ops/namespace_client.h"
#include "testcluster/cluster.h"

namespace {

using tesk::PlainFid;

// The container that Setup fills with the test tree; the same id is given to the client when it is
// made, so both sides must agree on it.
constexpr uint32_t kCid = 2049;
// Setup creates these five components one by one from its own list, so a change here needs the
// same change there, or the lookups fail.
const char *const kPath = "/data/projects/alpha/reports/summary.txt";

// Built once by Setup and shared by the benchmarks and their threads. `ops` works through
// `client`, and both depend on the running cluster.
struct Env {
  std::unique_ptr<tesk::testcluster::Cluster> cluster;
  tesk::FennClient *client = nullptr;
  std::unique_ptr<tesk::NamespaceClient> ops;
  // The directory /work, parent of the files that BM_CreateStatUnlink makes.
  PlainFid dir;
  // The fid of the file at kPath, so the attribute baseline needs no path lookup.
  PlainFid file;
  std::string localDir;
};

Env &Setup() {
  // Initialising a function-local static is thread-safe: with 8 benchmark threads one runs the
  // lambda and the others wait for it. The object is never deleted, so the cluster stays up until
  // the process ends.
  static Env *env = [] {
    auto *e = new Env;
    tesk::JavaInit(nullptr, nullptr, 4);
    tesk::testcluster::ClusterOptions options;
    options.name = "bench.cluster";
    e->cluster = std::make_unique<tesk::testcluster::Cluster>(options);
    // Callers get a reference and have no failure to check, so a setup that cannot finish ends the
    // process.
    if (e->cluster->Start() != 0) std::abort();
    const tesk::testcluster::User user = tesk::testcluster::ProcessUser();
    auto &names = e->cluster->fs_namespace();
    tesk::testcluster::SimFid at = names.AddContainer(kCid, user.uid, user.gids.front());
    const char *const parts[] = {"data", "projects", "alpha", "reports"};
    tesk::testcluster::SimFid out;
    for (const char *p : parts) {
      names.Make(tesk::testcluster::SimCaller{user.uid, user.gids}, at, p, 2, 0777, "", 0, &out);
      // Each new directory becomes the parent of the next, which turns the flat list into
      // /data/projects/alpha/reports.
      at = out;
    }
    names.Make(tesk::testcluster::SimCaller{user.uid, user.gids}, at, "summary.txt", 1, 0644, "",
               0, &out);
    // `out` is used again for the next entry, so the file's fid is copied before that call
    // overwrites it.
    e->file = PlainFid{out.cid, out.cinum, out.uniq};
    // The parent is named by its fid here because `at` now stands for the reports directory, not
    // the top of the tree.
    names.Make(tesk::testcluster::SimCaller{user.uid, user.gids}, {kCid, 16, 2}, "work", 2, 0777,
               "", 0, &out);
    e->dir = PlainFid{out.cid, out.cinum, out.uniq};
    in_addr parsed{};
    inet_pton(AF_INET, e->cluster->node(0).config().address.c_str(), &parsed);
    tesk::RootServer server;
    server.address = tesk::IpAddr(ntohl(parsed.s_addr));
    server.port = e->cluster->node(0).port();
    int error = 0;
    e->client = tesk::NewFennClient(options.name.c_str(), nullptr, kCid, &server, false, nullptr,
                                    &error, 4, false);
    if (e->client == nullptr) std::abort();
    e->ops = std::make_unique<tesk::NamespaceClient>(e->client, nullptr);
    // mkdtemp writes the chosen name into this array, so it must be writable; localDir keeps a
    // copy because the array dies with the lambda.
    char pattern[] = "/tmp/nsops-bench-XXXXXX";
    e->localDir = mkdtemp(pattern);
    return e;
  }();
  return *env;
}

void BM_BaselineGetattrRequest(benchmark::State &state) {
  Env &env = Setup();
  tesk::FileAttr attr;
  for (auto _ : state) {
    if (env.ops->Getattr(env.file, &attr, true) != 0) state.SkipWithError("getattr failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Resolve5Cold(benchmark::State &state) {
  Env &env = Setup();
  PlainFid fid;
  for (auto _ : state) {
    if (env.ops->Lookupfid(kPath, &fid, nullptr, true, nullptr, nullptr, nullptr, true) != 0) {
      state.SkipWithError("lookup failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Resolve5Warm(benchmark::State &state) {
  Env &env = Setup();
  PlainFid fid;
  // This lookup outside the timed loop fills the caches, so the first timed one is already warm.
  env.ops->Lookupfid(kPath, &fid, nullptr, true, nullptr, nullptr);
  for (auto _ : state) {
    if (env.ops->Lookupfid(kPath, &fid, nullptr, true, nullptr, nullptr) != 0) {
      state.SkipWithError("lookup failed");
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Shared by both create benchmarks and all their threads, so no name comes twice within a run.
std::atomic<uint64_t> g_counter{0};

void BM_CreateStatUnlink(benchmark::State &state) {
  Env &env = Setup();
  for (auto _ : state) {
    const std::string name = "f" + std::to_string(g_counter++);
    const std::string path = "/work/" + name;
    int err = 0;
    tesk::Inode *inode = env.ops->Create(env.dir, name, 0644, std::nullopt, path.c_str(), &err,
                                         nullptr, nullptr);
    if (inode == nullptr) {
      state.SkipWithError("create failed");
      break;
    }
    // The later steps go by path or by parent and name, so the inode is given back at once.
    env.ops->inodes().Release(inode);
    PlainFid fid;
    tesk::FileAttr attr;
    if (env.ops->Lookupfid(path, &fid, &attr, true, nullptr, nullptr) != 0 ||
        env.ops->Unlink(env.dir, name) != 0) {
      state.SkipWithError("stat or unlink failed");
      break;
    }
    env.ops->ForgetPath(path);
  }
  // One item is the whole create, stat and unlink, not a single call.
  state.SetItemsProcessed(state.iterations());
}

void BM_BaselineLocalCreateStatUnlink(benchmark::State &state) {
  Env &env = Setup();
  for (auto _ : state) {
    const std::string path = env.localDir + "/f" + std::to_string(g_counter++);
    // O_EXCL makes an existing name an error, so the loop times real creations.
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    struct stat st {};
    // The chain stops at the first failure, so a failed open never reaches close.
    if (fd < 0 || close(fd) != 0 || stat(path.c_str(), &st) != 0 || unlink(path.c_str()) != 0) {
      state.SkipWithError("local call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_BaselineGetattrRequest)->UseRealTime();
BENCHMARK(BM_Resolve5Cold)->UseRealTime();
BENCHMARK(BM_Resolve5Warm)->UseRealTime();
// Rates use wall time, since a calling thread spends little CPU while it waits for an answer.
BENCHMARK(BM_CreateStatUnlink)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BaselineLocalCreateStatUnlink)->Threads(1)->Threads(8)->UseRealTime();
