// The asynchronous scan against the simulated table server: whole tables
// scanned run by run while tablets split and move, busy servers retried
// without a waiting thread, failures and missing servers reported once,
// many scans in flight at once, and encrypted runs on a secure table.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/client_thread_pools.h"
#include "platform/clock.h"
#include "rpc/runtime/dispatch.h"
#include "table/rpc/scan_rpc_async.h"
#include "table/rpc/table_call.h"
#include "table/tablet_cache.h"
#include "table/table_fixture.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;

constexpr int kTable = 35;

// One asynchronous scan with its buffers, waited for by the test.
struct PendingScan {
  // The scan may have replaced the buffer, so whichever malloc block is left at the end is freed
  // here.
  ~PendingScan() { std::free(buffer); }

  // Request, response, buffer and record are all lent to the scan by address. The object must
  // therefore stay where it is until Completed has run, and Start may be called again only after
  // Wait has returned.
  int Start(FennClient *client, TableHandle *table, const PlainFid &tablet) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Cleared before the call, because the completion can arrive on another thread before
      // DBScanRPCAsync returns; clearing it later could wipe out that signal and leave Wait
      // hanging.
      done = false;
    }
    response.Clear();
    return DBScanRPCAsync(client, table, tablet, &request, &response, &bindings, &bindingCount,
                          &buffer, &capacity, &length, &PendingScan::Completed, this, &record);
  }
  static void Completed(void *arg, int result) {
    auto *self = static_cast<PendingScan *>(arg);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->result = result;
    self->completionCpu = DispatchGetCpu();
    self->completedNanos = CurrentClock().MonotonicNanos();
    // Start does not reset this count, so it adds up over all runs of the object and shows a
    // completion that came twice.
    ++self->completions;
    self->done = true;
    // Notifying under the lock keeps Wait from returning, and the test from destroying `cond`,
    // until the notify is over.
    self->cond.notify_all();
  }
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a completion that came before Wait was called, as well as spurious
    // wake-ups.
    cond.wait(lock, [this] { return done; });
    return result;
  }
  // The keys of the rows the last run received.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    uint64_t offset = 0;
    for (const fs::ScanRow &row : response.rows()) {
      keys.emplace_back(buffer + offset, row.keylen());
      offset += row.keylen();
      for (const auto &entry : row.familyindexes()) offset += entry.valuelen();
    }
    // Keys and values together must fill the reported length exactly; a difference means the row
    // list and the data do not belong together.
    EXPECT_EQ(offset, length);
    return keys;
  }

  fs::ScanRequest request;
  fs::ScanResponse response;
  AsyncScanRecord record;
  RpcBinding *const *bindings = nullptr;
  int bindingCount = 0;
  char *buffer = nullptr;
  uint64_t capacity = 0;
  uint64_t length = 0;
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  int result = -1;
  int completions = 0;
  int completionCpu = 0;  // the dispatcher slot of the last completion (0: none)
  int64_t completedNanos = 0;
};

class AsyncScanTest : public TableTest {
 protected:
  TabletEntry TabletOf(const std::string &key) {
    TabletEntry tablet;
    EXPECT_EQ(TabletCache::GetTablet(table_.get(), client_, key, &tablet, false), 0);
    return tablet;
  }

  // Scans the whole table run by run, as a scanner hops tablets: a stale
  // tablet is dropped from the cache and looked up again.
  int ScanAll(std::vector<std::string> *keys, uint64_t maxRows,
              const std::function<void()> &midway = {}) {
    // One object serves all runs, so its buffer is reused and its completions can be compared with
    // the number of calls at the end.
    PendingScan scan;
    std::string from;
    int calls = 0;
    for (;;) {
      const TabletEntry tablet = TabletOf(from);
      scan.request.Clear();
      scan.request.set_startrow(from);
      scan.request.set_maxrows(maxRows);
      client_->AddCredentials(scan.request.mutable_creds(), nullptr, nullptr, nullptr);
      // A 0 here says only that the scan was started; its real result comes from Wait.
      EXPECT_EQ(scan.Start(client_, table_.get(), tablet.fid), 0);
      const int error = scan.Wait();
      if (++calls == 2 && midway) midway();
      if (error == kTableStale || error == kTableKeyOutOfRange) {
        TabletCache::RemoveTablet(table_.get(), tablet);
        // `from` has not moved and no keys were taken, so the next run repeats this start on the
        // tablet found by a new lookup.
        continue;
      }
      if (error != 0) return error;
      for (std::string &key : scan.Keys()) keys->push_back(std::move(key));
      if (scan.response.has_nextrow()) {
        from = scan.response.nextrow();
      } else if (tablet.endKey.empty()) {
        break;
      } else {
        from = tablet.endKey;
      }
    }
    EXPECT_EQ(scan.completions, calls);
    return 0;
  }
};

