// Gets through hb_get_send against the simulated cluster, read on a worker
// of the client pool: many in flight from one thread each answered once
// with its own row, a row's buffered put read back by the get sent after
// it, a get whose request fails answered once all the same, a destroy
// asked behind gets answered after them, and a callback that makes a
// synchronous call.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "dbserver.pb.h"
#include "hbase_cluster.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace {

constexpr int32_t kTableProgram = 35;
constexpr uint16_t kGetProcedure = 3;

// One get in flight: its handle, its key and what its callback heard.
struct SentGet {
  std::string key;
  hb_get_t get = nullptr;
  CallbackLatch latch;
  std::string value;
  std::thread::id thread;
};

class HbaseGetRoadTest : public HbaseTableTest {
 protected:
  // Sends a get of `sent`'s key from this thread without waiting.
  void SendGet(SentGet *sent) {
    ASSERT_EQ(hb_get_create(Bytes(sent->key), sent->key.size(), &sent->get), 0);
    ASSERT_EQ(hb_get_set_table(sent->get, table_.data(), table_.size()), 0);
    ASSERT_EQ(hb_get_send(client_, sent->get, KeepValue, sent), 0);
  }

  static void KeepValue(int32_t err, hb_client_t, hb_get_t, hb_result_t result, void *data) {
    auto *sent = static_cast<SentGet *>(data);
    sent->value = Value(result, "cf", "q");
    sent->thread = std::this_thread::get_id();
    if (result != nullptr) hb_result_destroy(result);
    sent->latch.Hit(err);
  }
};

void SendPut(hb_client_t client, const std::string &table, const std::string &key,
             const std::string &value, CallbackLatch *done) {
  hb_put_t put = nullptr;
  ASSERT_EQ(hb_put_create(Bytes(key), key.size(), &put), 0);
  ASSERT_EQ(hb_put_add_column(put, U("cf"), 2, U("q"), 1, Bytes(value), value.size()), 0);
  ASSERT_EQ(hb_mutation_set_table(put, table.data(), table.size()), 0);
  ASSERT_EQ(hb_mutation_send(
                client, put,
                [](int32_t err, hb_client_t, hb_mutation_t mutation, hb_result_t result,
                   void *latch) {
                  if (result != nullptr) hb_result_destroy(result);
                  hb_mutation_destroy(mutation);
                  static_cast<CallbackLatch *>(latch)->Hit(err);
                },
                done),
            0);
}

TEST_F(HbaseGetRoadTest, GetsInFlightFromOneThreadAreEachAnsweredOnce) {
  constexpr int kRows = 100;
  constexpr int kGets = 300;
  CallbackLatch written;
  // The API keeps the pointers of keys and values until the callback.
  std::vector<std::string> keys(kRows), values(kRows);
  for (int i = 0; i < kRows; ++i) {
    keys[i] = "many-" + std::to_string(i);
    values[i] = "value-" + std::to_string(i * 7);
    SendPut(client_, table_, keys[i], values[i], &written);
  }
  Flush();
  written.WaitFor(kRows);
  // Rows read several times over, and a third of the gets for rows that
  // were never written.
  std::vector<SentGet> gets(kGets);
  for (int i = 0; i < kGets; ++i) {
    const int row = (i * 37) % (kRows * 3 / 2);
    gets[i].key = "many-" + std::to_string(row);
    SendGet(&gets[i]);
  }
  for (int i = 0; i < kGets; ++i) {
    SentGet &sent = gets[i];
    sent.latch.WaitFor(1);
    const int row = (i * 37) % (kRows * 3 / 2);
    EXPECT_EQ(sent.latch.count(), 1) << sent.key;
    EXPECT_EQ(sent.latch.errors()[0], 0) << sent.key;
    EXPECT_EQ(sent.value, row < kRows ? values[row] : "<none>") << sent.key;
    EXPECT_NE(sent.thread, std::this_thread::get_id()) << sent.key;
  }
  // Every callback has returned once the client is gone: none comes late.
  EXPECT_EQ(DestroyClient(client_), 0);
  client_ = nullptr;
  for (SentGet &sent : gets) {
    EXPECT_EQ(sent.latch.count(), 1) << sent.key;
    hb_get_destroy(sent.get);
  }
}

// A get sent behind a buffered put of its row reads that put, not an older
// value; once flushed, gets read the last one.
TEST_F(HbaseGetRoadTest, AGetReadsTheRowsPutSentBeforeIt) {
  const std::string key = "ordered";
  CallbackLatch written;
  constexpr int kRounds = 20;
  std::vector<std::string> values(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    const std::string &value = values[i] = "v" + std::to_string(i);
    SendPut(client_, table_, key, value, &written);
    SentGet sent;
    sent.key = key;
    SendGet(&sent);
    sent.latch.WaitFor(1);
    EXPECT_EQ(sent.latch.errors()[0], 0);
    EXPECT_EQ(sent.value, value);
    hb_get_destroy(sent.get);
  }
  Flush();
  written.WaitFor(kRounds);
  for (int32_t err : written.errors()) EXPECT_EQ(err, 0);
  SentGet last;
  last.key = key;
  SendGet(&last);
  last.latch.WaitFor(1);
  EXPECT_EQ(last.value, "v" + std::to_string(kRounds - 1));
  hb_get_destroy(last.get);
}

