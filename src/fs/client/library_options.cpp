// The client options turned into process-wide settings, once per process
// during the library start-up.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "async/async_worker_pool.h"
#include "async/large_page_pool.h"
#include "cidcache/cid_cache.h"
#include "cidcache/cid_cache_settings.h"
#include "config/client_init_params.h"
#include "fs/cache/uid_cache.h"
#include "fs/client/client_settings.h"
#include "fs/client/library_startup.h"
#include "fs/data/flush_queue.h"
#include "fs/data/read_ahead.h"
#include "platform/client_thread_pools.h"
#include "platform/trace.h"
#include "rpc/runtime/rpc_timeout.h"

namespace tesk {

namespace {

constexpr int kMinShmemPages = 2560;
constexpr int64_t kMinAdditionalShmem = 16777216;
constexpr int kPageBytes = 8192;
constexpr int kMaxReadAheadThreads = 64;
constexpr int kDefaultReadAheadThreads = 16;
constexpr int kAsyncWorkerThreads = 2;

bool ParseInt64(const char *text, int64_t *value) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  *value = strtoll(text, &end, 10);
  return end != text;
}

void ApplySharedMemory(FennClientInitParams &params, ClientSettings &s) {
  params.memPoolSize = EffectiveMemPoolPages(params);
  int64_t pages = params.memPoolSize;
  int64_t value = 0;
  if (ParseInt64(getenv("TESK_CLIENT_SHMEM"), &value)) {
    if (value >= kMinShmemPages) {
      pages = value;
    } else {
      TESK_TRACE(Shmem, Error, "Minimum value for TESK_CLIENT_SHMEM is 2560 pages (i.e, 20 MB)");
    }
  }
  int64_t share = 0;
  if (ParseInt64(getenv("TESK_CLIENT_RASHARE"), &share) && (share < 0 || share > 100)) {
    TESK_TRACE(Shmem, Error,
               "Invalid value for env variable TESK_CLIENT_RASHARE, value should be between 0 to "
               "100 percentage");
    share = 0;
  }
  int64_t largePages = 0;
  const char *additional = getenv("TESK_CLIENT_ADDITIONAL_SHMEM");
  if (ParseInt64(additional, &value)) {
    if (value < kMinAdditionalShmem) {
      TESK_TRACE(Shmem, Error,
                 "Too low value for env variable TESK_CLIENT_ADDITIONAL_SHMEM %lld %s",
                 static_cast<long long>(value), additional);
      value = kMinAdditionalShmem;
    }
    largePages = value / kPageBytes;
  }
  s.readAheadPages = static_cast<int32_t>(static_cast<float>(share) / 100.0f *
                                          static_cast<float>(pages));
  s.largePagePoolPages = static_cast<int32_t>(largePages);
  s.shmemPages = static_cast<int32_t>(pages + largePages);
  TESK_TRACE(Client, Debug, "shmemsize: %d raSize: %d largePagePoolSize: %d", s.shmemPages,
             s.readAheadPages, s.largePagePoolPages);
}

// The pool settings as given; a negative number (of threads, tasks or queue
// places) cannot be meant and counts as 0, which the pools refuse or, for
// the queue length, take as unbounded.
ClientThreadPoolSettings ThreadPoolSettingsOf(const FennClientInitParams &p) {
  auto count = [](int value) { return static_cast<uint32_t>(std::max(value, 0)); };
  return {count(p.numThreadPoolThreads), count(p.maxThreadPoolQueueSize),
          count(p.maxThreadPoolBatchSize), count(p.highPriThreadPoolThreads),
          count(p.dbAsyncWorkThreads)};
}

void ApplyTableLimits(const FennClientInitParams &p, ClientSettings &s) {
  const int64_t tabletLimit = static_cast<int64_t>(p.tabletLruLimitKB) * 8;
  if (p.tabletLruLimitKB > 0) {
    if (tabletLimit > 512) {
      s.tabletCacheLimit = static_cast<int32_t>(tabletLimit);
      TESK_TRACE(Tabletcache, Debug, "Configuring tablet lru limit to %d", s.tabletCacheLimit);
    } else {
      TESK_TRACE(Tabletcache, Debug, "Ingnoring config for tablet lru limit as %d",
                 static_cast<int>(tabletLimit));
    }
  }
  if (p.dbPutThresholdMB >= 1) s.putBufferThresholdBytes = uint64_t(p.dbPutThresholdMB) << 20;
  if (p.dbPutThresholdSec >= 1) s.putBufferFlushSec = p.dbPutThresholdSec;
  if (p.dbPutBufSize >= 1) s.putBufferSize = static_cast<uint64_t>(p.dbPutBufSize);
  TESK_TRACE(Client, Debug,
             "PutBuffer memory threshold = %llu MB, flush interval = %lld secs, bufferSize =  %lld "
             "bytes,  rpcServerSelectFuncType: %llu",
             static_cast<unsigned long long>(s.putBufferThresholdBytes),
             static_cast<long long>(s.putBufferFlushSec), static_cast<long long>(s.putBufferSize),
             static_cast<unsigned long long>(static_cast<uint32_t>(p.rpcServerSelectFuncType)));
  if (p.dbTableSchemaTTLMillis > 0) s.tableSchemaTtlMs = uint64_t(p.dbTableSchemaTTLMillis);
  if (p.dbTabletMapTTLMillis > 0) s.tabletMapTtlMs = uint64_t(p.dbTabletMapTTLMillis);
  if (p.dbTableCacheMaxLruSizeMB >= 1) {
    s.tableCacheRecycleBytes = uint32_t(p.dbTableCacheMaxLruSizeMB) << 20;
  }
  if (p.dbTableCacheMaxSizeMB > 0) s.tableCacheMaxBytes = uint32_t(p.dbTableCacheMaxSizeMB) << 20;
  s.tableCacheRecycleBytes = std::min(s.tableCacheRecycleBytes, s.tableCacheMaxBytes);
  TESK_TRACE(Client, Debug, "Schema ttl = %llu milliseconds",
             static_cast<unsigned long long>(s.tableSchemaTtlMs));
  TESK_TRACE(Client, Debug, "TabletMap ttl = %llu milliseconds",
             static_cast<unsigned long long>(s.tabletMapTtlMs));
  TESK_TRACE(Client, Debug, "tableCacheMaxLruSize = %lld bytes",
             static_cast<long long>(s.tableCacheRecycleBytes));
  TESK_TRACE(Client, Debug, "tableCacheMaxSize = %lld bytes",
             static_cast<long long>(s.tableCacheMaxBytes));
  if (p.blQueueSizeMB > 0) s.bulkLoaderQueueBytes = uint32_t(p.blQueueSizeMB) << 20;
  if (p.blFlags >= 1) s.bulkLoaderFlags = p.blFlags;
  TESK_TRACE(Client, Debug, "BulkLoader queueSz= %lldMB flags=%lld",
             static_cast<long long>(p.blQueueSizeMB), static_cast<long long>(p.blFlags));
}

}  // namespace