TEST_F(AsyncScanTest, WholeTableSurvivesSplitsAndMovesMidway) {
  ASSERT_EQ(PutRows(0, 1000, 20), 0);
  // Two runs of up to 97 rows bring the scan to about row 194 before the change is made: 150 is
  // behind it, 750 and 900 are ahead. Tablets changed by one case stay changed for the next.
  struct Case {
    const char *name;
    std::function<void(testcluster::TableModel &, const testcluster::SimFid &)> change;
  } cases[] = {
      {"none", [](auto &, auto &) {}},
      {"split behind", [](auto &model, auto &fid) { model.Split(fid, RowKey(150)); }},
      {"split ahead", [](auto &model, auto &fid) { model.Split(fid, RowKey(750)); }},
      {"move", [](auto &model, auto &fid) { model.Move(fid, RowKey(100), kOtherCid); }},
      {"move ahead", [](auto &model, auto &fid) { model.Move(fid, RowKey(900), kOtherCid); }},
  };
  for (const Case &c : cases) {
    std::vector<std::string> keys;
    ASSERT_EQ(ScanAll(&keys, 97, [&] { c.change(cluster_->tables(), tableFid_); }), 0) << c.name;
    ASSERT_EQ(keys.size(), 1000u) << c.name;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(keys[i], RowKey(i)) << c.name;
  }
  EXPECT_GT(cluster_->switchboard().Count(kTable, 2), 0u);
}

TEST_F(AsyncScanTest, EachTryEndsInOneCompletion) {
  ASSERT_EQ(PutRows(1, 3, 10), 0);
  const TabletEntry tablet = TabletOf(RowKey(1));
  // A script that runs out is followed by a normal answer, so 19 twice takes three sends and
  // succeeds. A 116 gets only one more try, so two of them end the scan after two sends.
  struct Case {
    const char *name;
    std::vector<Outcome> script;
    int result;
    size_t sends;
  } cases[] = {
      {"answered", {}, 0, 1},
      // The reply policy answers 11 twice: tried again without a waiting thread.
      {"container not on the node twice, then answered",
       {Outcome::Status(19), Outcome::Status(19)}, 0, 3},
      {"refused", {Outcome::Status(7)}, 7, 1},
      {"tablet gone twice", {Outcome::Status(116), Outcome::Status(116)}, 116, 2},
      {"reply data shorter than listed", {}, 22, 1},
  };
  for (const Case &c : cases) {
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(kTable, 2, c.script);
    // Short data is no reply status and cannot be scripted, so the case that expects 22 gets it
    // from a quirk.
    if (c.result == 22) cluster_->tables().AddQuirk(testcluster::TableQuirk::kShortBulk);
    PendingScan scan;
    ASSERT_EQ(scan.Start(client_, table_.get(), tablet.fid), 0);
    EXPECT_EQ(scan.Wait(), c.result) << c.name;
    EXPECT_EQ(cluster_->switchboard().Count(kTable, 2), c.sends) << c.name;
    // No second completion follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(scan.completions, 1) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(scan.Keys(), (std::vector<std::string>{RowKey(1), RowKey(2), RowKey(3)}));
      EXPECT_EQ(scan.bindingCount, 1) << c.name;
      EXPECT_NE(scan.bindings, nullptr) << c.name;
    } else {
      EXPECT_EQ(scan.bindings, nullptr) << c.name;
      EXPECT_EQ(scan.length, 0u) << c.name;
    }
  }
}

