// The statistics block the host takes through the operation table: one
// block, zero-filled when made, which the RPC layer then counts into.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "async/host/async_ops_table.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {
namespace {

using StatsFn = void (*)(void **);

TEST(RpcStatsBlockTest, OneZeroFilledBlockThatTheRpcLayerCountsInto) {
  const auto get = reinterpret_cast<StatsFn>(AsyncOpsTable[kSlotRpcStatsBlock]);
  ASSERT_NE(get, nullptr);
  void *first = nullptr;
  get(&first);
  ASSERT_NE(first, nullptr);
  const std::vector<uint8_t> zeros(RpcStatsAreaBytes(), 0);
  EXPECT_EQ(memcmp(first, zeros.data(), zeros.size()), 0);
  void *second = nullptr;
  get(&second);
  EXPECT_EQ(second, first);
  // Counter 0 of (slot 1, procedure 5): row 1 * 443 + 5 behind 264 bytes.
  CountRpcStat(1, 5, 0, 3);
  const auto *counters = reinterpret_cast<const uint64_t *>(static_cast<uint8_t *>(first) + 264);
  EXPECT_EQ(counters[(1 * 443 + 5) * 3], 3u);
  uint64_t totals[3] = {};
  ASSERT_TRUE(ReadRpcStatTotals(totals));
  EXPECT_GE(totals[0], 3u);
}

}  // namespace
}  // namespace tesk
