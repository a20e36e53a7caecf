// Put buffers of a stream table: each covers one topic feed's part of a
// tablet, the buffers of a feed are flushed in the order they were made
// (also across users and tablet splits, from many threads at once), a
// buffer held back past its deadline by a stuck older buffer is let go
// with an error instead of breaking the order, and the feed's controller
// goes with its last buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/client_settings.h"
#include "fs/client/thread_user.h"
#include "platform/clock.h"
#include "table/prepared_rows.h"
#include "table/put/put_controller.h"
#include "table/put/table_puts.h"
#include "table/put/heard_row.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

std::string FeedKey(const std::string &feed, int user, int seq) {
  char text[64];
  std::snprintf(text, sizeof text, "%s:%03d:%06d", feed.c_str(), user, seq);
  return text;
}

// Runs the calling thread as user `uid` for its lifetime.
class AsUser {
 public:
  explicit AsUser(uint32_t uid) {
    const uint32_t gid = uid;
    SetThreadLocalUserInfo(uid, &gid, 1, -1, nullptr, 0, 0);
  }
  ~AsUser() { RestoreThreadLocalUserInfo(nullptr); }
};

class StreamFeedTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    savedSize_ = Settings().putBufferSize;
    cluster_->tables().WithTable(tableFid_, [](testcluster::SimTable &t) { t.stream = true; });
    ASSERT_EQ(table_->info().UpdateSchema(client_), 0);
    ASSERT_TRUE(table_->info().Flags().isStream);
    puts_ = table_->puts();
    // The connection exists before any clock a test installs.
    ASSERT_EQ(Put("warm:0"), 0);
    ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  }
  void TearDown() override {
    table_.reset();
    Settings().putBufferSize = savedSize_;
    TableTest::TearDown();
  }
  int Put(const std::string &key, Heard *heard = nullptr, const std::string &value = "v") {
    return puts_->PutRow(client_, rows_.Make(key, value, heard ? HearRow : nullptr, heard),
                         key.size() + value.size(), false, nullptr, nullptr, true);
  }
  std::vector<std::string> FeedLog(const std::string &feed) {
    std::vector<std::string> log;
    cluster_->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      auto it = t.feedLog.find(feed);
      if (it != t.feedLog.end()) log = it->second;
    });
    return log;
  }

  uint64_t savedSize_ = 0;
  TablePuts *puts_ = nullptr;
  PreparedRows rows_;
  Heard waiter_heard_;
};

TEST_F(StreamFeedTest, EachFeedHasARangeOfItsOwnWithinItsTablet) {
  const size_t before = puts_->rangeCount();
  ASSERT_EQ(Put("alpha:1"), 0);
  ASSERT_EQ(Put("alpha:2"), 0);
  ASSERT_EQ(Put("beta:1"), 0);
  EXPECT_EQ(puts_->rangeCount() - before, 2u);
  EXPECT_EQ(ControllerCount(), 2u);  // alpha and beta
  // A key of no feed (or one that starts with ':') takes the tablet's
  // range, which overlaps both feeds': they are sent first.
  ASSERT_EQ(Put("plainkey"), 0);
  ASSERT_EQ(Put(":odd"), 0);
  EXPECT_EQ(puts_->rangeCount(), 1u);
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_EQ(ControllerCount(), 0u);
  EXPECT_EQ(FeedLog("alpha"), (std::vector<std::string>{"alpha:1", "alpha:2"}));
  EXPECT_EQ(FeedLog("beta"), (std::vector<std::string>{"beta:1"}));
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 6u);  // with the warm-up row
}

// A row of a feed never joins the buffer of a key without a feed (whose
// range, the tablet's, holds it): that buffer has no place in the feed's
// order, so it is sent first and the row gets a buffer of its feed.
TEST_F(StreamFeedTest, AFeedsRowNeverJoinsTheBufferOfAKeyWithoutAFeed) {
  const size_t before = cluster_->switchboard().Count(35, 1);
  ASSERT_EQ(Put("Aplain"), 0);
  EXPECT_EQ(ControllerCount(), 0u);
  ASSERT_EQ(Put("f:1"), 0);
  ASSERT_TRUE(cluster_->switchboard().WaitForRequests(35, 1, before + 1, std::chrono::minutes(2)));
  EXPECT_EQ(ControllerCount(), 1u);
  ASSERT_EQ(Put("f:2"), 0);
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_EQ(cluster_->switchboard().Count(35, 1), before + 2);
  EXPECT_EQ(FeedLog("f"), (std::vector<std::string>{"f:1", "f:2"}));
  EXPECT_EQ(ControllerCount(), 0u);
}

TEST_F(StreamFeedTest, AnOlderUsersBufferOfAFeedGoesFirst) {
  {
    AsUser first(5001);
    ASSERT_EQ(Put(FeedKey("f", 1, 1)), 0);
  }
  {
    AsUser second(5000);  // a lower uid: the range lists it first
    ASSERT_EQ(Put(FeedKey("f", 0, 1)), 0);
  }
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_EQ(FeedLog("f"), (std::vector<std::string>{FeedKey("f", 1, 1), FeedKey("f", 0, 1)}));
}

