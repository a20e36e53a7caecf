// What an embedding server brings to the asynchronous API, for tests and
// benchmarks against the simulated cluster:
// - StandInAsyncClient: a client whose file-server road takes the nodes of
//   a cluster in turn (retrying "try again" and transport failures a few
//   times), with the process user's credentials, a scripted permission
//   answer and an inode table of its own;
// - AsyncHost: takes the operation table the library publishes, starts
//   operations only through its slots and counts every completion, so that
//   a test sees whether each operation was completed exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/async_client.h"
#include "async/async_open_file.h"
#include "async/steps/grix_comm.h"
#include "async/steps/krell_comm.h"
#include "async/work_area.h"
#include "fs/inode/inode_table.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace testcluster {

// Starts, once per process, the client side the asynchronous layer runs
// on: RPC instance 0 and dispatcher threads on the location-server slots
// and the file-server work slots.
void StartAsyncClientRuntime();

class StandInAsyncClient : public AsyncClient, private KrellRoute, private GrixRoute {
 public:
  // Bindings to every node of `cluster` (on RPC instance 0), made here.
  explicit StandInAsyncClient(Cluster &cluster);
  ~StandInAsyncClient() override;

  KrellRoute *krell_route() override { return this; }
  GrixRoute *grix_route() override { return this; }
  int AddCredentials(fs::CredentialsMsg *creds) override;
  int GetUserPermission(const fs::FidMsg &fid, uint32_t mask, uint32_t *granted) override;
  InodeTable *inode_table() override { return &inodes_; }
  int InitClientThreadPools() override { return 0; }

  // What GetUserPermission grants (all that is asked when negative) and
  // the error it returns.
  std::atomic<int64_t> granted_mask{-1};
  std::atomic<int32_t> permission_error{0};
  std::atomic<int32_t> permission_calls{0};

 private:
  // KrellRoute.
  RpcBinding *GetBinding(uint32_t cid, bool is_update, int32_t *bind_tries,
                         int32_t *error) override;
  bool hard_mount() override { return false; }
  int HandleKrellRpcResult(uint16_t program, uint16_t procedure, RpcBinding *binding,
                           int32_t bind_tries, const fs::FidMsg &fid, int32_t result,
                           int32_t status, bool is_update, int32_t *tries, int32_t *uncounted,
                           int32_t max_tries, bool fail_fast, int32_t *delay_ms) override;
  void CountCall(uint16_t, uint16_t, int) override {}
  void ForgetFidPath(const fs::FidMsg &) override {}
  // GrixRoute.
  RpcBinding *GetGrixBinding(bool master) override;
  bool MoveToNextGrix(RpcBinding *failed, int32_t *tries, bool master,
                      bool flag_failed) override;
  void set_hard_mount() override {}
  bool soft_mount_switch() override { return true; }

  std::vector<RpcBinding *> bindings_;
  std::atomic<uint32_t> next_{0};
  InodeTable inodes_;
};

// Hands out one client for any cluster name.
class StandInDirectory : public AsyncClientDirectory {
 public:
  explicit StandInDirectory(AsyncClient *client) : client_(client) {}
  AsyncClient *GetClientForAsyncApi(const char *cluster, bool object_store, int *error) override;
  std::string DefaultClusterName() override { return "sim.default"; }
  std::vector<std::string> asked;
  std::vector<bool> askedObjectStore;  // the variant of each of `asked`

 private:
  std::mutex mutex_;
  AsyncClient *client_;
};

class AsyncHost {
 public:
  // One operation as the host sees it.
  struct Op {
    AsyncHost *host = nullptr;
    std::atomic<int32_t> deliveries{0};
    int32_t error = -1;
    int64_t result = 0;  // bytes of a read or write
    uint64_t lblocks = 0, nblocks = 0, mtime = 0, fileSize = 0;
    std::vector<uint8_t> buffer;
  };

  // Takes the library's operation table.
  explicit AsyncHost(void *const *table);

  int InitWorkerPool(int threads);
  // Blocking forms, for set-up.
  int InitClient(const char *cluster, bool object_store, AsyncClient **client);
  int OpenFid(AsyncClient *client, const FidRecord &fid, uint32_t flags, AsyncOpenFile **file);
  int Open(AsyncClient *client, const char *path, uint32_t flags, AsyncOpenFile **file);
  int Close(AsyncOpenFile *file);
  int SyncConfirm(AsyncOpenFile *file);

  // Starts operations; each completion is counted on its Op.
  void StartFileStat(AsyncClient *client, const FidRecord &fid, Op *op);
  void StartRead(AsyncOpenFile *file, uint64_t length, int32_t offset, Op *op);
  // Write-behind when `buffer` is a large-page buffer and !keep_result.
  void StartWrite(AsyncOpenFile *file, const uint8_t *buffer, uint64_t length, int32_t offset,
                  bool keep_result, Op *op);

  // Waits (real time, bounded) until no started operation is outstanding:
  // true when that happened.
  bool WaitAll(int timeout_ms = 30000);
  int64_t outstanding();

 private:
  static void Done(void *op, int32_t error);
  static void WriteDone(void *op, int32_t error, Inode *inode);
  void Started();
  void Finished(Op *op, int32_t error);
  int RunAndWait(const std::function<int(Op *)> &start, Op *op);

  void *const *table_;
  std::mutex mutex_;
  std::condition_variable idle_;
  int64_t outstanding_ = 0;
};

}  // namespace testcluster
}  // namespace tesk
