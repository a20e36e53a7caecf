// Gets, puts, scans and multi-tablet gets against the simulated table
// server: success, the statuses the calls react to, replies whose data
// does not fit their message, and tablets that split or move mid-scan.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "fs/client/client_settings.h"
#include "platform/arena.h"
#include "platform/clock.h"
#include "support/backoff_clock.h"
#include "table/rpc/table_call.h"
#include "table/rpc/table_rpc.h"
#include "table/tablet_cache.h"
#include "table/table_fixture.h"
#include "table/trace_capture.h"

namespace tesk {
namespace testing_table {
namespace {

using testcluster::Outcome;
using testcluster::TableQuirk;

// First number of Script and Count; the second picks the call, which in these tests is 1 for a
// put, 2 for a scan and 3 for a get.
constexpr int kTable = 35;

class RowCallsTest : public TableTest {
 protected:
  // Gets `keys` from their tablet: the result, the rows' data in `data`.
  int GetRows(const std::vector<std::string> &keys, std::string *data,
              fs::GetResponse *response = nullptr) {
    fs::GetResponse local;
    if (response == nullptr) response = &local;
    TabletEntry tablet;
    // The first key alone picks the tablet. The other keys are sent to the same tablet even if
    // they lie outside it, which is how a test gets a status 34 for a single row.
    if (const int error =
            TabletCache::GetTablet(table_.get(), client_, keys.front(), &tablet, false)) {
      return error;
    }
    fs::GetRequest request;
    for (const std::string &key : keys) request.add_rows()->set_key(key);
    client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
    Arena arena(TagMisc);
    iovec iov{nullptr, 0};
    const int result =
        DBGetRPC(client_, table_.get(), tablet.fid, &request, response, &iov, &arena);
    // The bytes are copied out while the arena is still alive. After a call that set no data the
    // base is null, and `data` becomes an empty string.
    data->assign(
        static_cast<const char *>(iov.iov_base) ? static_cast<const char *>(iov.iov_base) : "",
        iov.iov_len);
    return result;
  }