TEST_F(StreamFeedTest, ABufferHeldBackPastItsDeadlineIsLetGoWithoutSending) {
  // The feed's oldest buffer sits in another handle of the table that
  // nobody flushes.
  TableHandle other(Plain(tableFid_), "/vol/tables/t1");
  ASSERT_EQ(other.info().UpdateSchema(client_), 0);
  Heard stuckRow;
  {
    AsUser owner(5001);
    ASSERT_EQ(other.puts()->PutRow(client_, rows_.Make("f:stuck", "v", HearRow, &stuckRow), 8,
                                   false, nullptr, nullptr, true),
              0);
  }
  ManualClock clock;
  ScopedClockOverride use(clock);
  std::atomic<bool> parked{false}, done{false};
  std::thread writer([&] {
    AsUser self(5002);
    FlushSet set;
    FlushWaiter waiter;
    EXPECT_EQ(puts_->PutRow(client_, rows_.Make("f:waiting", "v", HearRow, &waiter_heard_), 10,
                            false, &waiter, &set, true),
              0);
    parked = true;
    // Hands the buffer over; it must wait for the other handle's buffer.
    EXPECT_EQ(puts_->FlushSpecificPutBuffers(client_, &set, &waiter, true), ETIMEDOUT);
    done = true;
  });
  while (!parked) std::this_thread::yield();
  // Time moves until the waiter has given up (it looks in short steps).
  while (!done) {
    clock.Advance(TablePuts::kPermissionDeadlineNanos);
    std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(waiter_heard_.calls.load(), 1);
  EXPECT_EQ(waiter_heard_.error.load(), ETIMEDOUT);
  EXPECT_TRUE(FeedLog("f").empty());  // nothing overtook the stuck buffer
  ASSERT_EQ(other.puts()->FlushPutBuffers(client_), 0);
  EXPECT_EQ(stuckRow.calls.load(), 1);
  EXPECT_EQ(stuckRow.error.load(), 0);
  EXPECT_EQ(FeedLog("f"), (std::vector<std::string>{"f:stuck"}));
  EXPECT_EQ(ControllerCount(), 0u);
}

// Many writers, each its own user, each filling several feeds and plain
// keys while the tablets split: every row written once, by its own user,
// and each user's rows of a feed in the order they were put.
TEST_F(StreamFeedTest, ManyUsersAcrossSplitsAndFeedsKeepEveryRowAndItsOrder) {
  Settings().putBufferSize = 2048;  // many buffers per feed
  constexpr int kThreads = 8;
  constexpr int kRows = 300;
  const std::vector<std::string> feeds = {"a", "m", "t"};
  // Every fourth key belongs to no feed.
  auto KeyOf = [&](int t, int i) {
    return i % 4 == 3 ? "plain" + std::to_string(t * 100000 + i)
                      : FeedKey(feeds[i % feeds.size()], t, i);
  };
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      AsUser user(6000 + t);
      for (int i = 0; i < kRows; ++i) {
        if (Put(KeyOf(t, i), nullptr, std::string(40, 'x')) != 0) ++failures;
      }
    });
  }
  // Splits inside the feeds while the writers run.
  for (const char *at : {"m", "a:004", "t:002:000100"}) cluster_->tables().Split(tableFid_, at);
  for (std::thread &w : writers) w.join();
  ASSERT_EQ(puts_->FlushPutBuffers(client_), 0);
  EXPECT_EQ(failures.load(), 0);
  std::map<std::string, uint32_t> writers_of;
  cluster_->tables().WithTable(tableFid_,
                               [&](testcluster::SimTable &t) { writers_of = t.writerOf; });
  size_t rows = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kRows; ++i) {
      const std::string key = KeyOf(t, i);
      auto it = writers_of.find(key);
      ASSERT_NE(it, writers_of.end()) << key;
      EXPECT_EQ(it->second, 6000u + t) << key;
      ++rows;
    }
  }
  EXPECT_EQ(rows, static_cast<size_t>(kThreads * kRows));
  for (const std::string &feed : feeds) {
    std::map<int, int> lastOf;  // per user, the last sequence seen
    std::set<std::string> seen;
    for (const std::string &key : FeedLog(feed)) {
      EXPECT_TRUE(seen.insert(key).second) << "written twice: " << key;
      const int user = std::stoi(key.substr(feed.size() + 1, 3));
      const int seq = std::stoi(key.substr(feed.size() + 5));
      auto last = lastOf.find(user);
      if (last != lastOf.end()) {
        EXPECT_GT(seq, last->second) << key;
      }
      lastOf[user] = seq;
    }
  }
  EXPECT_EQ(ControllerCount(), 0u);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