// A get whose request meets a broken connection is asked again and
// answered once with the row; one the server answers with an error
// (busy, refused) is answered once with that error.
TEST_F(HbaseGetRoadTest, AGetWhoseRequestFailsIsAnsweredOnce) {
  ASSERT_EQ(PutRow("failing", {{"q", "kept"}}, true), 0);
  testcluster::Switchboard &board = HbaseSimCluster()->switchboard();
  const struct Case {
    const char *name;
    testcluster::Outcome first;
    bool standing;  // every try gets it
    int32_t err;
    size_t requests;  // at least
  } cases[] = {
      {"connection closed", testcluster::Outcome::Of(testcluster::Fault::kCloseConnection), false,
       0, 2},
      {"reply cut short", testcluster::Outcome::Of(testcluster::Fault::kCutFrame), false, 0, 2},
      {"garbled reply", testcluster::Outcome::Of(testcluster::Fault::kGarbledBody), false, 0, 2},
      {"busy server", testcluster::Outcome::Status(11), false, 11, 1},
      {"refused every time", testcluster::Outcome::Status(13), true, 13, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = board.Count(kTableProgram, kGetProcedure);
    if (c.standing) {
      board.SetStanding(kTableProgram, kGetProcedure, c.first);
    } else {
      board.Script(kTableProgram, kGetProcedure, {c.first});
    }
    SentGet sent;
    sent.key = "failing";
    SendGet(&sent);
    sent.latch.WaitFor(1);
    if (c.standing) board.SetStanding(kTableProgram, kGetProcedure, testcluster::Outcome::Answer());
    EXPECT_EQ(sent.latch.count(), 1);
    EXPECT_EQ(sent.latch.errors()[0], c.err);
    EXPECT_EQ(sent.value, c.err == 0 ? "kept" : "<none>");
    EXPECT_GE(board.Count(kTableProgram, kGetProcedure), before + c.requests);
    hb_get_destroy(sent.get);
  }
}

// A program may call the library's synchronous calls from a get's
// callback: the callback runs on a library thread that does not serve
// replies, so a call answered by the same server still comes back.
// A row the server answers "container moved" goes again in a follow-up
// request, which carries the row's filter as it was copied: the empty
// message for a get without one.
TEST_F(HbaseGetRoadTest, AFollowUpRequestCarriesTheRowsFilterMessage) {
  ASSERT_EQ(PutRow("moved", {{"q", "here"}}, false), 0);
  HbaseSimCluster()->tables().ScriptGetStatuses("moved", {19, 19});
  SentGet sent;
  sent.key = "moved";
  SendGet(&sent);
  sent.latch.WaitFor(1);
  EXPECT_EQ(sent.latch.errors()[0], 0);
  EXPECT_EQ(sent.value, "here");
  hb_get_destroy(sent.get);
  const std::vector<testcluster::RequestRecord> asked =
      HbaseSimCluster()->switchboard().Requests(kTableProgram, kGetProcedure);
  ASSERT_FALSE(asked.empty());
  fs::GetRequest last;
  ASSERT_TRUE(last.ParseFromString(asked.back().message));
  ASSERT_EQ(last.rows_size(), 1);
  EXPECT_EQ(last.rows(0).key(), "moved");
  EXPECT_TRUE(last.rows(0).has_filter());
  EXPECT_EQ(last.rows(0).filter().ByteSizeLong(), 0u);
  EXPECT_EQ(HbaseSimCluster()->tables().TakeGetStatus("moved"), 0) << "unused script";
}

TEST_F(HbaseGetRoadTest, AGetsCallbackMayMakeASynchronousCall) {
  ASSERT_EQ(PutRow("sync", {{"q", "kept"}}, true), 0);
  hb_admin_t admin = nullptr;
  ASSERT_EQ(hb_admin_create(connection_, &admin), 0);
  struct Seen {
    hb_admin_t admin;
    std::string table;
    std::string value;
    int32_t exists = -1;
    CallbackLatch latch;
  } seen{admin, table_, "", -1, {}};
  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(U("sync"), 4, &get), 0);
  ASSERT_EQ(hb_get_set_table(get, table_.data(), table_.size()), 0);
  ASSERT_EQ(hb_get_send(
                client_, get,
                [](int32_t err, hb_client_t, hb_get_t, hb_result_t result, void *data) {
                  auto *seen = static_cast<Seen *>(data);
                  seen->value = Value(result, "cf", "q");
                  if (result != nullptr) hb_result_destroy(result);
                  // A name never looked up: the answer comes from the server.
                  seen->exists = hb_admin_table_exists(seen->admin, nullptr,
                                                       (seen->table + "-absent").c_str());
                  seen->latch.Hit(err);
                },
                &seen),
            0);
  ASSERT_TRUE(seen.latch.WaitFor(1, std::chrono::seconds(60)));
  EXPECT_EQ(seen.latch.errors()[0], 0);
  EXPECT_EQ(seen.value, "kept");
  EXPECT_EQ(seen.exists, ENOENT);
  hb_get_destroy(get);
  CallbackLatch gone;
  ASSERT_EQ(hb_admin_destroy(
                admin, [](int32_t err, hb_admin_t, void *latch) {
                  static_cast<CallbackLatch *>(latch)->Hit(err);
                },
                &gone),
            0);
  gone.WaitFor(1);
}

}  // namespace
}  // namespace tesk
