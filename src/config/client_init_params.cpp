/*
 * Turns property names and text values into fields of a client-options record, and settles the few
 * values that the whole process shares. Each property source has its own table of keys with a
 * small function per key, and one lookup routine serves both tables. Text that cannot be read or
 * lies out of range normally leaves the field as it was, so defaults survive bad input. The
 * closing step is meant to run after the properties are applied, because it derives the
 * writer-thread count from the finished record. A few settings are also copied into atomics, which
 * other code can read without having a record.
 */
#include "config/client_init_params.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/check.h"

namespace tesk {

namespace {

using Params = FennClientInitParams;

bool Has(const char *value) { return value != nullptr && value[0] != '\0'; }

// A decimal integer (leading blanks and a sign allowed, reading stops at the
// first other character); false for no digits or a value outside `int`.
bool ReadInt64(const char *value, int64_t *out) {
  // Null and "" both count as no value.
  if (!Has(value)) return false;
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise make a good number look bad.
  errno = 0;
  long long number = std::strtoll(value, &end, 10);
  // `end` still at the start means that no digit was read: "12ms" gives 12, while "ms" fails.
  if (end == value || errno == ERANGE) return false;
  *out = number;
  return true;
}

// `out` is written on success only. Rules rely on this when they pass a record field directly:
// with "3000000000", which fits 64 bits but not `int`, the field keeps its earlier value.
bool ReadInt(const char *value, int *out) {
  int64_t number = 0;
  if (!ReadInt64(value, &number) || number < INT_MIN || number > INT_MAX) return false;
  *out = int(number);
  return true;
}

// Switches a key turns one way only: "true" (SetTrueOn) or "false"
// (SetFalseOn), ignoring case; any other value leaves the field.
void SetTrueOn(const char *value, bool *field) {
  if (value != nullptr && strcasecmp(value, "true") == 0) *field = true;
}
void SetFalseOn(const char *value, bool *field) {
  if (value != nullptr && strcasecmp(value, "false") == 0) *field = false;
}

// The floor itself is refused: with floor 29, "30" is stored and "29" leaves the field alone.
void SetIfAbove(const char *value, int floor, int *field) {
  int number = 0;
  if (ReadInt(value, &number) && number > floor) *field = number;
}

std::atomic<bool> g_direct_tiered_read{true};
std::atomic<uint16_t> g_async_rw_slab_max_bufs{1024};
std::atomic<int> g_writer_threads{0};
// Null until InitClientOptionDefaults has run, so ProcessClientInitParams can return null before
// that.
FennClientInitParams *g_process_params = nullptr;

// The functions are lambdas without captures, which convert to plain function pointers; a rule can
// therefore work only on its two arguments and on globals.
struct KeyRule {
  const char *key;
  void (*apply)(Params *p, const char *value);
};

// Apply stops at the first key that matches, so a second row with the same key would never run. A
// blank value does not reach a rule unless ActsWithoutValue lists its key.
const KeyRule kPropertyRules[] = {
    {"fs.tesk.trace", [](Params *p, const char *v) { if (v) p->allTrace = std::string(v); }},
    {"fs.tesk.aggregate.writes", [](Params *p, const char *v) { SetFalseOn(v, &p->aggregateWrites); }},
    {"db.tesk.putbuffer.threshold.mb", [](Params *p, const char *v) { ReadInt(v, &p->dbPutThresholdMB); }},
    {"db.tesk.putbuffer.threshold.sec", [](Params *p, const char *v) { ReadInt(v, &p->dbPutThresholdSec); }},
    {"db.tesk.tableschema.ttl.millis", [](Params *p, const char *v) { ReadInt(v, &p->dbTableSchemaTTLMillis); }},
    {"db.tesk.tabletmap.ttl.millis", [](Params *p, const char *v) { ReadInt(v, &p->dbTabletMapTTLMillis); }},
    {"db.tesk.tablecache.max_lrusize.mb", [](Params *p, const char *v) { ReadInt(v, &p->dbTableCacheMaxLruSizeMB); }},
    {"db.tesk.tablecache.max_size.mb", [](Params *p, const char *v) { ReadInt(v, &p->dbTableCacheMaxSizeMB); }},
    {"fs.tesk.io.remoteonly", [](Params *p, const char *v) { SetTrueOn(v, &p->disableLocalIO); }},
    {"fs.tesk.rpc.server.select.func", [](Params *p, const char *v) {
       int n = 0;
       if (ReadInt(v, &n) && n >= 0 && n <= 2) p->rpcServerSelectFuncType = n;
     }},
    {"fs.tesk.shmpool.size", [](Params *p, const char *v) { SetIfAbove(v, 0, &p->memPoolSize); }},
    {"fs.tesk.threads", [](Params *p, const char *v) { ReadInt(v, &p->numWriters); }},
    {"fs.tesk.readbuffering", [](Params *p, const char *v) { SetFalseOn(v, &p->readBuffering); }},
    {"fs.tesk.rpc.timeout", [](Params *p, const char *v) {
       // A time-out marked as explicit is kept whatever this property says; otherwise the value
       // must be at least 30 seconds.
       if (!p->rpcTimeoutExplicit) SetIfAbove(v, 29, &p->rpcTimeoutSec);
     }},
    {"streams.rpc.timeout.ms", [](Params *p, const char *v) {
       int ms = 0;
       // The division drops the remainder before the test: 29999 ms becomes 29 and is refused,
       // 30000 ms becomes 30 and is stored.
       if (ReadInt(v, &ms) && ms / 1000 > 29) p->rpcTimeoutSec = ms / 1000;
     }},
    {"fs.tesk.slowops.threshold", [](Params *p, const char *v) { SetIfAbove(v, 0, &p->slowOpsThreshold); }},
    {"hadoop.spoofed.user.groupname", [](Params *p, const char *v) { if (v) p->spoofedGroup = v; }},
    {"hadoop.spoofed.user.gid", [](Params *p, const char *v) { ReadInt(v, &p->spoofedGid); }},
    {"hadoop.spoofed.user.uid", [](Params *p, const char *v) { ReadInt(v, &p->spoofedUid); }},
    {"hadoop.spoofed.user.username", [](Params *p, const char *v) { if (v) p->spoofedUser = v; }},
    {"fs.tesk.pool.threads", [](Params *p, const char *v) { ReadInt(v, &p->numThreadPoolThreads); }},
    {"fs.tesk.pool.queue.max_size", [](Params *p, const char *v) { ReadInt(v, &p->maxThreadPoolQueueSize); }},
    {"db.tesk.table.threshold.sec", [](Params *p, const char *v) { ReadInt(v, &p->dbTableThresholdSec); }},
    {"fs.tesk.pool.batch.size", [](Params *p, const char *v) {
       int n = 0;
       if (!ReadInt(v, &n)) return;
       // Values above the cap are lowered, not refused: 5000 is stored as 1024, with a notice on
       // standard error.
       if (n > 1024) {
         n = 1024;
         std::fprintf(stderr, "Capping the thread pool batch size to %d\n", n);
       }
       p->maxThreadPoolBatchSize = n;
     }},
    {"fs.tesk.highpri.pool.threads", [](Params *p, const char *v) { ReadInt(v, &p->highPriThreadPoolThreads); }},
    {"fs.tesk.db.async.work.threads", [](Params *p, const char *v) { ReadInt(v, &p->dbAsyncWorkThreads); }},
    {"fs.tesk.write.idleflush.timeout", [](Params *p, const char *v) {
       int n = 0;
       if (!ReadInt(v, &n)) return;
       // Zero switches the flusher off and keeps the time-out. A positive value changes the
       // time-out but does not switch a disabled flusher on again, and a negative one changes
       // nothing.
       if (n == 0) p->idleFlusherEnabled = false;
       if (n > 0) p->idleFlusherTimeout = n;
     }},
    {"fs.tesk.flush.unaligned", [](Params *p, const char *v) { SetTrueOn(v, &p->flushUnaligned); }},
    {"fs.tesk.fuseshard.chunksize", [](Params *p, const char *v) {
       int64_t n = 0;
       // Both bounds are included; the upper one is 256 MiB. A value outside them is ignored, not
       // capped.
       if (ReadInt64(v, &n) && n >= 1 && n <= 268435456) p->fuseShardChunkSize = n;
     }},
    {"fs.tesk.hardmount", [](Params *p, const char *v) {
       if (!p->hardMountExplicit) SetFalseOn(v, &p->hardMount);
     }},
    {"fs.tesk.rathreads", [](Params *p, const char *v) { SetIfAbove(v, 0, &p->numRaThreads); }},
    {"fs.tesk.java.ra.threads.per.stream", [](Params *p, const char *v) {
       int n = 0;
       // Values above 8 are capped, so 20 gives 8, while zero and negative values keep the current
       // number.
       if (ReadInt(v, &n) && n > 0) p->javaRaThreadsPerStream = n > 8 ? 8 : n;
     }},
    {"fs.tesk.server.resolve.user", [](Params *p, const char *v) { SetTrueOn(v, &p->resolveUserAtServer); }},
    {"fs.tesk.connect.timeout", [](Params *p, const char *v) { SetIfAbove(v, 0, &p->connectTimeout); }},
    {"fs.tesk.bind.retries", [](Params *p, const char *v) { SetTrueOn(v, &p->bindRetries); }},
    {"fs.tesk.bailout.on.library.mismatch", [](Params *p, const char *v) { SetFalseOn(v, &p->bailoutOnLibraryMismatch); }},
    {"fs.tesk.uid.cache.timeout.seconds", [](Params *p, const char *v) {
       int64_t n = 0;
       if (ReadInt64(v, &n) && n >= 0) p->uidCacheTimeoutSeconds = n;
     }},
    {"fs.tesk.write.flush.inline", [](Params *p, const char *v) {
       // Unlike the one-way switches, this assigns in both directions: a missing value, or any
       // text other than "true", resets the field to false.
       p->flushInline = v != nullptr && strcasecmp(v, "true") == 0;
     }},
    {"fs.tesk.disable.dirent.cache", [](Params *p, const char *v) {
       p->disableDirentCache = v != nullptr && strcasecmp(v, "true") == 0;
     }},
    {"fs.tesk.ticket.refresh.interval", [](Params *p, const char *v) { SetIfAbove(v, 0, &p->ticketRefreshInterval); }},
    {"shuffle.grix.bindings", [](Params *p, const char *v) { SetFalseOn(v, &p->shuffleGrixBindings); }},
    {"fs.tesk.disable.rdma.transport", [](Params *p, const char *v) { SetFalseOn(v, &p->disableRdmaTransport); }},
    {"fs.tesk.binding.inactive.threshold", [](Params *p, const char *v) { SetIfAbove(v, 0, &p->bindingInactiveThreshold); }},
    {"fs.tesk.high.memory.threshold.percent.to.die", [](Params *p, const char *v) {
       int n = 0;
       // A key given without a value selects 20, which differs from the record's default of 0. A
       // number outside 1..69, such as 70, leaves the field as it was.
       if (!Has(v)) {
         p->highMemoryThresholdPercentageToDie = 20;
       } else if (ReadInt(v, &n) && n >= 1 && n <= 69) {
         p->highMemoryThresholdPercentageToDie = n;
       }
     }},
    {"streams.async.subscription.callback.enabled", [](Params *p, const char *v) {
       SetTrueOn(v, &p->asyncSubscriptionCallbackEnabled);
     }},
    {"fs.tesk.async.rw.slab.max.bufs", [](Params *p, const char *v) {
       int64_t n = 0;
       if (ReadInt64(v, &n) && n >= 1) {
         // The cap has to come before the narrowing to 16 bits: 70000 would otherwise wrap to 4464
         // instead of becoming 65535.
         if (n > 65535) {
           n = 65535;
           std::fprintf(stderr, "Capping max slots async client slabs for rw to %d\n", int(n));
         }
         p->asyncRwSlabMaxBufs = uint16_t(n);
       }
       // Runs even when the number was refused, so the process-wide copy then takes the record's
       // current value.
       g_async_rw_slab_max_bufs.store(p->asyncRwSlabMaxBufs);
     }},
    {"fs.tesk.zarn.direct.tiered.data.read", [](Params *p, const char *v) {
       // The property can only turn the switch off; "true" does not turn it on again in a record
       // where it is already off. The record's state is then copied to the process-wide switch and
       // reported, whatever the value was.
       SetFalseOn(v, &p->directTieredDataRead);
       g_direct_tiered_read.store(p->directTieredDataRead);
       std::fprintf(stderr, "Client direct tiered data read is %s\n",
                    p->directTieredDataRead ? "enabled" : "disabled");
     }},
    {"fs.tesk.sso.tokenpath", [](Params *p, const char *v) { if (v) p->ssoTokenPath = std::string(v); }},
    {"db.tesk.scan.disable.background.fetch", [](Params *p, const char *v) {
       SetTrueOn(v, &p->disableScanBackgroundFetch);
     }},
    {"db.tesk.scan.prefetch.bytes", [](Params *p, const char *v) {
       int64_t n = 0;
       if (ReadInt64(v, &n) && n > 0) p->scanPrefetchBytes = n;
     }},
};

// Keys whose empty or missing value still acts.
bool ActsWithoutValue(const char *key) {
  // Rules that give a meaning to a blank value must be listed here, because Apply drops blank
  // values for other keys before their function is called.
  return strcasecmp(key, "fs.tesk.write.flush.inline") == 0 ||
         strcasecmp(key, "fs.tesk.disable.dirent.cache") == 0 ||
         strcasecmp(key, "fs.tesk.high.memory.threshold.percent.to.die") == 0;
}

// The same key can behave differently here than in the property table: a batch size of 5000 is
// stored as 5000, not 1024, and the prefetch size is stored without a test for being positive.
const KeyRule kDbClientRules[] = {
    {"fs.tesk.threads", [](Params *p, const char *v) { ReadInt(v, &p->numWriters); }},
    {"fs.tesk.pool.threads",
     [](Params *p, const char *v) { ReadInt(v, &p->numThreadPoolThreads); }},
    {"fs.tesk.highpri.pool.threads",
     [](Params *p, const char *v) { ReadInt(v, &p->highPriThreadPoolThreads); }},
    {"fs.tesk.db.async.work.threads",
     [](Params *p, const char *v) { ReadInt(v, &p->dbAsyncWorkThreads); }},
    {"fs.tesk.pool.queue.max_size",
     [](Params *p, const char *v) { ReadInt(v, &p->maxThreadPoolQueueSize); }},
    {"fs.tesk.pool.batch.size",
     [](Params *p, const char *v) { ReadInt(v, &p->maxThreadPoolBatchSize); }},
    {"db.tesk.table.threshold.sec",
     [](Params *p, const char *v) { ReadInt(v, &p->dbTableThresholdSec); }},
    {"db.tesk.scan.disable.background.fetch",
     [](Params *p, const char *v) {
       if (v != nullptr && strcasecmp(v, "true") == 0) p->disableScanBackgroundFetch = true;
     }},
    {"db.tesk.scan.prefetch.bytes",
     [](Params *p, const char *v) {
       int64_t n = 0;
       if (ReadInt64(v, &n)) p->scanPrefetchBytes = n;
     }},
    {"fs.tesk.trace",
     [](Params *p, const char *v) {
       if (v) p->allTrace = std::string(v);
     }},
};

// The table length is deduced from the argument, so tables of different sizes share this one
// lookup.
template <size_t N>
bool Apply(const KeyRule (&rules)[N], Params *params, const char *name, const char *value) {
  if (params == nullptr || name == nullptr) return false;
  for (const KeyRule &rule : rules) {
    if (strcasecmp(rule.key, name) != 0) continue;
    // True is returned for a known key even when its value is blank or refused; the result tells
    // that the name was recognised, not that a field changed.
    if (Has(value) || ActsWithoutValue(rule.key)) rule.apply(params, value);
    return true;
  }
  return false;
}

}  // namespace

bool ApplyClientProperty(FennClientInitParams *params, const char *name, const char *value) {
  return Apply(kPropertyRules, params, name, value);
}

bool ApplyDbClientConfProperty(FennClientInitParams *params, const char *name,
                               const char *value) {
  return Apply(kDbClientRules, params, name, value);
}

void FinishClientInitParams(FennClientInitParams *params) {
  if (const char *level = std::getenv("TESK_CLIENT_DEBUG_LEVEL"))
    params->allTrace = std::string(level);
  // A count that is already settled overrides the record. If the first record ended with 8
  // writers, a later one asking for 20 is set back to 8, so records finished later agree with the
  // process.
  int process_count = g_writer_threads.load();
  if (process_count > 0) {
    params->numWriters = process_count;
  } else if (params->numWriters > 0) {
    g_writer_threads.store(params->numWriters);
  } else {
    // With neither numWriters nor numThreads set, a record with default aggregateWrites gets 8
    // writers; with aggregation off it gets 64. The choice is stored for later records too.
    int count = params->numThreads != 0 ? params->numThreads
                                        : (params->aggregateWrites ? 8 : 64);
    g_writer_threads.store(count);
    params->numWriters = count;
  }
}

int ProcessWriterThreadCount() { return g_writer_threads.load(); }

void FennClientInitParams::SetDefaultWriterThreads(int n) {
  TESK_CHECK_TEXT(n >= 0, "false");
  // Zero keeps the earlier numThreads, so a caller can pass it to mean no preference.
  if (n != 0) numThreads = n;
}

int SetWriterThreadsFromApi(FennClientInitParams *params, int n) {
  if (n <= 0) {
    errno = EINVAL;
    return -1;
  }
  if (params != nullptr) params->numWriters = n;
  // exchange stores the new count and fetches the old one in a single step, so a change by another
  // thread cannot slip between the two. A null `params` still changes the process-wide count.
  return g_writer_threads.exchange(n);
}

int EffectiveReadAheadThreads(const FennClientInitParams &params) {
  // Negative counts are treated like zero.
  if (params.numRaThreads <= 0) return 16;
  return params.numRaThreads > 64 ? 64 : params.numRaThreads;
}

int EffectiveMemPoolPages(const FennClientInitParams &params) {
  // Zero passes through unchanged, while a small size such as 100 is raised to 2560.
  if (params.memPoolSize != 0 && params.memPoolSize < 2560) return 2560;
  return params.memPoolSize;
}

int PerTryRpcTimeoutSec(int overall, int current) {
  if (overall <= 29) return current;
  // For example, 62 gives 20, while 1000 gives 332, which is out of range, so `current` is kept.
  // The smallest overall value that gets here, 30, already gives 9.
  int per_try = (overall - 2) / 3;
  return per_try >= 5 && per_try <= 300 ? per_try : current;
}

int BindingInactiveSeconds(int threshold) {
  if (threshold <= 0) return 0;
  // Multiplying before dividing keeps precision: 500 gives 375. A threshold of 2 gives 1 and is
  // raised to 300, but 1 gives 0 and stays 0.
  int seconds = 3 * threshold / 4;
  return seconds >= 1 && seconds <= 299 ? 300 : seconds;
}

FennClientInitParams *ProcessClientInitParams() { return g_process_params; }
bool DirectTieredReadEnabled() { return g_direct_tiered_read.load(); }
uint16_t ProcessAsyncRwSlabMaxBufs() { return g_async_rw_slab_max_bufs.load(); }

void InitClientOptionDefaults() {
  // A repeated call keeps the existing record with its changes, and only copies its tiered-read
  // setting to the atomic switch again.
  if (g_process_params == nullptr) g_process_params = new FennClientInitParams();
  g_direct_tiered_read.store(g_process_params->directTieredDataRead);
}

}  // namespace tesk