  // Scans the whole table tablet by tablet; the keys seen.
  int ScanAll(std::vector<std::string> *keys, uint64_t maxRows,
              const std::function<void()> &midway = {}) {
    // Buffer and capacity are carried from run to run, so a later run can reuse what an earlier
    // one got. The scan may put another malloc block here, so each way out of the loop frees the
    // current pointer.
    char *buffer = nullptr;
    uint64_t capacity = 0;
    std::string from;
    int calls = 0;
    for (;;) {
      TabletEntry tablet;
      int error = TabletCache::GetTablet(table_.get(), client_, from, &tablet, false);
      // The comma operator frees the buffer first and then yields the error as the return value.
      if (error != 0) return std::free(buffer), error;
      fs::ScanRequest request;
      fs::ScanResponse response;
      request.set_startrow(from);
      request.set_maxrows(maxRows);
      client_->AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr);
      uint64_t length = 0;
      error = DBScanRPC(client_, table_.get(), tablet.fid, &request, &response, nullptr, nullptr,
                        &buffer, &capacity, &length);
      // The change is made after the second call and before its result is looked at. That run's
      // rows are already in the buffer, so the next call is the first to meet the changed tablets.
      // Calls that ended stale count too.
      if (++calls == 2 && midway) midway();
      // `from` stays as it was and no key of the failed run was stored, so after the new lookup
      // the scan repeats the same start without losing or doubling rows.
      if (error == kTableStale || error == kTableKeyOutOfRange) {
        TabletCache::RemoveTablet(table_.get(), tablet);
        continue;
      }
      if (error != 0) return std::free(buffer), error;
      // The buffer holds each row's key followed by its values, with no gaps. An 11-byte key with
      // one 10-byte value moves the offset by 21, and after the last row it must equal the length
      // the call reported.
      uint64_t offset = 0;
      for (const fs::ScanRow &row : response.rows()) {
        keys->emplace_back(buffer + offset, row.keylen());
        offset += row.keylen();
        for (const auto &entry : row.familyindexes()) offset += entry.valuelen();
      }
      EXPECT_EQ(offset, length);
      // A next row in the reply means the scan stopped early and resumes there. Without one the
      // tablet is used up: its end key starts the next tablet, and an empty end key marks the last
      // one.
      if (response.has_nextrow()) {
        from = response.nextrow();
      } else if (tablet.endKey.empty()) {
        break;
      } else {
        from = tablet.endKey;
      }
    }
    std::free(buffer);
    return 0;
  }
};

TEST_F(RowCallsTest, PutRowsComeBackInRowAndEntryOrder) {
  cluster_->switchboard().Script(kTable, 1, {Outcome::Delay(30)});
  // Rows 498 to 501, two on each side of the split, so one call has to write to two tablets.
  ASSERT_EQ(PutRows(498, 4), 0);  // across the split at row 500
  std::string data;
  fs::GetResponse response;
  // Rows of one tablet; a key of another tablet is answered 34 on its own.
  ASSERT_EQ(GetRows({RowKey(498), RowKey(777)}, &data, &response), 0);
  ASSERT_EQ(response.rows_size(), 2);
  EXPECT_EQ(response.rows(0).status(), 0);
  EXPECT_EQ(response.rows(1).status(), 34);
  EXPECT_EQ(data, RowValue(498, 100));
  // Row 3 was never put. It still takes its place in the response, with no entries, but adds no
  // bytes, so the data of 499 follows that of 498 directly.
  ASSERT_EQ(GetRows({RowKey(498), RowKey(3), RowKey(499)}, &data, &response), 0);
  EXPECT_EQ(data, RowValue(498, 100) + RowValue(499, 100));
  ASSERT_EQ(response.rows_size(), 3);
  EXPECT_EQ(response.rows(1).familyindexes_size(), 0);
  // One entry for each side of the split; asking for row 777 above went to the first key's tablet
  // and needed no lookup of its own.
  EXPECT_EQ(TabletCache::Count(), 2u);
}

TEST_F(RowCallsTest, GetReactsToEachReplyStatus) {
  // The row is put before the clock is installed: a connection still being
  // made would see its wait end at once (11). Only this thread's pauses
  // between tries are skipped: every other thread keeps real time, so a
  // slow reply on a loaded machine is never taken for a lost one.
  ASSERT_EQ(PutRows(1, 1), 0);
  testing::BackoffClock backoff;
  ScopedClockOverride clock(backoff);
  testing::BackoffClock::RecordSleeps();
  // Once a script is used up the server answers normally. So a single 116 gives two sends and
  // success, while 116 twice ends with 116: that status gets one more try. 19 and 40 are tried
  // again as well; 34, 11, 7, 22 and 42 are handed back after one send.
  struct Case {
    std::vector<Outcome> script;
    int result;
    size_t sends;
  } cases[] = {
      {{Outcome::Status(34)}, 34, 1},
      {{Outcome::Status(116)}, 0, 2},
      {{Outcome::Status(116), Outcome::Status(116)}, 116, 2},
      {{Outcome::Status(19)}, 0, 2},
      {{Outcome::Status(11)}, 11, 1},
      {{Outcome::Status(7)}, 7, 1},
      {{Outcome::Status(22)}, 22, 1},
      {{Outcome::Status(40)}, 0, 2},
      {{Outcome::Status(42)}, 42, 1},
  };
  for (const Case &c : cases) {
    // Clears the counts of the case before, so that `sends` covers this case alone.
    cluster_->switchboard().Reset();
    cluster_->switchboard().Script(kTable, 3, c.script);
    std::string data;
    EXPECT_EQ(GetRows({RowKey(1)}, &data), c.result) << c.script.front().value;
    EXPECT_EQ(cluster_->switchboard().Count(kTable, 3), c.sends) << c.script.front().value;
    if (c.result == 0) {
      EXPECT_EQ(data, RowValue(1, 100));
    }
  }
  // Recording was switched on through the class, not through `backoff`, so it is switched off by
  // hand.
  testing::BackoffClock::RecordSleeps(false);
}

TEST_F(RowCallsTest, ARowOnAnotherServerRepairsTheContainerOnce) {
  ASSERT_EQ(PutRows(1, 3), 0);
  // The middle row is reported as living elsewhere. The get as a whole still returns 0, its data
  // simply lacks row 2, and the location seam is told of the move once.
  cluster_->tables().AddQuirk(TableQuirk::kMovedRow);
  std::string data;
  fs::GetResponse response;
  ASSERT_EQ(GetRows({RowKey(1), RowKey(2), RowKey(3)}, &data, &response), 0);
  EXPECT_EQ(locations_->moved.load(), 1);
  EXPECT_EQ(data, RowValue(1, 100) + RowValue(3, 100));

  // A quirk spoils one reply and is then used up, so the put needs its own.
  cluster_->tables().AddQuirk(TableQuirk::kMovedRow);
  TabletEntry tablet;
  ASSERT_EQ(TabletCache::GetTablet(table_.get(), client_, RowKey(5), &tablet, false), 0);
  fs::PutRequest request;
  fs::PutResponse put;
  std::string payload;
  for (int i = 5; i < 7; ++i) {
    fs::CompressedRow *row = request.add_rows();
    row->set_keylen(static_cast<uint32_t>(RowKey(i).size()));
    // The rows have no entries, so the payload is nothing but the keys, cut apart by the key
    // lengths set above.
    payload += RowKey(i);
  }
  std::vector<iovec> rows{{payload.data(), payload.size()}};
  ASSERT_EQ(DBPutRPC(client_, table_.get(), tablet.fid, &request, &put, rows), 0);
  // Index 1 is row 6, the second row sent. The call returned 0 all the same, so a caller learns of
  // a row that was not taken only from its row status.
  EXPECT_EQ(put.rowstatus(1), 19);
  EXPECT_EQ(locations_->moved.load(), 2);
}

TEST_F(RowCallsTest, ReplyDataThatDoesNotMatchItsMessageIsRefused) {
  ASSERT_EQ(PutRows(1, 1), 0);
  cluster_->tables().AddQuirk(TableQuirk::kShortBulk);
  std::string data;
  EXPECT_EQ(GetRows({RowKey(1)}, &data), 22);
  EXPECT_TRUE(data.empty());
  // The quirk went with the first reply, so the same get now succeeds: the refusal left nothing
  // behind that harms later calls.
  EXPECT_EQ(GetRows({RowKey(1)}, &data), 0);

  // The scan checks its data in the same way, and ScanAll passes 22 on at once because it repeats
  // only stale and out-of-range tablets.
  cluster_->tables().AddQuirk(TableQuirk::kShortBulk);
  std::vector<std::string> keys;
  EXPECT_EQ(ScanAll(&keys, 100), 22);
}

TEST_F(RowCallsTest, NoServerGivesTheNegatedErrorAndMirrorsNeverFakeSuccess) {
  fs::GetRequest get;
  fs::GetResponse got;
  get.add_rows()->set_key("k");
  Arena arena(TagMisc);
  iovec iov{nullptr, 0};
  // No server is known for container 4040. The minus sign sets this error, found before any send,
  // apart from a 19 that a server answered.
  EXPECT_EQ(DBGetRPC(client_, table_.get(), PlainFid{4040, 1, 1}, &get, &got, &iov, &arena), -19);

  // A mirror container without a master: a read goes to a replica ...
  locations_->mirrors[kMirrorCid] = true;
  locations_->replicaOf[kMirrorCid] = 0;
  const PlainFid tablet{kMirrorCid, 1, 1};
  EXPECT_EQ(DBGetRPC(client_, table_.get(), tablet, &get, &got, &iov, &arena), kTableStale);
  // Two sends for one get: the replica does not know the tablet, and the call tries once more
  // before it hands the error back.
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 3), 2u);
  // ... and without one it fails; writes fail without a send.
  locations_->replicaOf.clear();
  EXPECT_EQ(DBGetRPC(client_, table_.get(), tablet, &get, &got, &iov, &arena), -19);
  fs::CheckAndPutRequest check;
  fs::CheckAndPutResponse checked;
  EXPECT_EQ(DBCheckAndPutRPC(client_, table_.get(), tablet, &check, &checked), -19);
  fs::PutRequest put;
  fs::PutResponse putReply;
  EXPECT_EQ(DBPutRPC(client_, table_.get(), tablet, &put, &putReply, {}), -19);
  // Still the two sends from the replica read, so the get without a replica failed before it
  // reached the wire.
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 3), 2u);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 5), 0u);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 1), 0u);
}

