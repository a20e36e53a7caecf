#include "support/async_host.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>

#include "async/api/api_work_areas.h"
#include "async/api/async_api.h"
#include "async/host/async_ops_table.h"
#include "rpc/binding/rpc_binding.h"
#include "platform/client_thread_pools.h"
#include "rpc/server/rpc_threads.h"
#include "testcluster/server_errors.h"

namespace tesk {
namespace testcluster {

namespace {

// The slots' types, as the host declares them.
using InitWorkerPoolFn = int (*)(int);
using InitClientFn = int (*)(const char *, int32_t, AsyncClient **, WorkItemCallback, void *);
using OpenFidFn = int (*)(AsyncClient *, const FidRecord *, uint32_t, AsyncOpenFile **,
                          const AsyncCredBlock *, WorkItemCallback, void *);
using OpenFn = int (*)(AsyncClient *, const char *, uint32_t, uint32_t, AsyncOpenFile **,
                       WorkItemCallback, void *);
using CloseFn = int (*)(AsyncOpenFile *, WorkItemCallback, void *);
using StatFn = int (*)(void *, const FidRecord *, uint64_t *, uint64_t *, uint64_t *,
                       uint64_t *, WorkItemCallback, void *);
using SyncConfirmFn = int (*)(void *, const FidRecord *, const FidRecord *, void *, uint64_t *,
                              uint64_t *, uint64_t *, uint64_t *, WorkItemCallback, void *);
using ReadFn = void (*)(AsyncOpenFile *, const AsyncBufferRecord *, void *, int32_t, int64_t *,
                        WorkItemCallback, void *);
using WriteFn = void (*)(AsyncOpenFile *, const AsyncBufferRecord *, void *, int32_t, int64_t *,
                         bool, AsyncWriteCompletion, void *);

template <typename F>
F SlotAs(void *const *table, int slot) {
  return reinterpret_cast<F>(table[slot]);
}

}  // namespace

void StartAsyncClientRuntime() {
  static const bool started = [] {
    InstallBindingLayer();
    InitRpcThreads("async", 0, nullptr, 2, nullptr, false, true, 2, false, 0);
    StartDispatcherThreads(kGrixMasterSlot, 2);
    StartDispatcherThreads(kFirstKrellWorkSlot, KrellWorkSlotCount());
    return true;
  }();
  (void)started;
}

StandInAsyncClient::StandInAsyncClient(Cluster &cluster) {
  for (size_t i = 0; i < cluster.size(); ++i) {
    const Node &node = cluster.node(i);
    in_addr parsed{};
    inet_pton(AF_INET, node.config().address.c_str(), &parsed);
    fs::RpcBindingRequest request;
    IpAddr(ntohl(parsed.s_addr)).ToIPAddress(request.add_ips());
    request.set_port(node.port());
    request.set_moduleidx(1);
    request.set_peerid(node.server_id());
    bindings_.push_back(GetBindingToOn(0, request));
  }
}

StandInAsyncClient::~StandInAsyncClient() = default;

int StandInAsyncClient::AddCredentials(fs::CredentialsMsg *creds) {
  creds->set_uid(static_cast<uint32_t>(geteuid()));
  creds->add_gids(static_cast<uint32_t>(getegid()));
  return 0;
}

int StandInAsyncClient::GetUserPermission(const fs::FidMsg &, uint32_t mask, uint32_t *granted) {
  ++permission_calls;
  const int64_t scripted = granted_mask.load();
  *granted = scripted < 0 ? mask : static_cast<uint32_t>(scripted);
  return permission_error.load();
}

RpcBinding *StandInAsyncClient::GetBinding(uint32_t, bool, int32_t *, int32_t *error) {
  if (bindings_.empty()) {
    *error = 19;
    return nullptr;
  }
  return bindings_[next_.fetch_add(1) % bindings_.size()];
}

int StandInAsyncClient::HandleKrellRpcResult(uint16_t, uint16_t, RpcBinding *, int32_t,
                                             const fs::FidMsg &, int32_t result, int32_t status,
                                             bool, int32_t *tries, int32_t *,
                                             int32_t max_tries, bool, int32_t *delay_ms) {
  ++*tries;
  *delay_ms = 0;
  if (result != 0) return result;
  // A status other than "try again" is final: no attempt is left.
  if (status != 0 && status != kTryAgain) *tries = max_tries;
  return status;
}

RpcBinding *StandInAsyncClient::GetGrixBinding(bool) {
  return bindings_.empty() ? nullptr : bindings_[next_.load() % bindings_.size()];
}

bool StandInAsyncClient::MoveToNextGrix(RpcBinding *, int32_t *tries, bool, bool) {
  next_.fetch_add(1);
  return ++*tries >= static_cast<int32_t>(bindings_.size());
}

AsyncClient *StandInDirectory::GetClientForAsyncApi(const char *cluster, bool object_store,
                                                   int *error) {
  std::lock_guard<std::mutex> lock(mutex_);
  asked.emplace_back(cluster != nullptr ? cluster : "");
  askedObjectStore.push_back(object_store);
  *error = 0;
  return client_;
}

AsyncHost::AsyncHost(void *const *table) : table_(table) {}

void AsyncHost::Started() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++outstanding_;
}

void AsyncHost::Finished(Op *op, int32_t error) {
  op->error = error;
  op->deliveries.fetch_add(1);
  std::lock_guard<std::mutex> lock(mutex_);
  --outstanding_;
  idle_.notify_all();
}

void AsyncHost::Done(void *data, int32_t error) {
  auto *op = static_cast<Op *>(data);
  op->host->Finished(op, error);
}

void AsyncHost::WriteDone(void *data, int32_t error, Inode *) { Done(data, error); }

int AsyncHost::InitWorkerPool(int threads) {
  return SlotAs<InitWorkerPoolFn>(table_, kSlotInitWorkerPool)(threads);
}

int AsyncHost::RunAndWait(const std::function<int(Op *)> &start, Op *op) {
  op->host = this;
  Started();
  if (start(op) != 0) {
    Finished(op, -1);
    return -1;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait_for(lock, std::chrono::seconds(30), [op] { return op->deliveries.load() > 0; });
  return op->deliveries.load() > 0 ? op->error : -1;
}

int AsyncHost::InitClient(const char *cluster, bool object_store, AsyncClient **client) {
  Op op;
  return RunAndWait(
      [&](Op *o) {
        return SlotAs<InitClientFn>(table_, kSlotInitClient)(cluster, object_store ? 1 : 0,
                                                             client, Done, o);
      },
      &op);
}

int AsyncHost::OpenFid(AsyncClient *client, const FidRecord &fid, uint32_t flags,
                       AsyncOpenFile **file) {
  Op op;
  return RunAndWait(
      [&](Op *o) {
        return SlotAs<OpenFidFn>(table_, kSlotOpenFid)(client, &fid, flags, file, nullptr, Done,
                                                       o);
      },
      &op);
}

int AsyncHost::Open(AsyncClient *client, const char *path, uint32_t flags,
                    AsyncOpenFile **file) {
  Op op;
  return RunAndWait(
      [&](Op *o) {
        return SlotAs<OpenFn>(table_, kSlotOpen)(client, path, flags, 0644, file, Done, o);
      },
      &op);
}

int AsyncHost::Close(AsyncOpenFile *file) {
  Op op;
  return RunAndWait(
      [&](Op *o) { return SlotAs<CloseFn>(table_, kSlotClose)(file, Done, o); }, &op);
}

int AsyncHost::SyncConfirm(AsyncOpenFile *file) {
  Op op;
  return RunAndWait(
      [&](Op *o) {
        return SlotAs<SyncConfirmFn>(table_, kSlotSyncConfirm)(file, nullptr, nullptr, nullptr,
                                                               &o->lblocks, &o->nblocks,
                                                               &o->mtime, &o->fileSize, Done, o);
      },
      &op);
}

void AsyncHost::StartFileStat(AsyncClient *client, const FidRecord &fid, Op *op) {
  op->host = this;
  Started();
  SlotAs<StatFn>(table_, kSlotFileStat)(client, &fid, &op->lblocks, &op->nblocks, &op->mtime,
                                        &op->fileSize, Done, op);
}

void AsyncHost::StartRead(AsyncOpenFile *file, uint64_t length, int32_t offset, Op *op) {
  op->host = this;
  op->buffer.resize(length);
  Started();
  const AsyncBufferRecord record{op->buffer.data(), length};
  SlotAs<ReadFn>(table_, kSlotReadBuffer)(file, &record, nullptr, offset, &op->result, Done, op);
}

void AsyncHost::StartWrite(AsyncOpenFile *file, const uint8_t *buffer, uint64_t length,
                           int32_t offset, bool keep_result, Op *op) {
  op->host = this;
  Started();
  const AsyncBufferRecord record{const_cast<uint8_t *>(buffer), length};
  SlotAs<WriteFn>(table_, kSlotWriteBuffer)(file, &record, nullptr, offset, &op->result,
                                            keep_result, WriteDone, op);
}

bool AsyncHost::WaitAll(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [this] { return outstanding_ <= 0; });
}

int64_t AsyncHost::outstanding() {
  std::lock_guard<std::mutex> lock(mutex_);
  return outstanding_;
}

}  // namespace testcluster
}  // namespace tesk