TEST_F(AsyncScanTest, BackOffsAreTimersOfTheDispatcherSlot) {
  ASSERT_EQ(PutRows(1, 1, 10), 0);
  const TabletEntry tablet = TabletOf(RowKey(1));
  // Two failed tries at 100 ms or more each give the least wait of 200 ms. In the second case they
  // never reach the server, so the switchboard counts one send instead of three.
  struct Case {
    const char *name;
    std::vector<Outcome> script;
    int unusableTries;
    size_t sends;
    int64_t leastWaitMs;
  } cases[] = {
      // Each failed try backs off 100 ms or more before the next one.
      {"container not on the node twice", {Outcome::Status(19), Outcome::Status(19)}, 0, 3, 200},
      // Tries never sent are judged like failed sends.
      {"server slot unusable twice", {}, 2, 1, 200},
  };
  for (const Case &c : cases) {
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(kTable, 2, c.script);
    locations_->unusableTries = c.unusableTries;
    PendingScan scan;
    const int64_t started = CurrentClock().MonotonicNanos();
    ASSERT_EQ(scan.Start(client_, table_.get(), tablet.fid), 0);
    EXPECT_EQ(scan.Wait(), 0) << c.name;
    EXPECT_EQ(cluster_->switchboard().Count(kTable, 2), c.sends) << c.name;
    // The end time was taken inside the completion, so a late wake-up of the test thread cannot
    // make the wait look longer than it was.
    EXPECT_GE((scan.completedNanos - started) / 1000000, c.leastWaitMs) << c.name;
    // No pool thread waited: the retried scan finished on a dispatcher slot.
    EXPECT_NE(scan.completionCpu, 0) << c.name;
    EXPECT_EQ(scan.Keys(), std::vector<std::string>{RowKey(1)}) << c.name;
  }
}

TEST_F(AsyncScanTest, WithTheClientThreadsAFailedTryIsJudgedOnADbAsyncWorkSlot) {
  ClientThreadPoolSettings settings = GetClientThreadPoolSettings();
  settings.db_async_work_threads = 2;
  // The settings have to be in place before the pools are started in the next line.
  SetClientThreadPoolSettings(settings);
  ASSERT_EQ(InitClientThreadPools(), 0);
  // Slot 0 stands for no dispatcher slot, so without this check the comparison of slots below
  // could hold with no pool running.
  ASSERT_NE(DbAsyncWorkSlot(0), 0);
  ASSERT_EQ(PutRows(1, 1, 10), 0);
  const TabletEntry tablet = TabletOf(RowKey(1));
  // A refusal is judged there and the scan ends there.
  cluster_->switchboard().Script(kTable, 2, {Outcome::Status(7)});
  PendingScan refused;
  ASSERT_EQ(refused.Start(client_, table_.get(), tablet.fid), 0);
  EXPECT_EQ(refused.Wait(), 7);
  // The slot is chosen by the tablet's container.
  EXPECT_EQ(refused.completionCpu, DbAsyncWorkSlot(tablet.fid.cid));
  // A retried try still succeeds.
  cluster_->switchboard().Script(kTable, 2, {Outcome::Status(19)});
  PendingScan retried;
  ASSERT_EQ(retried.Start(client_, table_.get(), tablet.fid), 0);
  EXPECT_EQ(retried.Wait(), 0);
  EXPECT_EQ(retried.Keys(), std::vector<std::string>{RowKey(1)});
  // The counts were not reset in between: one send for the refused scan and two for the retried
  // one.
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 2), 3u);
}

TEST_F(AsyncScanTest, NoServerCompletesOnceWithTheNegatedError) {
  PendingScan unknown;
  // Even with no server to ask, Start returns 0 and the error arrives through the completion, so a
  // caller has one place to handle failures.
  ASSERT_EQ(unknown.Start(client_, table_.get(), PlainFid{4040, 1, 1}), 0);
  EXPECT_EQ(unknown.Wait(), -19);
  EXPECT_EQ(unknown.completions, 1);

  // A mirror container is read from a replica; without one it fails.
  locations_->mirrors[kMirrorCid] = true;
  locations_->replicaOf[kMirrorCid] = 0;
  PendingScan mirror;
  ASSERT_EQ(mirror.Start(client_, table_.get(), PlainFid{kMirrorCid, 1, 1}), 0);
  EXPECT_EQ(mirror.Wait(), kTableStale);  // the replica does not know the tablet
  locations_->replicaOf.clear();
  ASSERT_EQ(mirror.Start(client_, table_.get(), PlainFid{kMirrorCid, 1, 1}), 0);
  EXPECT_EQ(mirror.Wait(), -19);
  // Two starts, two completions: the failed second run reported once as well.
  EXPECT_EQ(mirror.completions, 2);
}

