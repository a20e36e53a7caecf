// The simulated cluster of this test program (started once for all its
// tests) and a fixture with a fresh table "cf"/"cg" per test, reached
// through the public hb_* API.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tesk/hbase.h"
#include "testcluster/fs_namespace.h"

namespace tesk {

namespace testcluster {
class Cluster;
}

// The cluster this program's tests reach.
testcluster::Cluster *HbaseSimCluster();

// Counts callbacks and lets the test wait for a number of them (no time
// limit of its own: ctest's time-out catches a callback that never comes).
class CallbackLatch {
 public:
  void Hit(int32_t err) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    errors_.push_back(err);
    done_.notify_all();
  }
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return count_ >= count; });
  }
  // Whether `count` callbacks came within `limit` of real time.
  bool WaitFor(int count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return done_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::vector<int32_t> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  int count_ = 0;
  std::vector<int32_t> errors_;
};

// Asks `ask` (a flush or destroy of a client or admin) of `handle` and
// waits for its callback: the callback's error, or -1 when the call itself
// refused.
template <typename Handle>
int32_t AskAndWait(int32_t (*ask)(Handle, void (*)(int32_t, Handle, void *), void *),
                   Handle handle) {
  CallbackLatch answered;
  const int32_t asked = ask(
      handle,
      [](int32_t err, Handle, void *latch) { static_cast<CallbackLatch *>(latch)->Hit(err); },
      &answered);
  EXPECT_EQ(asked, 0);
  if (asked != 0) return -1;
  answered.WaitFor(1);
  return answered.errors()[0];
}

class HbaseTableTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Makes the table (families "cf" and "cg") at `table_`, replacing one
  // that is there: a client that cached the old one meets a stale table.
  void MakeTable();
  // The same at `path`; the server's name of the table in `*fid`.
  static void MakeTableAt(const std::string &path, testcluster::SimFid *fid);
  void TearDown() override;

  // Sends a put of `cells` (qualifier, value) into family "cf" of row
  // `key` and waits for its callback: the error.
  int32_t PutRow(const std::string &key,
                 const std::vector<std::pair<std::string, std::string>> &cells, bool bufferable);
  // Gets row `key` and waits: the error; `*result` the row or null.
  int32_t GetRow(const std::string &key, hb_result_t *result);
  // The same through `client` from `table`.
  static int32_t GetRowOf(hb_client_t client, const std::string &table, const std::string &key,
                          hb_result_t *result);
  // The value of cf:`qualifier` in `result`, or "<none>".
  static std::string Value(hb_result_t result, const std::string &family,
                           const std::string &qualifier);
  // The value of cf:q of row `key` of `table` read through a connection of
  // its own (no put buffer of the test's connection on the way), or
  // "<none>".
  static std::string ValueOnTheServer(const std::string &table, const std::string &key);
  // Flushes the client and waits for the callback.
  void Flush();
  // Destroys `client` and waits for the callback: its error.
  static int32_t DestroyClient(hb_client_t client);

  std::string table_;
  testcluster::SimFid tableFid_;  // the simulated server's name of the table
  hb_connection_t connection_ = nullptr;
  hb_client_t client_ = nullptr;
};

// Moves `clock` on in steps of `step` until `latch` has `count` callbacks
// (a late answer's timer may be set after the first step): false when
// `steps` steps did not bring them.
bool AdvanceUntil(ManualClock &clock, int64_t step, CallbackLatch &latch, int count,
                  int steps = 40);

// The bytes of `text`, which the API references until the operation's
// callback: never of a temporary, which would be gone by then.
const unsigned char *Bytes(const std::string &text);
const unsigned char *Bytes(std::string &&text) = delete;
// A literal's bytes (static: the API keeps the pointer, not a copy).
inline const unsigned char *U(const char *literal) {
  return reinterpret_cast<const unsigned char *>(literal);
}

}  // namespace tesk
