// The client options applied once per process by the common initialisation,
// with their defaults, the property keys that set them and their bounds.
// Every new record starts with the defaults (the process-wide one, those
// built for JNI callers and for the key-value store open).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tesk {

struct FennClientInitParams {
  std::optional<std::string> allTrace;
  bool aggregateWrites = true;
  int dbPutBufSize = 0;
  int dbPutThresholdMB = 0;
  int dbPutThresholdSec = 0;
  int dbTableSchemaTTLMillis = 10000;
  int dbTabletMapTTLMillis = 3600000;
  int dbTableCacheMaxLruSizeMB = 128;
  int dbTableCacheMaxSizeMB = 150;
  bool disableLocalIO = false;
  int rpcServerSelectFuncType = 0;
  int memPoolSize = 2560;
  int numWriters = 0;
  int tabletLruLimitKB = 0;
  bool readBuffering = true;
  int rpcTimeoutSec = 0;
  int slowOpsThreshold = 0;
  std::string spoofedGroup = "root";
  int spoofedGid = 0;
  int spoofedUid = 0;
  std::string spoofedUser = "root";
  int blQueueSizeMB = 0;
  int blFlags = 0;
  int numThreadPoolThreads = 10;
  int maxThreadPoolQueueSize = 10000;
  int dbTableThresholdSec = 3600;
  int maxThreadPoolBatchSize = 128;
  int highPriThreadPoolThreads = 2;
  int dbAsyncWorkThreads = 2;
  bool idleFlusherEnabled = true;
  int idleFlusherTimeout = 3;
  bool flushUnaligned = false;
  int64_t fuseShardChunkSize = 2097152;
  bool hardMount = true;
  int numRaThreads = 0;
  int javaRaThreadsPerStream = 2;
  bool setSeperateAuditPath = false;
  bool resolveUserAtServer = false;
  int connectTimeout = 0;
  bool useSingleKrellPort = false;
  bool bindRetries = false;
  bool bailoutOnLibraryMismatch = true;
  int64_t uidCacheTimeoutSeconds = 1800;
  bool flushInline = false;
  bool disableDirentCache = false;
  int ticketRefreshInterval = 30;
  bool shuffleGrixBindings = true;
  bool disableRdmaTransport = true;
  int bindingInactiveThreshold = 0;
  int highMemoryThresholdPercentageToDie = 0;
  bool asyncSubscriptionCallbackEnabled = false;
  bool rpcTimeoutExplicit = false;
  bool hardMountExplicit = false;
  // Writer-thread count to use when numWriters is not set (0: by
  // aggregateWrites).
  int numThreads = 0;
  uint16_t asyncRwSlabMaxBufs = 1024;
  bool directTieredDataRead = true;
  std::optional<std::string> ssoTokenPath;
  bool disableScanBackgroundFetch = false;
  int64_t scanPrefetchBytes = 0;

  // A non-zero `n` becomes numThreads; a negative one is a
  // programming error that stops the process.
  void SetDefaultWriterThreads(int n);
};

// One property of the client property file (names ignore case; a null
// value is a property without value). Unknown names change nothing.
// Returns true when the name is a client option key.
bool ApplyClientProperty(FennClientInitParams *params, const char *name, const char *value);

// One key of dbclient.conf: only the pool, table-threshold, scan, writer and
// trace keys, without caps.
bool ApplyDbClientConfProperty(FennClientInitParams *params, const char *name,
                               const char *value);

// Steps after the property file: TESK_CLIENT_DEBUG_LEVEL replaces allTrace;
// the writer-thread count is settled (process-wide count first, then
// numWriters, then numThreads, then 8 or 64 by aggregateWrites).
void FinishClientInitParams(FennClientInitParams *params);

// The process-wide writer-thread count (0 = not set yet).
int ProcessWriterThreadCount();
// The rule of hdfsSetThreads: n <= 0 gives -1 with errno 22 and changes
// nothing; otherwise numWriters and the process-wide count become n and
// the previous process-wide count is returned.
int SetWriterThreadsFromApi(FennClientInitParams *params, int n);

// Values as applied.
int EffectiveReadAheadThreads(const FennClientInitParams &params);  // 0 -> 16, cap 64
int EffectiveMemPoolPages(const FennClientInitParams &params);      // non-zero >= 2560
// Per-try RPC time-out for an overall time-out: (v - 2) / 3 when v > 29 and
// that lies in 5..300, else `current`.
int PerTryRpcTimeoutSec(int overall, int current);
// Idle-binding threshold in seconds: 3v/4, raised to 300 when in 1..299.
int BindingInactiveSeconds(int threshold);

// The process-wide record and the direct tiered-read switch. Created by
// InitClientOptionDefaults, which the load-time initialisation calls as its
// client-options step; never released.
FennClientInitParams *ProcessClientInitParams();
bool DirectTieredReadEnabled();
uint16_t ProcessAsyncRwSlabMaxBufs();
void InitClientOptionDefaults();

}  // namespace tesk
