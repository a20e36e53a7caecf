// The client option record: defaults, property keys with their bounds, the
// dbclient.conf keys and the fill order of the writer-thread count.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "config/client_init_params.h"
#include "support/own_process.h"

namespace tesk {
namespace {

struct KeyCase {
  const char *key;
  const char *value;  // null: the key without a value
  std::function<int64_t(const FennClientInitParams &)> field;
  int64_t expected;
};

int64_t B(bool b) { return b ? 1 : 0; }

TEST(ClientOptions, DefaultsOfEveryNewRecord) {
  FennClientInitParams p;
  EXPECT_EQ(p.numThreadPoolThreads, 10);
  EXPECT_EQ(p.maxThreadPoolQueueSize, 10000);
  EXPECT_EQ(p.maxThreadPoolBatchSize, 128);
  EXPECT_EQ(p.highPriThreadPoolThreads, 2);
  EXPECT_EQ(p.uidCacheTimeoutSeconds, 1800);
  EXPECT_EQ(p.ticketRefreshInterval, 30);
  EXPECT_TRUE(p.disableRdmaTransport);
  EXPECT_TRUE(p.aggregateWrites);
  EXPECT_EQ(p.spoofedUser, "root");
  EXPECT_EQ(p.spoofedGroup, "root");
  EXPECT_FALSE(p.allTrace.has_value());
  EXPECT_EQ(p.asyncRwSlabMaxBufs, 1024);
  EXPECT_TRUE(p.directTieredDataRead);
  EXPECT_EQ(p.dbTabletMapTTLMillis, 3600000);
  EXPECT_EQ(EffectiveReadAheadThreads(p), 16);
}

TEST(ClientOptions, PropertyKeysAndBounds) {
  using P = FennClientInitParams;
  const std::vector<KeyCase> cases = {
      {"fs.tesk.rpc.timeout", "20", [](const P &p) { return p.rpcTimeoutSec; }, 0},
      {"fs.tesk.rpc.timeout", "45", [](const P &p) { return p.rpcTimeoutSec; }, 45},
      {"streams.rpc.timeout.ms", "45000", [](const P &p) { return p.rpcTimeoutSec; }, 45},
      {"streams.rpc.timeout.ms", "20000", [](const P &p) { return p.rpcTimeoutSec; }, 0},
      {"FS.TESK.AGGREGATE.WRITES", "False", [](const P &p) { return B(p.aggregateWrites); }, 0},
      {"fs.tesk.aggregate.writes", "maybe", [](const P &p) { return B(p.aggregateWrites); }, 1},
      {"fs.tesk.pool.batch.size", "5000", [](const P &p) { return p.maxThreadPoolBatchSize; },
       1024},
      {"fs.tesk.pool.batch.size", "64", [](const P &p) { return p.maxThreadPoolBatchSize; }, 64},
      {"fs.tesk.high.memory.threshold.percent.to.die", "70",
       [](const P &p) { return p.highMemoryThresholdPercentageToDie; }, 0},
      {"fs.tesk.high.memory.threshold.percent.to.die", "69",
       [](const P &p) { return p.highMemoryThresholdPercentageToDie; }, 69},
      {"fs.tesk.high.memory.threshold.percent.to.die", nullptr,
       [](const P &p) { return p.highMemoryThresholdPercentageToDie; }, 20},
      {"fs.tesk.shmpool.size", "100", [](const P &p) { return EffectiveMemPoolPages(p); }, 2560},
      {"fs.tesk.shmpool.size", "0", [](const P &p) { return p.memPoolSize; }, 2560},
      {"fs.tesk.shmpool.size", "4096", [](const P &p) { return EffectiveMemPoolPages(p); }, 4096},
      {"fs.tesk.rathreads", "100", [](const P &p) { return EffectiveReadAheadThreads(p); }, 64},
      {"fs.tesk.rathreads", "0", [](const P &p) { return EffectiveReadAheadThreads(p); }, 16},
      {"fs.tesk.write.idleflush.timeout", "0",
       [](const P &p) { return B(p.idleFlusherEnabled) * 100 + p.idleFlusherTimeout; }, 3},
      {"fs.tesk.write.idleflush.timeout", "-5",
       [](const P &p) { return B(p.idleFlusherEnabled) * 100 + p.idleFlusherTimeout; }, 103},
      {"fs.tesk.write.idleflush.timeout", "9",
       [](const P &p) { return B(p.idleFlusherEnabled) * 100 + p.idleFlusherTimeout; }, 109},
      {"fs.tesk.binding.inactive.threshold", "200",
       [](const P &p) { return BindingInactiveSeconds(p.bindingInactiveThreshold); }, 300},
      {"fs.tesk.binding.inactive.threshold", "800",
       [](const P &p) { return BindingInactiveSeconds(p.bindingInactiveThreshold); }, 600},
      {"fs.tesk.fuseshard.chunksize", "268435457", [](const P &p) { return p.fuseShardChunkSize; },
       2097152},
      {"fs.tesk.fuseshard.chunksize", "268435456", [](const P &p) { return p.fuseShardChunkSize; },
       268435456},
      {"fs.tesk.java.ra.threads.per.stream", "12",
       [](const P &p) { return p.javaRaThreadsPerStream; }, 8},
      {"fs.tesk.uid.cache.timeout.seconds", "0",
       [](const P &p) { return p.uidCacheTimeoutSeconds; }, 0},
      {"fs.tesk.uid.cache.timeout.seconds", "-1",
       [](const P &p) { return p.uidCacheTimeoutSeconds; }, 1800},
      {"fs.tesk.rpc.server.select.func", "3", [](const P &p) { return p.rpcServerSelectFuncType; },
       0},
      {"fs.tesk.rpc.server.select.func", "2", [](const P &p) { return p.rpcServerSelectFuncType; },
       2},
      {"fs.tesk.async.rw.slab.max.bufs", "70000", [](const P &p) { return p.asyncRwSlabMaxBufs; },
       65535},
      {"fs.tesk.async.rw.slab.max.bufs", "0", [](const P &p) { return p.asyncRwSlabMaxBufs; },
       1024},
      {"fs.tesk.write.flush.inline", nullptr, [](const P &p) { return B(p.flushInline); }, 0},
      {"fs.tesk.disable.dirent.cache", "TRUE", [](const P &p) { return B(p.disableDirentCache); },
       1},
      {"fs.tesk.disable.rdma.transport", "false",
       [](const P &p) { return B(p.disableRdmaTransport); }, 0},
      {"hadoop.spoofed.user.uid", "1001", [](const P &p) { return p.spoofedUid; }, 1001},
      {"fs.tesk.threads", "99999999999", [](const P &p) { return p.numWriters; }, 0},
      {"fs.tesk.connect.timeout", "1500", [](const P &p) { return p.connectTimeout; }, 1500},
      {"db.tesk.scan.prefetch.bytes", "-4", [](const P &p) { return p.scanPrefetchBytes; }, 0},
      {"fs.tesk.ticket.refresh.interval", "", [](const P &p) { return p.ticketRefreshInterval; },
       30},
      {"no.such.key", "1", [](const P &p) { return p.numWriters; }, 0},
  };
  for (const KeyCase &c : cases) {
    FennClientInitParams p;
    ::testing::internal::CaptureStderr();
    ApplyClientProperty(&p, c.key, c.value);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.field(p), c.expected) << c.key << "=" << (c.value ? c.value : "(none)");
  }
}

TEST(ClientOptions, LinesOnStandardErrorAndLastValueWins) {
  FennClientInitParams p;
  ::testing::internal::CaptureStderr();
  ApplyClientProperty(&p, "fs.tesk.pool.batch.size", "5000");
  ApplyClientProperty(&p, "fs.tesk.zarn.direct.tiered.data.read", "false");
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed,
            "Capping the thread pool batch size to 1024\n"
            "Client direct tiered data read is disabled\n");
  EXPECT_FALSE(DirectTieredReadEnabled());
  // Only "false" turns it: "true" leaves it off, and says so.
  ::testing::internal::CaptureStderr();
  ApplyClientProperty(&p, "fs.tesk.zarn.direct.tiered.data.read", "true");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Client direct tiered data read is disabled\n");
  EXPECT_FALSE(DirectTieredReadEnabled());
  FennClientInitParams fresh;
  ::testing::internal::CaptureStderr();
  ApplyClientProperty(&fresh, "fs.tesk.zarn.direct.tiered.data.read", "yes");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Client direct tiered data read is enabled\n");
  EXPECT_TRUE(DirectTieredReadEnabled());