TEST_F(RowCallsTest, PutsWithIndexRowsGoToTheIndexServer) {
  TabletEntry tablet;
  ASSERT_EQ(TabletCache::GetTablet(table_.get(), client_, RowKey(1), &tablet, false), 0);
  fs::PutRequest request;
  fs::PutResponse response;
  std::string payload;
  for (int i = 0; i < 5; ++i) {
    fs::CompressedRow *row = request.add_rows();
    row->set_keylen(static_cast<uint32_t>(RowKey(i).size()));
    // One row of the five with index information is enough to send the whole put to program 39.
    // The counts below show one call there and none to the table program, and all five rows
    // arrive.
    if (i == 2) row->mutable_ostrarowinfo();
    row->add_familyindexes()->set_valuelen(1);
    // Each row is its key and then the one-byte value, matching the key length and the single
    // value length listed for it.
    payload += RowKey(i) + "v";
  }
  std::vector<iovec> rows{{payload.data(), payload.size()}};
  ASSERT_EQ(DBPutRPC(client_, table_.get(), tablet.fid, &request, &response, rows), 0);
  EXPECT_EQ(cluster_->switchboard().Count(39, 1), 1u);
  EXPECT_EQ(cluster_->switchboard().Count(kTable, 1), 0u);
  EXPECT_EQ(cluster_->tables().RowCount(tableFid_), 5u);
}