int InitLibraryFromParams(FennClientInitParams &p) {
  ClientSettings &s = Settings();
  if (p.allTrace) SetClientTraceLevel(p.allTrace->c_str());
  const int raThreads = p.numRaThreads;
  s.readAheadThreads = raThreads < 0 ? 0
                       : raThreads == 0 ? kDefaultReadAheadThreads
                                        : std::min(raThreads, kMaxReadAheadThreads);
  ReadAheadQueue::Instance(raThreads);
  ApplySharedMemory(p, s);
  if (s.largePagePoolPages > 0) InitProcessLargePagePool(s.largePagePoolPages);
  if (p.rpcTimeoutSec >= 30) SetRpcTimeout(p.rpcTimeoutSec);
  TESK_TRACE(Client, Debug, "connect timeout value : %d", p.connectTimeout);
  if (p.connectTimeout > 0) {
    SetConnectTimeoutMs(std::min<int64_t>(p.connectTimeout, int64_t(RpcTimeoutSec()) * 1000));
  }
  // A negative threshold (only a JNI record can carry one) keeps the
  // built-in threshold like 0 does.
  if (p.bindingInactiveThreshold > 0) {
    const int q = BindingInactiveSeconds(p.bindingInactiveThreshold);
    SetBindingIdleCloseTicks(static_cast<uint32_t>(q) * 10);
    TESK_TRACE(Client, Debug, "binding inactive threshold seconds : requested %d actual %d",
               p.bindingInactiveThreshold, q);
  }
  // One switch serves every location cache and the reply policy.
  if (!p.hardMount) GetCidCacheSettings().softMount.store(true);
  if (p.highMemoryThresholdPercentageToDie != 0) {
    s.memoryThresholdPercent = static_cast<uint64_t>(p.highMemoryThresholdPercentageToDie);
  }
  const long userBuffer = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (userBuffer > 0) {
    s.userBufferSize = static_cast<int32_t>(userBuffer);
    TESK_TRACE(Client, Debug, "User buffersize = %lld", static_cast<long long>(userBuffer));
  } else {
    TESK_TRACE(Client, Debug, "Failed to get User buffersize, using default");
  }
  const long groupBuffer = sysconf(_SC_GETGR_R_SIZE_MAX);
  if (groupBuffer > 0) {
    s.groupBufferSize = static_cast<int32_t>(groupBuffer);
    TESK_TRACE(Client, Debug, "Group buffersize = %lld", static_cast<long long>(groupBuffer));
  } else {
    TESK_TRACE(Client, Debug, "Failed to get Group buffersize, using default");
  }
  if (p.disableLocalIO) s.localIo = false;
  CidCacheSettings &locations = GetCidCacheSettings();
  locations.rpcServerSelectFuncType.store(p.rpcServerSelectFuncType);
  s.aggregateWrites = p.aggregateWrites;
  s.idleFlusherEnabled = p.idleFlusherEnabled;
  s.idleFlusherTimeoutSec = p.idleFlusherTimeout;
  s.flushUnaligned = p.flushUnaligned;
  s.resolveUserAtServer = p.resolveUserAtServer;
  s.flushInline = s.flushInline || p.flushInline;
  s.uidCacheLifetimeMs = static_cast<uint64_t>(p.uidCacheTimeoutSeconds) * 1000;
  SetUidCacheTimeoutMs(static_cast<int64_t>(s.uidCacheLifetimeMs));
  if (p.uidCacheTimeoutSeconds == 0) {
    TESK_TRACE(Client, Info, "Uid cache is disabled");
  } else {
    TESK_TRACE(Client, Info, "Uid cache timeout set to %d seconds",
               static_cast<int>(p.uidCacheTimeoutSeconds));
  }
  s.writerThreads = p.numWriters          ? p.numWriters
                    : p.numThreads ? p.numThreads
                                          : (p.aggregateWrites ? 8 : 64);
  FlushQueue::Instance().StartFlusherThreadsOnce(s.writerThreads);
  ApplyTableLimits(p, s);
  int64_t expiry = 0;
  if (ParseInt64(getenv("TESK_CIDCACHE_EXPIRE_SECS"), &expiry)) {
    TESK_TRACE(Client, Debug, "CidCache expiry = %lld", static_cast<long long>(expiry));
    CidCache::SetExpirySeconds(static_cast<uint32_t>(expiry));
  }
  if (p.slowOpsThreshold >= 1) s.slowOpsThresholdMs = p.slowOpsThreshold;
  locations.shuffleGrixBindings.store(p.shuffleGrixBindings);
  SetClientThreadPoolSettings(ThreadPoolSettingsOf(p));
  const char *asyncProcs = getenv("TESK_USE_ASYNC_DATA_PROCS");
  if (asyncProcs != nullptr && strcmp(asyncProcs, "1") == 0) s.asyncDataPath = true;
  if (p.ticketRefreshInterval >= 1) s.monitorIntervalSec = p.ticketRefreshInterval;
  const char *daemon = getenv("TESK_DAEMON");
  if (daemon != nullptr && strcmp(daemon, "wardle") == 0) s.daemon = true;
  if (s.asyncDataPath) {
    if (const int err = InitClientThreadPools()) {
      TESK_TRACE(Client, Error, "InitLibraryFromParams: thread pools failed, error %d", err);
    }
    if (const int err = AsyncWorkerPool::Init(kAsyncWorkerThreads)) {
      TESK_TRACE(Client, Error, "InitLibraryFromParams: worker pool failed, error %d", err);
    }
  }
  return 0;
}

}  // namespace tesk