  ApplyClientProperty(&p, "fs.tesk.write.flush.inline", "true");
  ApplyClientProperty(&p, "fs.tesk.write.flush.inline", "no");
  EXPECT_FALSE(p.flushInline);

  p.rpcTimeoutExplicit = true;
  p.rpcTimeoutSec = 60;
  ApplyClientProperty(&p, "fs.tesk.rpc.timeout", "45");
  EXPECT_EQ(p.rpcTimeoutSec, 60);
  p.hardMountExplicit = true;
  ApplyClientProperty(&p, "fs.tesk.hardmount", "false");
  EXPECT_TRUE(p.hardMount);
  EXPECT_EQ(PerTryRpcTimeoutSec(45, 300), 14);
  EXPECT_EQ(PerTryRpcTimeoutSec(20, 300), 300);
  EXPECT_EQ(PerTryRpcTimeoutSec(2000, 300), 300);
}

// A switch key turns its field one way only; the other word leaves it, so
// that a later entry or a second read cannot undo what the first set.
TEST(ClientOptions, SwitchKeysTurnOneWayOnly) {
  using P = FennClientInitParams;
  struct Switch {
    const char *key;
    bool turnsTo;
    std::function<bool &(P &)> field;
  } cases[] = {
      {"fs.tesk.aggregate.writes", false, [](P &p) -> bool & { return p.aggregateWrites; }},
      {"fs.tesk.readbuffering", false, [](P &p) -> bool & { return p.readBuffering; }},
      {"fs.tesk.hardmount", false, [](P &p) -> bool & { return p.hardMount; }},
      {"fs.tesk.bailout.on.library.mismatch", false,
       [](P &p) -> bool & { return p.bailoutOnLibraryMismatch; }},
      {"shuffle.grix.bindings", false, [](P &p) -> bool & { return p.shuffleGrixBindings; }},
      {"fs.tesk.disable.rdma.transport", false,
       [](P &p) -> bool & { return p.disableRdmaTransport; }},
      {"fs.tesk.io.remoteonly", true, [](P &p) -> bool & { return p.disableLocalIO; }},
      {"fs.tesk.flush.unaligned", true, [](P &p) -> bool & { return p.flushUnaligned; }},
      {"fs.tesk.server.resolve.user", true, [](P &p) -> bool & { return p.resolveUserAtServer; }},
      {"fs.tesk.bind.retries", true, [](P &p) -> bool & { return p.bindRetries; }},
      {"streams.async.subscription.callback.enabled", true,
       [](P &p) -> bool & { return p.asyncSubscriptionCallbackEnabled; }},
      {"db.tesk.scan.disable.background.fetch", true,
       [](P &p) -> bool & { return p.disableScanBackgroundFetch; }},
  };
  for (const Switch &c : cases) {
    SCOPED_TRACE(c.key);
    const char *word = c.turnsTo ? "TRUE" : "False";
    const char *other = c.turnsTo ? "false" : "true";
    P p;
    EXPECT_EQ(c.field(p), !c.turnsTo) << "the default";
    ApplyClientProperty(&p, c.key, other);
    EXPECT_EQ(c.field(p), !c.turnsTo);
    ApplyClientProperty(&p, c.key, word);
    EXPECT_EQ(c.field(p), c.turnsTo);
    ApplyClientProperty(&p, c.key, other);
    EXPECT_EQ(c.field(p), c.turnsTo) << "the other word does not turn it back";
  }
}

