// Operations that meet a table whose open is slow: a second operation
// waits for the open already under way, at most 30 s of the library clock,
// then gives up with 138; the first one goes on when the open ends. The
// simulated server's late answer and the wait run on a manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hbase/client.h"
#include "hbase/connection.h"
#include "hbase_cluster.h"
#include "platform/clock.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace {

constexpr int32_t kTableProgram = 35;
constexpr uint16_t kFamilyScan = 33;  // the schema read of an open
constexpr int64_t kSecond = 1'000'000'000;

void OnGet(int32_t err, hb_client_t, hb_get_t, hb_result_t result, void *latch) {
  if (result != nullptr) hb_result_destroy(result);
  static_cast<CallbackLatch *>(latch)->Hit(err);
}

// References on the connection's cache entry of `path` (0 without one).
uint64_t References(hb_client_t client, const std::string &path) {
  TeskDBConnectionHandle *connection = AsClient(client)->connection;
  std::lock_guard<std::mutex> lock(connection->mutex);
  TableInodeEntry *entry = connection->cache.Lookup(path);
  return entry == nullptr ? 0 : entry->refCount.load();
}

TEST_F(HbaseTableTest, ALateCallerOfASlowTableOpenGivesUpWith138) {
  ManualClock clock;
  ScopedClockOverride use(clock);
  testcluster::Switchboard &board = HbaseSimCluster()->switchboard();
  const size_t scans = board.Count(kTableProgram, kFamilyScan);
  board.Script(kTableProgram, kFamilyScan, {testcluster::Outcome::Delay(60000)});
  hb_get_t first = nullptr, late = nullptr;
  for (hb_get_t *get : {&first, &late}) {
    ASSERT_EQ(hb_get_create(U("r"), 1, get), 0);
    ASSERT_EQ(hb_get_set_table(*get, table_.data(), table_.size()), 0);
  }
  CallbackLatch firstDone, lateDone;
  // The first get opens the table (on its sending thread) and waits for the
  // late answer of the schema read.
  std::thread opener([&] { ASSERT_EQ(hb_get_send(client_, first, OnGet, &firstDone), 0); });
  ASSERT_TRUE(board.WaitForRequests(kTableProgram, kFamilyScan, scans + 1,
                                    std::chrono::minutes(2)));
  std::thread waiter([&] { ASSERT_EQ(hb_get_send(client_, late, OnGet, &lateDone), 0); });
  // Once the second holds its reference it is waiting against its deadline.
  while (References(client_, table_) < 2) std::this_thread::yield();
  EXPECT_EQ(lateDone.count(), 0);
  clock.Advance(31 * kSecond);
  lateDone.WaitFor(1);
  EXPECT_EQ(lateDone.errors(), std::vector<int32_t>{138});
  waiter.join();
  EXPECT_EQ(firstDone.count(), 0);
  // The answer comes; the first get goes on with the opened table.
  ASSERT_TRUE(AdvanceUntil(clock, 30 * kSecond, firstDone, 1, 8));
  opener.join();
  EXPECT_EQ(firstDone.errors(), std::vector<int32_t>{0});
  // No get holds the table any more.
  EXPECT_EQ(References(client_, table_), 0u);
  hb_get_destroy(first);
  hb_get_destroy(late);
  TeskDBConnectionHandle *connection = AsClient(client_)->connection;
  EXPECT_EQ(DestroyClient(client_), 0);
  client_ = nullptr;
  std::lock_guard<std::mutex> lock(connection->mutex);
  TableInodeEntry *entry = connection->cache.Lookup(table_);
  EXPECT_EQ(entry == nullptr ? 0 : entry->refCount.load(), 0u);
}

}  // namespace
}  // namespace tesk