TEST_F(RowCallsTest, ScanGrowsItsBufferOnlyWhenARunDoesNotFit) {
  ASSERT_EQ(PutRows(1, 2, 10), 0);
  TabletEntry tablet;
  ASSERT_EQ(TabletCache::GetTablet(table_.get(), client_, "", &tablet, false), 0);
  // Two rows of 11 key bytes and 10 value bytes make 42 bytes. A capacity of 32 is too small, so
  // the buffer is replaced and the capacity becomes exactly 42; with 65536 both stay as they were.
  struct Case {
    uint64_t capacity;
    bool replaced;
  } cases[] = {{32, true}, {65536, false}};
  for (const Case &c : cases) {
    char *buffer = static_cast<char *>(std::malloc(c.capacity));
    // Kept only to compare addresses. After a replacement it must not be read or freed.
    char *const original = buffer;
    uint64_t capacity = c.capacity;
    uint64_t length = 0;
    fs::ScanRequest request;
    fs::ScanResponse response;
    RpcBinding *const *bindings = nullptr;
    int count = 0;
    ASSERT_EQ(DBScanRPC(client_, table_.get(), tablet.fid, &request, &response, &bindings, &count,
                        &buffer, &capacity, &length),
              0);
    EXPECT_EQ(length, 2u * (11 + 10));
    EXPECT_EQ(buffer != original, c.replaced);
    EXPECT_EQ(capacity, c.replaced ? length : c.capacity);
    EXPECT_EQ(std::string(buffer, 11), RowKey(1));
    EXPECT_EQ(count, 1);
    EXPECT_NE(bindings, nullptr);
    std::free(buffer);
  }
  // A failed scan hands back no bindings.
  cluster_->switchboard().Script(kTable, 2, {Outcome::Status(7)});
  char *buffer = nullptr;
  uint64_t capacity = 0, length = 0;
  fs::ScanRequest request;
  fs::ScanResponse response;
  // Starts as a non-null pointer that must not be followed, with a count of 5. The null and 0
  // expected below can then only have been written by the failing call.
  RpcBinding *const *bindings = reinterpret_cast<RpcBinding *const *>(&capacity);
  int count = 5;
  EXPECT_EQ(DBScanRPC(client_, table_.get(), tablet.fid, &request, &response, &bindings, &count,
                      &buffer, &capacity, &length),
            7);
  EXPECT_EQ(bindings, nullptr);
  EXPECT_EQ(count, 0);
  std::free(buffer);
}