// The slab bound the asynchronous layer reads follows the record's field
// after every entry of the key, also one that changes nothing.
TEST(ClientOptions, TheAsyncSlabBoundFollowsTheField) {
  FennClientInitParams p;
  p.asyncRwSlabMaxBufs = 77;
  ApplyClientProperty(&p, "fs.tesk.async.rw.slab.max.bufs", "0");
  EXPECT_EQ(p.asyncRwSlabMaxBufs, 77);
  EXPECT_EQ(ProcessAsyncRwSlabMaxBufs(), 77);
  ApplyClientProperty(&p, "fs.tesk.async.rw.slab.max.bufs", "300");
  EXPECT_EQ(ProcessAsyncRwSlabMaxBufs(), 300);
  FennClientInitParams defaults;
  ApplyClientProperty(&defaults, "fs.tesk.async.rw.slab.max.bufs", "none");
  EXPECT_EQ(ProcessAsyncRwSlabMaxBufs(), 1024);
}

TEST(ClientOptions, DbClientConfHasNoCaps) {
  FennClientInitParams p;
  EXPECT_TRUE(ApplyDbClientConfProperty(&p, "fs.tesk.pool.batch.size", "5000"));
  EXPECT_EQ(p.maxThreadPoolBatchSize, 5000);
  EXPECT_TRUE(ApplyDbClientConfProperty(&p, "db.tesk.scan.prefetch.bytes", "-4"));
  EXPECT_EQ(p.scanPrefetchBytes, -4);
  EXPECT_FALSE(ApplyDbClientConfProperty(&p, "fs.tesk.rathreads", "5"));
  EXPECT_EQ(p.numRaThreads, 0);
}

