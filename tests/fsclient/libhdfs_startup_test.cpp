// The hdfs* side's part of the common start-up, in a fresh process: the
// RPC threads and process ids without the configuration, the options or
// the initialised flag, which its caller sets afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include "config/fc_cluster_conf.h"
#include "fs/client/library_startup.h"
#include "rpc/server/rpc_server.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {
namespace {

TEST(LibhdfsStartupDeathTest, StartsRpcThreadsButLeavesTheRestToItsCaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int failed = 0;
        if (InitRpcForLibhdfs(1, false, nullptr, nullptr, 0, false) != 0) failed |= 1;
        if (GetRpcThreadServer(0) == nullptr) failed |= 2;
        const uint64_t pid = static_cast<uint64_t>(getpid());
        const uint64_t address = ProcessClientId() >> 32;
        if ((ProcessClientId() & 0xffffffffULL) != pid) failed |= 4;
        // The scanner-id seed keeps the whole pid, shifted by 16 bits.
        if (ProcessRequestSeed() != ((address << 32) | (pid << 16))) failed |= 64;
        if (LibraryInitialised() || ProcessClusterConf() != nullptr) failed |= 8;
        MarkLibraryInitialised();
        // A later open finds the library started and starts nothing again.
        if (!LibraryInitialised() || JavaInit(nullptr, nullptr, 1) != 0) failed |= 16;
        if (ProcessClusterConf() != nullptr) failed |= 32;
        _exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tesk