TEST_F(AsyncScanTest, ManyScansInFlightAtOnce) {
  ASSERT_EQ(PutRows(0, 1000, 20), 0);
  constexpr int kScans = 24;
  // Held by pointer so that growth of the vector never moves a scan that is in flight.
  std::vector<std::unique_ptr<PendingScan>> scans;
  for (int i = 0; i < kScans; ++i) {
    scans.push_back(std::make_unique<PendingScan>());
    PendingScan &scan = *scans.back();
    // Starts are 40 rows apart and runs are 10 rows long, so none crosses the split at row 500:
    // scan 12 covers 480 to 489 and scan 13 begins at 520.
    const std::string from = RowKey(i * 40);
    scan.request.set_startrow(from);
    scan.request.set_maxrows(10);
    ASSERT_EQ(scan.Start(client_, table_.get(), TabletOf(from).fid), 0);
  }
  for (int i = 0; i < kScans; ++i) {
    ASSERT_EQ(scans[i]->Wait(), 0) << i;
    const std::vector<std::string> keys = scans[i]->Keys();
    ASSERT_EQ(keys.size(), 10u) << i;
    EXPECT_EQ(keys.front(), RowKey(i * 40)) << i;
  }
}

class SecureAsyncScanTest : public AsyncScanTest {
 protected:
  void SetUp() override {
    SetUpCluster(true);
    // A fatal failure inside SetUpCluster leaves only that function, so without this check the
    // lines below could use a cluster or table that was never made.
    if (HasFatalFailure()) return;
    // The simulated server and the client's table handle each keep their own setting, and both are
    // switched on.
    cluster_->tables().SetSecure(tableFid_, true);
    table_->SetWireSecure(true);
  }
};

TEST_F(SecureAsyncScanTest, EncryptedRunsAreDecryptedIntoABufferOfThePlainSize) {
  ASSERT_EQ(PutRows(1, 2, 10), 0);
  PendingScan scan;
  // Far more than the 42 bytes of the two rows, yet the capacity ends up equal to the length: the
  // decrypted rows come in a buffer of their own size, not in this one.
  scan.capacity = 4096;
  scan.buffer = static_cast<char *>(std::malloc(scan.capacity));
  ASSERT_EQ(scan.Start(client_, table_.get(), TabletOf(RowKey(1)).fid), 0);
  ASSERT_EQ(scan.Wait(), 0);
  EXPECT_TRUE(scan.response.has_scankey());
  EXPECT_EQ(scan.length, 2u * (11 + 10));
  EXPECT_EQ(scan.capacity, scan.length);
  EXPECT_EQ(scan.Keys(), (std::vector<std::string>{RowKey(1), RowKey(2)}));

  // Rows the server sends plain are taken as they come; rows that do not
  // decrypt fail.
  cluster_->tables().AddQuirk(testcluster::TableQuirk::kPlainReply);
  ASSERT_EQ(scan.Start(client_, table_.get(), TabletOf(RowKey(1)).fid), 0);
  ASSERT_EQ(scan.Wait(), 0);
  // The plain reply carries no scan key, although the table is still marked secure on both sides.
  EXPECT_FALSE(scan.response.has_scankey());
  EXPECT_EQ(scan.Keys(), (std::vector<std::string>{RowKey(1), RowKey(2)}));
  cluster_->tables().AddQuirk(testcluster::TableQuirk::kBadCipher);
  ASSERT_EQ(scan.Start(client_, table_.get(), TabletOf(RowKey(1)).fid), 0);
  // Only failure is required, not a certain error number; the length must be 0 so that no
  // undecrypted bytes pass for rows.
  EXPECT_NE(scan.Wait(), 0);
  EXPECT_EQ(scan.length, 0u);
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