// The process-wide writer count is set once per process: each case runs in
// a process of its own.
TEST(WriterThreads, AggregationPicksTheFallback) {
  testing::InOwnProcess([] {
    FennClientInitParams p;
    ApplyClientProperty(&p, "fs.tesk.aggregate.writes", "false");
    FinishClientInitParams(&p);
    EXPECT_EQ(p.numWriters, 64);
    EXPECT_EQ(ProcessWriterThreadCount(), 64);
  });
}

TEST(WriterThreads, ApiCountWinsOverThePropertyFile) {
  testing::InOwnProcess([] {
    FennClientInitParams p;
    EXPECT_EQ(SetWriterThreadsFromApi(&p, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(SetWriterThreadsFromApi(&p, 12), 0);
    ApplyClientProperty(&p, "fs.tesk.threads", "4");
    FinishClientInitParams(&p);
    EXPECT_EQ(p.numWriters, 12);
    EXPECT_EQ(SetWriterThreadsFromApi(&p, 3), 12);
  });
}

TEST(WriterThreads, DebugLevelVariableReplacesTheTraceSetting) {
  testing::InOwnProcess([] {
    FennClientInitParams p;
    ApplyClientProperty(&p, "fs.tesk.trace", "ERROR");
    setenv("TESK_CLIENT_DEBUG_LEVEL", "DEBUG", 1);
    FinishClientInitParams(&p);
    unsetenv("TESK_CLIENT_DEBUG_LEVEL");
    EXPECT_EQ(p.allTrace.value_or(""), "DEBUG");
    EXPECT_EQ(p.numWriters, 8);
  });
}

TEST(LoadTimeDefaults, ProcessRecordAndSwitch) {
  InitClientOptionDefaults();
  ASSERT_NE(ProcessClientInitParams(), nullptr);
  EXPECT_EQ(ProcessClientInitParams()->numThreadPoolThreads, 10);
  EXPECT_TRUE(DirectTieredReadEnabled());
  FennClientInitParams *first = ProcessClientInitParams();
  InitClientOptionDefaults();
  EXPECT_EQ(ProcessClientInitParams(), first);
}

}  // namespace
}  // namespace tesk