TEST_F(RowCallsTest, ScansSurviveSplitsAndMovesMidway) {
  ASSERT_EQ(PutRows(0, 1000, 20), 0);
  // The changes pile up: each case starts from the tablets the one before left. With at most 97
  // rows a run, two runs end no later than row 193, so the split at 250 is still ahead, the move
  // at 100 may cut through rows already read, and 750 lies beyond the first tablet.
  struct Case {
    const char *name;
    std::function<void(testcluster::TableModel &, const testcluster::SimFid &)> change;
  } cases[] = {
      {"split", [](auto &model, auto &fid) { model.Split(fid, RowKey(250)); }},
      {"move", [](auto &model, auto &fid) { model.Move(fid, RowKey(100), kOtherCid); }},
      {"split ahead", [](auto &model, auto &fid) { model.Split(fid, RowKey(750)); }},
  };
  for (const Case &c : cases) {
    std::vector<std::string> keys;
    ASSERT_EQ(ScanAll(&keys, 97, [&] { c.change(cluster_->tables(), tableFid_); }), 0) << c.name;
    ASSERT_EQ(keys.size(), 1000u) << c.name;
    // Comparing every position, not just the number of keys, rules out a skipped row hidden by a
    // doubled one.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(keys[i], RowKey(i)) << c.name;
  }
}

