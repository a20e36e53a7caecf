#include "fs/client/library_startup.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cidcache/server_key_retrieval.h"
#include "config/client_init_params.h"
#include "config/client_services.h"
#include "config/fc_cluster_conf.h"
#include "fs/client/backoff.h"
#include "fs/client/cid_cache_locations.h"
#include "fs/client/fenn_client.h"
#include "fs/client/java_vm_link.h"
#include "platform/errno_text.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/server/rpc_server.h"
#include "rpc/server/rpc_threads.h"
#include "rpc/runtime/rpc_timeout.h"

namespace tesk {

namespace {

constexpr int kStartupTimeoutSec = 99;
constexpr int kBindAttempts = 300;
constexpr int kPortBusy = -100;
constexpr uint32_t kTraceStringSlot = 64;

std::atomic<bool> initialised{false};
std::atomic<uint64_t> processClientId{0};
std::atomic<uint64_t> processRequestSeed{0};
// A per-try time-out the caller set (SetRpcTimeout) before the start-up:
// the start-up keeps it instead of its own.
std::atomic<bool> rpcTimeoutFromCaller{false};

std::mutex keyValueLock;
std::vector<std::string> keyList;
std::vector<std::string> valueList;

void DeleteClientService(FennClient *client) { DeleteFennClient(client); }

bool ReclaimableService(FennClient *client) { return client->IsReclaimable(); }

// The RPC threads of a client: port 0, no Java VM, no host-name lookups,
// splice off, a reserved source port, a server id of their own. The
// service name (none from Java) is what the administration's shutdown
// compares; worker threads serve programs registered for them (the
// client-debug program of the hdfs* start-up), none from Java.
int StartRpcThreads(int count, bool bindRetries, const char *serviceName,
                    const char *clusterName, int workerThreads) {
  int result = 0;
  for (int attempt = 0; attempt < (bindRetries ? kBindAttempts : 1); ++attempt) {
    if (attempt > 0) SleepSeconds(1);
    result = InitRpcThreads(serviceName, 0, clusterName, workerThreads, nullptr, false, true,
                            count, true, 0);
    if (!RpcStartRetried(result)) break;
  }
  return result;
}

void TakeProcessIds() {
  IpAddr local(0x7f000001u);
  if (RpcServer *server = GetRpcThreadServer(0)) {
    if (server->addresses().local_count() > 0) local = server->addresses().local(0);
  }
  const uint64_t hash = local.Hash() & 0xffffffffULL;
  const uint64_t pid = static_cast<uint64_t>(getpid());
  processClientId = (hash << 32) | pid;
  processRequestSeed = (hash << 32) | (pid << 16);
}

}  // namespace

bool RpcStartRetried(int result) { return result == kPortBusy; }

std::mutex &GlobalInitLock() {
  static std::mutex lock;
  return lock;
}

bool LibraryInitialised() { return initialised.load(); }
uint64_t ProcessClientId() { return processClientId.load(); }
uint64_t ProcessRequestSeed() { return processRequestSeed.load(); }

int SetRpcTimeout(int seconds) {
  if (seconds < 30) {
    fprintf(stderr, "seconds should be either 0 or >= %d \n", 30);
    errno = EINVAL;
    return -1;
  }
  const int perTry = (seconds - 2) / 3;
  // Above 904 s a try would outlast the longest per-try time-out.
  if (perTry < 5 || perTry > 300) return -1;
  SetRpcTimeoutSec(perTry);
  rpcTimeoutFromCaller.store(true);
  return 0;
}

namespace {

// Trace, RPC threads, process ids and the seams of the client's
// subsystems: what both start-ups share. 0 or the RPC layer's error.
int StartCommon(int numRpcThreads, bool bindRetries, const char *serviceName,
                const char *clusterName, int workerThreads) {
  InitTrace(nullptr, nullptr, kTraceStringSlot);
  if (!rpcTimeoutFromCaller.load()) SetRpcTimeoutSec(kStartupTimeoutSec);
  if (numRpcThreads != 0) {
    // The binding layer goes in before the first RPC thread starts.
    InstallBindingLayer();
    const int result =
        StartRpcThreads(numRpcThreads, bindRetries, serviceName, clusterName, workerThreads);
    if (result < 0) {
      fprintf(stderr, "Failed to initialize Rpc, error %s(%d)\n", ErrnoToString(-result), result);
      return result;
    }
  }
  TakeProcessIds();
  if (GetClusterLocationsFactory() == nullptr) SetClusterLocationsFactory(MakeCidCacheLocations);
  InstallServerKeyFetch();  // server keys are asked of the location servers
  ClientServices services{};
  services.delete_client = DeleteClientService;
  services.is_reclaimable = ReclaimableService;
  services.update_global_conf = UpdateGlobalConfFromGrix;
  SetClientServices(services);
  return 0;
}

}  // namespace

int JavaInit(FennClientInitParams *params, JavaVmLink *vm, int numRpcThreads) {
  if (!initialised.load()) {
    std::lock_guard<std::mutex> lock(GlobalInitLock());
    if (!initialised.load()) {
      const bool bindRetries = params != nullptr && params->bindRetries;
      const int result = StartCommon(numRpcThreads, bindRetries, nullptr, nullptr, 0);
      if (result < 0) {
        TESK_TRACE(Client, Error, "common_init: failed with err: %d", result);
        return result;
      }
      if (ProcessClusterConf() == nullptr) InstallProcessClusterConf(new FcClusterConf(nullptr));
      if (params != nullptr) InitLibraryFromParams(*params);
      initialised = true;
      TESK_TRACE(Client, Debug, "JavaInit: succeeded");
    }
  }
  SetGlobalJavaVM(vm);
  return 0;
}

int InitRpcForLibhdfs(int numRpcThreads, bool bindRetries, const char *serviceName,
                      const char *clusterName, int unused, bool debugTool) {
  (void)unused;
  return StartCommon(numRpcThreads, bindRetries, serviceName, clusterName, debugTool ? 1 : 0);
}

void MarkLibraryInitialised() { initialised = true; }

void SetGlobalKeyValueProperties(std::vector<std::string> keys, std::vector<std::string> values) {
  std::vector<std::string> oldKeys, oldValues;
  {
    std::lock_guard<std::mutex> lock(keyValueLock);
    oldKeys.swap(keyList);
    oldValues.swap(valueList);
    keyList = std::move(keys);
    valueList = std::move(values);
  }
}

void GetGlobalKeyValueProperties(std::vector<std::string> *keys,
                                 std::vector<std::string> *values) {
  std::lock_guard<std::mutex> lock(keyValueLock);
  *keys = keyList;
  *values = valueList;
}

}  // namespace tesk
