// The client options and environment tunables as the start-up turns them
// into process-wide settings, and the RPC time-out rule.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>

#include "cidcache/cid_cache_settings.h"
#include "config/client_init_params.h"
#include "fs/client/client_settings.h"
#include "fs/client/host_stats_args.h"
#include "fs/client/library_startup.h"
#include "platform/client_thread_pools.h"
#include "table/admin/api_common_admin.h"
#include "platform/trace.h"
#include "rpc/runtime/rpc_timeout.h"
#include "support/trace_capture.h"

namespace tesk {
namespace testing_fs {
namespace {

// Gives every options test a clean process-wide state. The start-up writes its results into
// globals and reads several environment variables, so a value left by one test would otherwise
// decide the outcome of the next.
class LibraryOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetClientSettingsForTest(); }
  void TearDown() override {
    for (const char *name : {"TESK_CLIENT_SHMEM", "TESK_CLIENT_RASHARE",
                             "TESK_CLIENT_ADDITIONAL_SHMEM", "TESK_USE_ASYNC_DATA_PROCS",
                             "TESK_DAEMON"}) {
      unsetenv(name);
    }
    // The idle-close ticks and the location record are process-wide values reached through their
    // own accessors, so they are put back one by one. 43200 is also the expiry the first test
    // expects when the variable is unset.
    unsetenv("TESK_CIDCACHE_EXPIRE_SECS");
    ResetClientSettingsForTest();
    SetBindingIdleCloseTicks(0);
    CidCacheSettings &locations = GetCidCacheSettings();
    locations.softMount.store(false);
    locations.expirySeconds.store(43200);
    locations.shuffleGrixBindings.store(false);
    locations.rpcServerSelectFuncType.store(0);
  }
};

// The container location cache reads its settings from one record, the one
// the start-up writes.
TEST_F(LibraryOptionsTest, TheLocationSettingsReachTheContainerCache) {
  // The last row shows that an expiry of "0" is a real setting and is stored as 0. Only an unset
  // variable leaves 43200.
  struct Case {
    int selectFunction;
    bool shuffle;
    const char *expiry;  // TESK_CIDCACHE_EXPIRE_SECS; null: unset
    uint32_t seconds;
  } cases[] = {{0, true, nullptr, 43200}, {2, false, "77", 77}, {1, true, "0", 0}};
  for (const Case &c : cases) {
    // Start each pass from 43200, so that the 77 of an earlier row cannot be mistaken for this
    // row's result.
    GetCidCacheSettings().expirySeconds.store(43200);
    if (c.expiry) {
      setenv("TESK_CIDCACHE_EXPIRE_SECS", c.expiry, 1);
    } else {
      unsetenv("TESK_CIDCACHE_EXPIRE_SECS");
    }
    FennClientInitParams params;
    EXPECT_TRUE(params.shuffleGrixBindings) << "the record's default";
    params.rpcServerSelectFuncType = c.selectFunction;
    params.shuffleGrixBindings = c.shuffle;
    InitLibraryFromParams(params);
    const CidCacheSettings &locations = GetCidCacheSettings();
    EXPECT_EQ(locations.rpcServerSelectFuncType.load(), c.selectFunction);
    // The getter has to agree with the record, because code that asks for the select function may
    // use either one.
    EXPECT_EQ(GetRpcServerSelectFuncType(), c.selectFunction);
    EXPECT_EQ(locations.shuffleGrixBindings.load(), c.shuffle);
    EXPECT_EQ(locations.expirySeconds.load(), c.seconds);
  }
}

// Sizes are counted in pages of 8 KiB: 33554432 bytes make 4096 pages, and 16 MiB make 2048. The
// read-ahead share is a percentage of the shared-memory pages after the environment has replaced
// the option, so "4000" with "25" gives 1000, not 640. The additional large pages are added on top
// of the shared-memory count. A pool size of 100 ends up as 2560 pages, while 0 stays 0.
TEST_F(LibraryOptionsTest, PoolSizesFollowTheOptionsAndTheEnvironment) {
  struct Case {
    int memPoolSize;
    const char *shmem, *share, *additional;
    int shmemPages, readAheadPages, largePages;
  } cases[] = {
      {100, nullptr, nullptr, nullptr, 2560, 0, 0},
      {0, nullptr, nullptr, nullptr, 0, 0, 0},
      {2560, nullptr, "50", nullptr, 2560, 1280, 0},
      {2560, "100", nullptr, nullptr, 2560, 0, 0},     // below the minimum: ignored
      {2560, "4000", "25", nullptr, 4000, 1000, 0},
      {2560, nullptr, "101", nullptr, 2560, 0, 0},     // outside 0..100: no share
      {2560, nullptr, nullptr, "1048576", 2560 + 2048, 0, 2048},  // raised to 16 MiB
      {2560, nullptr, nullptr, "33554432", 2560 + 4096, 0, 4096},
  };
  for (const Case &c : cases) {
    ResetClientSettingsForTest();
    // A null value has to remove the variable, since the previous row may have set it and the
    // environment outlives the pass.
    auto set = [](const char *name, const char *value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("TESK_CLIENT_SHMEM", c.shmem);
    set("TESK_CLIENT_RASHARE", c.share);
    set("TESK_CLIENT_ADDITIONAL_SHMEM", c.additional);
    FennClientInitParams params;
    params.memPoolSize = c.memPoolSize;
    ASSERT_EQ(InitLibraryFromParams(params), 0);
    EXPECT_EQ(Settings().shmemPages, c.shmemPages) << c.memPoolSize;
    EXPECT_EQ(Settings().readAheadPages, c.readAheadPages) << c.memPoolSize;
    EXPECT_EQ(Settings().largePagePoolPages, c.largePages) << c.memPoolSize;
  }
}

// Each row drives three independent rules at once. Read-ahead threads: 0 picks 16, 65 is cut to
// 64, and -1 gives 0. The tablet limit is eight times the KB figure and counts only above 512: 65
// gives 520, while 64 gives exactly 512 and falls back to 4099. The idle threshold is read back in
// tenths of a second and is not a plain scaling: 100 and 400 both give 3000, and 800 gives 6000.
TEST_F(LibraryOptionsTest, ThresholdsAndCountsAreClampedAsTheRulesSay) {
  struct Case {
    int readAhead, bindingInactive, tabletKb;
    int raThreads, inactiveTenths, tabletLimit;
  } cases[] = {
      {0, 100, 64, 16, 3000, 4099},
      {65, 400, 65, 64, 3000, 520},
      {-1, 800, 0, 0, 6000, 4099},
      {3, 1, 0, 3, 0, 4099},
      {3, -800, 0, 3, 0, 4099},  // negative: the built-in threshold stays
  };
  for (const Case &c : cases) {
    ResetClientSettingsForTest();
    // The idle-close count is zeroed before each start-up, so the rows that expect 0 do not depend
    // on what an earlier row stored.
    SetBindingIdleCloseTicks(0);
    FennClientInitParams params;
    params.numRaThreads = c.readAhead;
    params.bindingInactiveThreshold = c.bindingInactive;
    params.tabletLruLimitKB = c.tabletKb;
    InitLibraryFromParams(params);
    EXPECT_EQ(Settings().readAheadThreads, c.raThreads) << c.readAhead;
    EXPECT_EQ(BindingIdleCloseTicks(), static_cast<uint32_t>(c.inactiveTenths))
        << c.bindingInactive;
    EXPECT_EQ(Settings().tabletCacheLimit, c.tabletLimit) << c.tabletKb;
  }
}

// The tablet limit's lines belong to the tablet cache's trace module.
TEST_F(LibraryOptionsTest, TheTabletLimitLinesGoToTheTabletCacheModule) {
  // The two values sit on either side of the limit: 65 * 8 = 520 is accepted and 64 * 8 = 512 is
  // refused. The texts must match the logged lines letter for letter, spelling included.
  const struct {
    int tabletKb;
    const char *text;
  } cases[] = {{65, "Configuring tablet lru limit to 520"},
               {64, "Ingnoring config for tablet lru limit as 512"}};
  for (const auto &c : cases) {
    ResetClientSettingsForTest();
    FennClientInitParams params;
    params.tabletLruLimitKB = c.tabletKb;
    const std::string text = testing_support::TraceOf(
        {TraceModule::Tabletcache}, [&] { InitLibraryFromParams(params); });
    const size_t at = text.find(c.text);
    ASSERT_NE(at, std::string::npos) << text;
    // Walk back from the message to the start of its own line, which is offset 0 when no newline
    // comes before it. Only the prefix between the two is searched, so a module name on another
    // line cannot satisfy the check.
    const size_t newline = text.rfind('\n', at);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    EXPECT_NE(text.substr(start, at - start).find("DEBUG Tabletcache "), std::string::npos)
        << text.substr(start, at - start);
  }
}

// The option is in MiB and the setting in bytes. For the last row 4097 * 1048576 = 4296015872, and
// taking away 2^32 leaves 1048576.
TEST_F(LibraryOptionsTest, TheBulkLoaderQueueSizeIsAnUnsigned32BitByteCount) {
  struct Case {
    int megabytes;
    uint32_t bytes;
  } cases[] = {
      {0, 134217728u},       // unset: 128 MiB
      {-5, 134217728u},      // not above 0: unset
      {256, 268435456u},
      {2048, 2147483648u},   // past INT32_MAX, still exact
      {4097, 1048576u},      // beyond 32 bits: the low 32 bits, as the loader reads it
  };
  for (const Case &c : cases) {
    ResetClientSettingsForTest();
    FennClientInitParams params;
    params.blQueueSizeMB = c.megabytes;
    InitLibraryFromParams(params);
    EXPECT_EQ(Settings().bulkLoaderQueueBytes, c.bytes) << c.megabytes;
  }
}

// Both variables get the same word in each row, so a row also shows that a word meant for one does
// not switch on the other. The match is exact: "11", "Wardle" and "wardle " with its trailing
// space all count as off.
TEST_F(LibraryOptionsTest, SwitchesComeFromTheRecordNotFromLooseEnvironmentWords) {
  struct Case {
    const char *value;  // of TESK_USE_ASYNC_DATA_PROCS and TESK_DAEMON
    bool async;
    bool daemon;
  } cases[] = {{"1", true, false},      {"11", false, false},      {"true", false, false},
               {"0", false, false},     {nullptr, false, false},   {"wardle", false, true},
               {"Wardle", false, false}, {"wardle ", false, false}};
  for (const Case &c : cases) {
    ResetClientSettingsForTest();
    for (const char *name : {"TESK_USE_ASYNC_DATA_PROCS", "TESK_DAEMON"}) {
      if (c.value) {
        setenv(name, c.value, 1);
      } else {
        unsetenv(name);
      }
    }
    FennClientInitParams params;
    params.hardMount = false;
    params.flushInline = true;
    params.ticketRefreshInterval = 7;
    InitLibraryFromParams(params);
    EXPECT_EQ(Settings().asyncDataPath, c.async) << (c.value ? c.value : "unset");
    EXPECT_EQ(Settings().daemon.load(), c.daemon) << (c.value ? c.value : "unset");
    // The record speaks of a hard mount and the location settings of a soft one, so hardMount =
    // false has to arrive inverted.
    EXPECT_TRUE(GetCidCacheSettings().softMount.load());
    EXPECT_EQ(Settings().monitorIntervalSec.load(), 7);
    params.flushInline = false;  // never cleared once on
    InitLibraryFromParams(params);
    EXPECT_TRUE(Settings().flushInline);
  }
}

// The per-try time-out is roughly a third of the whole: 30 gives 9, 100 gives 32 and 904 gives
// 300. A refused value leaves the per-try time-out as it was. The two refusals differ: too small
// sets errno to EINVAL, too large leaves errno alone.
TEST_F(LibraryOptionsTest, RpcTimeOutsAcceptThirtyTo904Seconds) {
  struct Case {
    int seconds;
    int result;
    int perTry;
    int error;
  } cases[] = {{30, 0, 9, 0},      {904, 0, 300, 0}, {905, -1, 9, 0},
               {29, -1, 9, EINVAL}, {0, -1, 9, EINVAL}, {100, 0, 32, 0}};
  SetRpcTimeoutSec(9);
  for (const Case &c : cases) {
    // The accepted 904 row leaves 300 behind, so the known 9 is put back before a row that must
    // change nothing.
    if (c.result != 0) SetRpcTimeoutSec(9);
    // Cleared by hand because a successful call need not reset errno, and the 905 row expects to
    // find it still 0.
    errno = 0;
    EXPECT_EQ(SetRpcTimeout(c.seconds), c.result) << c.seconds;
    EXPECT_EQ(errno, c.error) << c.seconds;
    EXPECT_EQ(RpcTimeoutSec(), c.perTry) << c.seconds;
  }
  // A connect time-out never exceeds the per-try time-out.
  SetRpcTimeoutSec(99);
  FennClientInitParams params;
  // In milliseconds, whereas the per-try limit is in seconds: 500000 is above 99 * 1000, so 99000
  // is what remains.
  params.connectTimeout = 500000;
  InitLibraryFromParams(params);
  EXPECT_EQ(ConnectTimeoutMs(), 99000);
}

// Accepted words are joined with single spaces, so a word that holds white space, is empty or
// starts with a dash is refused with 22. One bad word refuses the whole list, even after a good
// one.
TEST(HostStatsArgsTest, CommandArgumentsAreWholeWordsOnly) {
  struct Case {
    std::vector<std::string> items;
    int result;
    std::string args;
  } cases[] = {
      {{"vol1", "/a/b"}, 0, "vol1 /a/b"},
      {{"vol 1"}, 22, ""},
      {{"-force"}, 22, ""},
      {{"vol1", ""}, 22, ""},
      {{"a\tb"}, 22, ""},
      {{"a\nb"}, 22, ""},
      {{}, 0, ""},
  };
  for (const Case &c : cases) {
    // The preset text shows that an empty list really writes an empty string. After a refusal the
    // content is left unchecked, so callers should go by the result alone.
    std::string args = "unchanged";
    EXPECT_EQ(BuildCommandArgs(c.items, &args), c.result);
    if (c.result == 0) {
      EXPECT_EQ(args, c.args);
    }
  }
}

// The pool options reach the pools' own settings (what InitClientThreadPools
// starts and what the table layer bounds its pending lists by); a negative
// number counts as 0.
TEST_F(LibraryOptionsTest, PoolOptionsBecomeThePoolSettings) {
  // The pool settings are process-wide and TearDown does not restore them, so this copy is written
  // back at the end.
  const ClientThreadPoolSettings before = GetClientThreadPoolSettings();
  FennClientInitParams params;
  ASSERT_EQ(InitLibraryFromParams(params), 0);
  ClientThreadPoolSettings got = GetClientThreadPoolSettings();
  EXPECT_EQ(got.worker_threads, 10u);
  EXPECT_EQ(got.worker_max_queue, 10000u);
  EXPECT_EQ(got.batch_size, 128u);
  EXPECT_EQ(got.high_pri_threads, 2u);
  EXPECT_EQ(got.db_async_work_threads, 2u);
  EXPECT_EQ(GetMaxThreadPoolQueueSize(), 10000u);
  // The table layer's getter returns the same limit as a signed number, so both are checked
  // against one option.
  EXPECT_EQ(ApiCommonGetMaxThreadPoolQueueSize(), 10000);

  // The second start-up in the same process must replace the values of the first, not keep them.
  params.numThreadPoolThreads = 3;
  params.maxThreadPoolQueueSize = -1;
  params.maxThreadPoolBatchSize = 5000;  // the record's value, uncapped
  params.highPriThreadPoolThreads = 4;
  params.dbAsyncWorkThreads = 20;  // capped only when the threads start
  ASSERT_EQ(InitLibraryFromParams(params), 0);
  got = GetClientThreadPoolSettings();
  EXPECT_EQ(got.worker_threads, 3u);
  EXPECT_EQ(got.worker_max_queue, 0u);
  EXPECT_EQ(got.batch_size, 5000u);
  EXPECT_EQ(got.high_pri_threads, 4u);
  EXPECT_EQ(got.db_async_work_threads, 20u);
  SetClientThreadPoolSettings(before);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
