// The table C API from many threads: one client shared by all, a client
// per thread, destroys issued while operations are in flight (the destroy
// answers behind every one of them), and handles used from many threads
// after their connection went. Every callback is counted and must come
// exactly once. Run under ThreadSanitizer by scripts/tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hbase_cluster.h"

namespace tesk {
namespace {

// Eight threads of 100 rows give 800 distinct keys, the total the shared-client tests expect as
// kThreads * kRowsPerThread.
constexpr int kThreads = 8;
constexpr int kRowsPerThread = 100;

// The thread number keeps the threads' keys apart, and the offset of 1000 gives each row four
// digits, so Key(3, 7) is "t3-1007" and one thread's keys sort in row order.
std::string Key(int thread, int row) {
  return "t" + std::to_string(thread) + "-" + std::to_string(1000 + row);
}

// Runs `work` on kThreads threads at once (given each thread's number) and
// joins them.
template <typename Work>
void OnEveryThread(const Work &work) {
  std::vector<std::thread> threads;
  // Each std::thread runs its own copy of `work`. The lambdas capture the test's locals by
  // reference, which holds because all threads are joined before this function returns.
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread &thread : threads) thread.join();
}

// Callbacks of one kind, counted; a second call of any one callback is a
// fault it records.
struct Calls {
  std::atomic<int> done{0};
  std::atomic<int> failed{0};
  CallbackLatch latch;
  void Hit(int32_t err) {
    // The latch is hit last, so both counters already include this callback by the time a waiter
    // can hear of it.
    if (err != 0) ++failed;
    ++done;
    latch.Hit(err);
  }
};

// One record per put, because a total alone could hide a callback that came twice while another
// stayed away. The atomic makes a record immovable, so the records are held through unique_ptr,
// which also keeps the address handed to the send stable.
struct PutRecord {
  Calls *calls = nullptr;
  std::atomic<int> seen{0};
};

void OnPut(int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void *extra) {
  auto *record = static_cast<PutRecord *>(extra);
  if (result != nullptr) hb_result_destroy(result);
  // The increment yields the new count: 1 on the first call, 2 on a repeat, which then fails here.
  EXPECT_EQ(++record->seen, 1);
  record->calls->Hit(err);
}

// For a get, `extra` is the Calls itself rather than a record per operation, so gets are counted
// only in total. The result, if there is one, is this callback's to destroy.
void OnGet(int32_t err, hb_client_t, hb_get_t, hb_result_t result, void *extra) {
  if (result != nullptr) hb_result_destroy(result);
  static_cast<Calls *>(extra)->Hit(err);
}

// Sends `count` puts of thread `thread` through `client` (bufferable or
// not), each keeping its own record; the handles go into `puts`.
void SendPuts(hb_client_t client, const std::string &table, int thread, int count,
              bool bufferable, Calls *calls, std::vector<hb_mutation_t> *puts,
              std::vector<std::unique_ptr<PutRecord>> *records, std::vector<std::string> *keys) {
  static const std::string family = "cf", qualifier = "q";
  // All keys are stored before the first pointer into them is taken. A push_back that grew the
  // vector would move the strings, and short ones such as "t0-1000" can keep their characters
  // inside the object, so pointers held by earlier puts would dangle.
  for (int row = 0; row < count; ++row) {
    keys->push_back(Key(thread, row));
  }
  for (int row = 0; row < count; ++row) {
    const std::string &key = (*keys)[row];
    hb_put_t put = nullptr;
    ASSERT_EQ(hb_put_create(Bytes(key), key.size(), &put), 0);
    // 2 and 1 are the lengths of "cf" and "q". The row key doubles as the cell's value, so each
    // row ends up with exactly one cell.
    ASSERT_EQ(hb_put_add_column(put, Bytes(family), 2, Bytes(qualifier), 1, Bytes(key),
                                key.size()),
              0);
    ASSERT_EQ(hb_mutation_set_table(put, table.data(), table.size()), 0);
    ASSERT_EQ(hb_mutation_set_bufferable(put, bufferable), 0);
    records->push_back(std::make_unique<PutRecord>());
    records->back()->calls = calls;
    // The handle is stored before the send, so ThreadWork destroys it even if the send assertion
    // leaves the function.
    puts->push_back(put);
    ASSERT_EQ(hb_mutation_send(client, put, OnPut, records->back().get()), 0);
  }
}

void SendGets(hb_client_t client, const std::string &table, const std::vector<std::string> &keys,
              Calls *calls, std::vector<hb_get_t> *gets) {
  // The gets don't wait for the puts of the same rows, so a row may or may not be found; OnGet
  // therefore counts errors only. `keys` has to be filled by SendPuts first and must outlive the
  // gets.
  for (const std::string &key : keys) {
    hb_get_t get = nullptr;
    ASSERT_EQ(hb_get_create(Bytes(key), key.size(), &get), 0);
    ASSERT_EQ(hb_get_set_table(get, table.data(), table.size()), 0);
    gets->push_back(get);
    ASSERT_EQ(hb_get_send(client, get, OnGet, calls), 0);
  }
}

// Everything a thread sent, given back once its callbacks are in.
struct ThreadWork {
  std::vector<hb_mutation_t> puts;
  std::vector<std::unique_ptr<PutRecord>> records;
  std::vector<std::string> keys;
  std::vector<hb_get_t> gets;
  // The handles go in the destructor's body, while the records and keys they were given are still
  // alive; members are destroyed only after it.
  ~ThreadWork() {
    for (hb_mutation_t put : puts) hb_mutation_destroy(put);
    for (hb_get_t get : gets) hb_get_destroy(get);
  }
};

class HbaseThreadsTest : public HbaseTableTest {
 protected:
  // Destroys `client` and waits: the put and get callbacks seen by then.
  static std::pair<int, int> DestroyClient(hb_client_t client, Calls *puts, Calls *gets) {
    struct Seen {
      Calls *puts, *gets;
      CallbackLatch destroyed;
      // -1 tells a destroy callback that never ran from one that saw no operations.
      int putsSeen = -1, getsSeen = -1;
    } seen{puts, gets, {}};
    EXPECT_EQ(hb_client_destroy(
                  client,
                  [](int32_t err, hb_client_t, void *data) {
                    auto *s = static_cast<Seen *>(data);
                    // The counts are taken inside the destroy callback. Read after the wait, they
                    // could include callbacks that arrived behind the destroy and hide a wrong
                    // order.
                    s->putsSeen = s->puts->done.load();
                    s->getsSeen = s->gets->done.load();
                    s->destroyed.Hit(err);
                  },
                  &seen),
              0);
    // `seen` lives on this stack frame, so the function must not return before the callback has
    // used it.
    seen.destroyed.WaitFor(1);
    // Comparing the whole list checks two things: the callback came once, and its error was 0.
    EXPECT_EQ(seen.destroyed.errors(), std::vector<int32_t>{0});
    return {seen.putsSeen, seen.getsSeen};
  }

