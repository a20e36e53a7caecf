// Process-wide settings of the file-system client: written once by the
// library start-up (from the client options and a few environment
// variables) before any client exists, read without locks afterwards.
// Settings that later threads change are atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace tesk {

struct ClientSettings {
  // Sizes the start-up computed for the data-path pools.
  int32_t readAheadThreads = 0;
  int32_t shmemPages = 0;
  int32_t readAheadPages = 0;
  int32_t largePagePoolPages = 0;
  int32_t writerThreads = 0;
  uint64_t memoryThresholdPercent = 0;
  int32_t userBufferSize = 1024;
  int32_t groupBufferSize = 1024;
  std::atomic<bool> localIo{true};
  bool aggregateWrites = true;
  // Off for the whole process once a client's idle flusher could not start.
  std::atomic<bool> idleFlusherEnabled{true};
  int32_t idleFlusherTimeoutSec = 3;
  bool flushUnaligned = false;
  bool flushInline = false;
  bool resolveUserAtServer = false;
  uint64_t uidCacheLifetimeMs = 1800000;
  int32_t tabletCacheLimit = 4099;
  uint64_t putBufferThresholdBytes = 33554432;
  int32_t putBufferFlushSec = 3;
  uint64_t putBufferSize = 131072;
  uint64_t tableSchemaTtlMs = 10000;
  uint64_t tabletMapTtlMs = 3600000;
  uint32_t tableCacheRecycleBytes = 134217728;
  uint32_t tableCacheMaxBytes = 157286400;
  uint32_t bulkLoaderQueueBytes = 134217728;  // bytes, as an unsigned 32-bit value
  int32_t bulkLoaderFlags = 0;
  std::atomic<int32_t> slowOpsThresholdMs{0};
  bool asyncDataPath = false;
  std::atomic<int32_t> monitorIntervalSec{30};
  // TESK_DAEMON is "wardle": the requests' credentials say so.
  std::atomic<bool> daemon{false};
  // Monitor passes left before the write path may use RDMA again.
  std::atomic<int32_t> rdmaReenableCountdown{0};
};

ClientSettings &Settings();

// Back to the values before start-up (tests).
void ResetClientSettingsForTest();

}  // namespace tesk