TEST_F(RowCallsTest, MultiTabletGetCutsTheDataPerTablet) {
  // Rows 499 and 500 lie on either side of the split, so each tablet holds exactly one row.
  ASSERT_EQ(PutRows(499, 2, 25), 0);
  TabletEntry low, high;
  ASSERT_EQ(TabletCache::GetTablet(table_.get(), client_, RowKey(499), &low, false), 0);
  ASSERT_EQ(TabletCache::GetTablet(table_.get(), client_, RowKey(500), &high, false), 0);
  // The low tablet always goes first; the checks on data[0] and data[1] rely on that order.
  auto request = [&](const std::string &lowKey) {
    fs::MultiTabletGetRequest r;
    fs::GetRequest *a = r.add_gets();
    ToFidMsg(low.fid, a->mutable_tablet());
    a->add_rows()->set_key(lowKey);
    fs::GetRequest *b = r.add_gets();
    ToFidMsg(high.fid, b->mutable_tablet());
    b->add_rows()->set_key(RowKey(500));
    return r;
  };
  int serverIndex = 0, error = 0;
  // This call does not look up a server itself: the caller supplies the binding, and one binding
  // serves both tablets because they share a container.
  RpcBinding *binding =
      client_->locations()->GetBinding(kTableCid, true, &serverIndex, &error, false);
  ASSERT_NE(binding, nullptr);
  Arena arena(TagMisc);
  {
    fs::MultiTabletGetRequest r = request(RowKey(3));  // a row that is not there
    fs::MultiTabletGetResponse response;
    std::vector<iovec> data;
    int result = -1;
    const std::string trace = testing_table::TableTraceOf([&] {
      result = DBMultiTabletGetRPC(client_, table_.get(), &r, &response, &data, &arena, binding);
    });
    ASSERT_EQ(result, 0);
    ASSERT_EQ(data.size(), 2u);
    // The DEBUG lines of the reply: per tablet response its rows, then the
    // one buffer and its cut (the empty response first, without a base).
    const int len = static_cast<int>(data[1].iov_len);
    // The trace shows the address as an int, so the pointer is narrowed in the same way before the
    // texts are compared.
    const int base = static_cast<int>(reinterpret_cast<uintptr_t>(data[1].iov_base));
    for (const std::string &line :
         {std::string("Number of requests 2 responses 2"), std::string(" for response 0"),
          std::string("Number of rows 1 for response 1"), std::string("row 0 status 0"),
          "iov base " + std::to_string(base) + " len " + std::to_string(len),
          std::string("resp 0 iov 0 iov_base 0 len 0"),
          "resp 1 iov 1 iov_base " + std::to_string(base) + " len " + std::to_string(len)}) {
      EXPECT_TRUE(testing_table::Has(trace, line)) << line << "\n" << trace;
    }
    // A response without rows keeps its slot, with a null base and length 0. Without it the data
    // of the second tablet would move to index 0 and be taken for the first one's.
    EXPECT_EQ(data[0].iov_base, nullptr);
    EXPECT_EQ(data[0].iov_len, 0u);
    EXPECT_EQ(std::string(static_cast<char *>(data[1].iov_base), data[1].iov_len),
              RowValue(500, 25));
  }
  {
    // More responses than requests cannot be matched to tablets, so the reply is refused whole and
    // `data` stays empty.
    cluster_->tables().AddQuirk(TableQuirk::kExtraResponses);
    fs::MultiTabletGetRequest r = request(RowKey(499));
    fs::MultiTabletGetResponse response;
    std::vector<iovec> data;
    EXPECT_EQ(DBMultiTabletGetRPC(client_, table_.get(), &r, &response, &data, &arena, binding),
              22);
    EXPECT_TRUE(data.empty());
  }
  {
    fs::MultiTabletGetRequest r = request(RowKey(499));
    fs::MultiTabletGetResponse response;
    std::vector<iovec> data;
    // Without a binding the call fails with -2.
    EXPECT_EQ(DBMultiTabletGetRPC(client_, table_.get(), &r, &response, &data, &arena, nullptr),
              -2);
  }
}

TEST_F(RowCallsTest, ManyThreadsPutAndScanOneTable) {
  constexpr int kThreads = 8;
  constexpr int kRowsEach = 150;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs. Each
    // thread writes its own range, such as 3000 to 3149, so no two threads put the same row.
    threads.emplace_back([&, t] {
      if (PutRows(t * 1000, kRowsEach, 30) != 0) ++failures;
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int pass = 0; pass < 3; ++pass) {
        char *buffer = nullptr;
        uint64_t capacity = 0, length = 0;
        TabletEntry tablet;
        if (TabletCache::GetTablet(table_.get(), client_, "", &tablet, false) != 0) ++failures;
        // Starting with an empty key, each pass reads only the first tablet, which thread 0 is
        // filling at the same time. The number of rows seen depends on timing, so only the result
        // is checked.
        fs::ScanRequest request;
        fs::ScanResponse response;
        if (DBScanRPC(client_, table_.get(), tablet.fid, &request, &response, nullptr, nullptr,
                      &buffer, &capacity, &length) != 0) {
          ++failures;
        }
        std::free(buffer);
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // All writers have been joined, so this scan has a fixed answer: 8 * 150 = 1200 rows in key
  // order.
  std::vector<std::string> keys;
  ASSERT_EQ(ScanAll(&keys, 500), 0);
  EXPECT_EQ(keys.size(), static_cast<size_t>(kThreads * kRowsEach));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

}  // namespace
}  // namespace testing_table
}  // namespace tesk