  // The rows of the table, read back through a new client.
  int CountRows() {
    hb_client_t reader = nullptr;
    EXPECT_EQ(hb_client_create(connection_, &reader), 0);
    // `gets` and `none` stay at zero and serve only as arguments for DestroyClient, whose answer
    // is ignored here; the real count is kept in `found`.
    Calls gets, none;
    std::vector<hb_get_t> handles;
    std::vector<std::string> keys;
    for (int t = 0; t < kThreads; ++t) {
      for (int r = 0; r < kRowsPerThread; ++r) keys.push_back(Key(t, r));
    }
    struct Found {
      std::atomic<int> rows{0};
      Calls calls;
    } found;
    for (const std::string &key : keys) {
      hb_get_t get = nullptr;
      EXPECT_EQ(hb_get_create(Bytes(key), key.size(), &get), 0);
      EXPECT_EQ(hb_get_set_table(get, table_.data(), table_.size()), 0);
      handles.push_back(get);
      EXPECT_EQ(hb_get_send(
                    reader, get,
                    [](int32_t err, hb_client_t, hb_get_t, hb_result_t result, void *extra) {
                      auto *f = static_cast<Found *>(extra);
                      size_t cells = 0;
                      if (result != nullptr) {
                        hb_result_get_cell_count(result, &cells);
                        hb_result_destroy(result);
                      }
                      // A row counts only with its single cf:q cell. A missing row leaves `cells`
                      // at 0, whether the result is null or empty.
                      if (cells == 1) ++f->rows;
                      f->calls.Hit(err);
                    },
                    &found),
                0);
    }
    found.calls.latch.WaitFor(static_cast<int>(keys.size()));
    DestroyClient(reader, &none, &gets);
    // The get handles are released only after the reader's destroy has answered.
    for (hb_get_t get : handles) hb_get_destroy(get);
    return found.rows.load();
  }
};

TEST_F(HbaseThreadsTest, ManyThreadsShareOneClient) {
  Calls puts, gets;
  std::vector<ThreadWork> work(kThreads);
  OnEveryThread([&](int t) {
    // Half the threads write through the put buffers, half straight.
    SendPuts(client_, table_, t, kRowsPerThread, t % 2 == 0, &puts, &work[t].puts,
             &work[t].records, &work[t].keys);
    SendGets(client_, table_, work[t].keys, &gets, &work[t].gets);
  });
  // The four even threads' 400 puts are bufferable, so they are flushed before the test waits for
  // their callbacks.
  Flush();
  puts.latch.WaitFor(kThreads * kRowsPerThread);
  gets.latch.WaitFor(kThreads * kRowsPerThread);
  EXPECT_EQ(puts.done.load(), kThreads * kRowsPerThread);
  EXPECT_EQ(puts.failed.load(), 0);
  EXPECT_EQ(gets.failed.load(), 0);
  EXPECT_EQ(CountRows(), kThreads * kRowsPerThread);
}

TEST_F(HbaseThreadsTest, ClientsOfTheirOwnAreDestroyedBehindTheirOperations) {
  std::vector<ThreadWork> work(kThreads);
  // Calls holds atomics and cannot be moved, so these vectors get their full size at once and
  // never grow.
  std::vector<Calls> puts(kThreads), gets(kThreads);
  std::vector<std::pair<int, int>> seen(kThreads);
  OnEveryThread([&](int t) {
    // Every other thread has a connection of its own.
    hb_connection_t own = nullptr;
    if (t % 2 == 1) {
      ASSERT_EQ(hb_connection_create(nullptr, nullptr, &own), 0);
    }
    hb_client_t client = nullptr;
    ASSERT_EQ(hb_client_create(own != nullptr ? own : connection_, &client), 0);
    SendPuts(client, table_, t, kRowsPerThread, true, &puts[t], &work[t].puts,
             &work[t].records, &work[t].keys);
    SendGets(client, table_, work[t].keys, &gets[t], &work[t].gets);
    // The destroy flushes the buffered puts and answers behind them all.
    seen[t] = DestroyClient(client, &puts[t], &gets[t]);
    // The thread's own connection goes only after its client's destroy has answered.
    if (own != nullptr) {
      EXPECT_EQ(hb_connection_destroy(own), 0);
    }
  });
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(seen[t].first, kRowsPerThread);
    EXPECT_EQ(seen[t].second, kRowsPerThread);
    EXPECT_EQ(puts[t].failed.load(), 0);
  }
  // The rows are read through the shared connection, so those the odd threads wrote over their own
  // connections must have reached the table too.
  EXPECT_EQ(CountRows(), kThreads * kRowsPerThread);
}

TEST_F(HbaseThreadsTest, DestroyIssuedWhileOperationsAreInFlight) {
  Calls puts, gets;
  std::vector<ThreadWork> work(kThreads);
  OnEveryThread([&](int t) {
    SendPuts(client_, table_, t, kRowsPerThread, t % 2 == 0, &puts, &work[t].puts,
             &work[t].records, &work[t].keys);
    SendGets(client_, table_, work[t].keys, &gets, &work[t].gets);
  });
  // Sent, not waited for: the destroy answers behind every one of them
  // (the buffered puts are written first).
  const std::pair<int, int> seen = DestroyClient(client_, &puts, &gets);
  // The handle is dead once its destroy has answered; clearing it keeps it from being used again.
  client_ = nullptr;
  EXPECT_EQ(seen.first, kThreads * kRowsPerThread);
  EXPECT_EQ(seen.second, kThreads * kRowsPerThread);
  EXPECT_EQ(puts.failed.load(), 0);
  EXPECT_EQ(gets.failed.load(), 0);
}

TEST_F(HbaseThreadsTest, HandlesThatOutliveTheirConnectionAnswer22FromEveryThread) {
  hb_admin_t admin = nullptr;
  // The admin is made while the connection still exists, so that it can outlive it like client_
  // does.
  ASSERT_EQ(hb_admin_create(connection_, &admin), 0);
  ASSERT_EQ(hb_connection_destroy(connection_), 0);
  connection_ = nullptr;
  std::vector<ThreadWork> work(kThreads);
  std::vector<Calls> puts(kThreads), gets(kThreads);
  // -1 differs from the expected 22, so a thread that never stored its answer shows up.
  std::vector<int32_t> admins(kThreads, -1);
  OnEveryThread([&](int t) {
    SendPuts(client_, table_, t, 10, false, &puts[t], &work[t].puts, &work[t].records,
             &work[t].keys);
    SendGets(client_, table_, work[t].keys, &gets[t], &work[t].gets);
    admins[t] = hb_admin_table_exists(admin, nullptr, table_.c_str());
  });
  for (int t = 0; t < kThreads; ++t) {
    // The sends themselves return 0 and the 22 arrives through the callback, ten times per thread.
    // The list is read right after the join with no wait, so the refusals must have been delivered
    // by then. The admin call has no callback and returns 22 directly.
    EXPECT_EQ(puts[t].latch.errors(), std::vector<int32_t>(10, 22));
    EXPECT_EQ(gets[t].latch.errors(), std::vector<int32_t>(10, 22));
    EXPECT_EQ(admins[t], 22);
  }
  CallbackLatch destroyed;
  hb_admin_destroy(
      admin, [](int32_t err, hb_admin_t, void *l) { static_cast<CallbackLatch *>(l)->Hit(err); },
      &destroyed);
  destroyed.WaitFor(1);
}

TEST_F(HbaseThreadsTest, AnAdminDestroyedBehindReplicationRequestsWaitsForThem) {
  hb_admin_t admin = nullptr;
  ASSERT_EQ(hb_admin_create(connection_, &admin), 0);
  constexpr int kLists = 16;
  struct Seen {
    std::atomic<int> lists{0};
    CallbackLatch destroyed;
    int listsAtDestroy = -1;
  } seen;
  for (int i = 0; i < kLists; ++i) {
    ASSERT_EQ(hb_admin_repl_list_replica(
                  admin, table_.c_str(), false,
                  [](int32_t, hb_admin_t, const char *, hb_repl_list_t, bool, void *extra) {
                    // The callback counts whatever error it is given, because this test is about
                    // order and not about the replica lists.
                    ++static_cast<Seen *>(extra)->lists;
                  },
                  &seen),
              0);
  }
  ASSERT_EQ(hb_admin_destroy(
                admin,
                [](int32_t err, hb_admin_t, void *extra) {
                  auto *s = static_cast<Seen *>(extra);
                  // Taken inside the destroy callback, so it reads 16 only if every list request
                  // was answered before it.
                  s->listsAtDestroy = s->lists.load();
                  s->destroyed.Hit(err);
                },
                &seen),
            0);
  seen.destroyed.WaitFor(1);
  EXPECT_EQ(seen.listsAtDestroy, kLists);
}

}  // namespace
}  // namespace tesk
