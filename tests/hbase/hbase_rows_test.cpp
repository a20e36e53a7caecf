// Puts, deletes, increments, appends and gets through the public hb_* API
// against the simulated cluster: what goes in comes back, each callback
// runs exactly once, and flush and destroy complete behind what was sent.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hbase/connection.h"
#include "hbase_cluster.h"
#include "support/trace_capture.h"
#include "support/backoff_clock.h"
#include "testcluster/cluster.h"
#include "testcluster/table_model.h"

namespace tesk {
namespace {

// A cell record of cf:n at the latest time, with `value` (a literal) or none.
hb_cell_t CellOfN(const char *value) {
  hb_cell_t cell;
  std::memset(&cell, 0, sizeof cell);
  cell.family = U("cf");
  cell.family_len = 2;
  cell.qualifier = U("n");
  cell.qualifier_len = 1;
  cell.value = value != nullptr ? U(value) : nullptr;
  cell.value_len = value != nullptr ? std::strlen(value) : 0;
  cell.ts = INT64_MAX;
  return cell;
}

void CountMutation(int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void *latch) {
  if (result != nullptr) hb_result_destroy(result);
  static_cast<CallbackLatch *>(latch)->Hit(err);
}

TEST_F(HbaseTableTest, PutsThenGetsReturnEveryCell) {
  for (bool bufferable : {true, false}) {
    SCOPED_TRACE(bufferable ? "bufferable" : "not bufferable");
    const std::string key = bufferable ? "row-b" : "row-n";
    ASSERT_EQ(PutRow(key, {{"q2", "two"}, {"q1", "one"}}, bufferable), 0);
    hb_result_t result = nullptr;
    ASSERT_EQ(GetRow(key, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Value(result, "cf", "q1"), "one");
    EXPECT_EQ(Value(result, "cf", "q2"), "two");
    EXPECT_EQ(Value(result, "cf", "q3"), "<none>");
    size_t count = 0;
    ASSERT_EQ(hb_result_get_cell_count(result, &count), 0);
    EXPECT_EQ(count, 2u);
    const hb_cell_t **cells = nullptr;
    size_t filled = 0;
    ASSERT_EQ(hb_result_get_cells(result, &cells, &filled), 0);
    ASSERT_EQ(filled, 2u);
    // Cells come in qualifier order, each labelled with the row.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cells[0]->qualifier),
                          cells[0]->qualifier_len),
              "q1");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cells[1]->family), cells[1]->family_len),
              "cf");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cells[1]->row), cells[1]->row_len), key);
    const hb_cell_t *cell = nullptr;
    EXPECT_EQ(hb_result_get_cell_at(result, 1, &cell), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cell->value), cell->value_len), "two");
    EXPECT_EQ(hb_result_get_cell_at(result, 2, &cell), 34);
    const unsigned char *rowKey = nullptr;
    size_t rowKeyLength = 0;
    ASSERT_EQ(hb_result_get_key(result, &rowKey, &rowKeyLength), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rowKey), rowKeyLength), key);
    const char *nameSpace = "x";
    size_t nameSpaceLength = 9;
    ASSERT_EQ(hb_result_get_namespace(result, &nameSpace, &nameSpaceLength), 0);
    EXPECT_EQ(nameSpace, nullptr);
    EXPECT_EQ(nameSpaceLength, 0u);
    // A family the table lacks is the lookup's error.
    EXPECT_EQ(hb_result_get_cell(result, U("zz"), 2, U("q1"), 2, &cell), 2);
    EXPECT_EQ(hb_result_destroy(result), 0);
  }
}

// A whole-row delete removes the row; a column delete only its column.
TEST_F(HbaseTableTest, DeletesRemoveRowsAndColumns) {
  ASSERT_EQ(PutRow("gone", {{"a", "1"}, {"b", "2"}}, true), 0);
  ASSERT_EQ(PutRow("partly", {{"a", "1"}, {"b", "2"}}, true), 0);
  hb_delete_t whole = nullptr, column = nullptr;
  ASSERT_EQ(hb_delete_create(U("gone"), 4, &whole), 0);
  ASSERT_EQ(hb_delete_create(U("partly"), 6, &column), 0);
  ASSERT_EQ(hb_delete_add_column(column, U("cf"), 2, U("a"), 1, INT64_MAX), 0);
  CallbackLatch done;
  for (hb_delete_t del : {whole, column}) {
    ASSERT_EQ(hb_mutation_set_table(del, table_.data(), table_.size()), 0);
    ASSERT_EQ(hb_mutation_send(client_, del, CountMutation, &done), 0);
  }
  Flush();
  EXPECT_EQ(done.count(), 2);
  EXPECT_EQ(done.errors(), (std::vector<int32_t>{0, 0}));
  hb_result_t result = nullptr;
  ASSERT_EQ(GetRow("gone", &result), 0);
  size_t count = 0;
  if (result != nullptr) {
    EXPECT_EQ(hb_result_get_cell_count(result, &count), 0);
    EXPECT_EQ(count, 0u);
    hb_result_destroy(result);
  }
  ASSERT_EQ(GetRow("partly", &result), 0);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(hb_result_get_cell_count(result, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Value(result, "cf", "a"), "<none>");
  EXPECT_EQ(Value(result, "cf", "b"), "2");
  hb_result_destroy(result);
  hb_mutation_destroy(whole);
  hb_mutation_destroy(column);
}

struct MutationOutcome {
  CallbackLatch latch;
  std::string value;
  int64_t time = -1;
};

void KeepFirstValue(int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void *data) {
  auto *outcome = static_cast<MutationOutcome *>(data);
  if (result != nullptr) {
    const hb_cell_t *cell = nullptr;
    if (hb_result_get_cell_at(result, 0, &cell) == 0) {
      outcome->value.assign(reinterpret_cast<const char *>(cell->value), cell->value_len);
      outcome->time = cell->ts;
    }
    hb_result_destroy(result);
  }
  outcome->latch.Hit(err);
}

// The 8 bytes of a counter, most significant first.
std::string CounterBytes(int64_t counter) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<size_t>(i)] =
        static_cast<char>(static_cast<uint64_t>(counter) >> (56 - 8 * i));
  }
  return bytes;
}

// An increment answers the counter the table now holds, whole (the table's
// 8 bytes, so values past 2^31 and 2^32 come out as stored), and an append
// the new value. The result's cell carries no time of its own (the stored
// cell has the server's).
TEST_F(HbaseTableTest, IncrementsAndAppendsAnswerTheNewValues) {
  // The newest cell of cf:`qualifier` in row `key` as a get reads it.
  const auto StoredCell = [this](const std::string &key, const std::string &qualifier) {
    std::pair<std::string, int64_t> found{std::string(), -1};
    hb_result_t result = nullptr;
    if (GetRow(key, &result) != 0 || result == nullptr) return found;
    const hb_cell_t *cell = nullptr;
    if (hb_result_get_cell(result, U("cf"), 2, Bytes(qualifier), qualifier.size(), &cell) == 0) {
      found = {std::string(reinterpret_cast<const char *>(cell->value), cell->value_len), cell->ts};
    }
    hb_result_destroy(result);
    return found;
  };
  hb_cell_t cell = CellOfN(nullptr);
  int64_t expected = 0;
  for (int32_t amount : {5, -2, 40, INT32_MAX, INT32_MAX, INT32_MAX, -7}) {
    expected += amount;
    SCOPED_TRACE(expected);
    hb_increment_t increment = nullptr;
    ASSERT_EQ(hb_increment_create(U("counter"), 7, &increment), 0);
    ASSERT_EQ(hb_increment_add_column(increment, &cell, amount), 0);
    ASSERT_EQ(hb_mutation_set_table(increment, table_.data(), table_.size()), 0);
    MutationOutcome outcome;
    ASSERT_EQ(hb_mutation_send(client_, increment, KeepFirstValue, &outcome), 0);
    outcome.latch.WaitFor(1);
    EXPECT_EQ(outcome.latch.errors()[0], 0);
    EXPECT_EQ(outcome.value, CounterBytes(expected));
    const std::pair<std::string, int64_t> stored = StoredCell("counter", "n");
    EXPECT_EQ(outcome.value, stored.first);
    EXPECT_EQ(outcome.time, INT64_MAX);
    EXPECT_NE(stored.second, INT64_MAX);
    hb_mutation_destroy(increment);
  }
  EXPECT_GT(expected, int64_t{1} << 32);
  cell.qualifier = U("s");
  std::string text;
  for (const char *piece : {"ab", "cde"}) {
    text += piece;
    hb_append_t append = nullptr;
    ASSERT_EQ(hb_append_create(U("texts"), 5, &append), 0);
    cell.value = U(piece);
    cell.value_len = std::strlen(piece);
    ASSERT_EQ(hb_append_add_column(append, &cell), 0);
    ASSERT_EQ(hb_mutation_set_table(append, table_.data(), table_.size()), 0);
    MutationOutcome outcome;
    ASSERT_EQ(hb_mutation_send(client_, append, KeepFirstValue, &outcome), 0);
    outcome.latch.WaitFor(1);
    EXPECT_EQ(outcome.latch.errors()[0], 0);
    EXPECT_EQ(outcome.value, text);
    const std::pair<std::string, int64_t> stored = StoredCell("texts", "s");
    EXPECT_EQ(stored.first, text);
    EXPECT_EQ(outcome.time, INT64_MAX);
    EXPECT_NE(stored.second, INT64_MAX);
    hb_mutation_destroy(append);
  }
}

// A get's time range is [min, max): an empty or inverted range is taken
// and reads no cell, a negative bound is refused.
TEST_F(HbaseTableTest, AGetsTimeRangeIsTakenAsGiven) {
  for (int64_t ts : {5, 10}) {
    hb_put_t put = nullptr;
    ASSERT_EQ(hb_put_create(U("timed"), 5, &put), 0);
    ASSERT_EQ(hb_put_add_ts_column(put, U("cf"), 2, U("q"), 1, ts == 5 ? U("five") : U("ten"),
                                   ts == 5 ? 4 : 3, ts),
              0);
    ASSERT_EQ(hb_mutation_set_table(put, table_.data(), table_.size()), 0);
    CallbackLatch done;
    ASSERT_EQ(hb_mutation_send(client_, put, CountMutation, &done), 0);
    Flush();
    done.WaitFor(1);
    ASSERT_EQ(done.errors(), std::vector<int32_t>{0});
    hb_mutation_destroy(put);
  }
  const struct Case {
    const char *name;
    int64_t min, max;
    int32_t set;
    std::string value;  // of cf:q, "<none>" when not read
  } cases[] = {
      {"all", 0, INT64_MAX, 0, "ten"},
      {"the first only", 5, 6, 0, "five"},
      {"inverted", 10, 5, 0, "<none>"},
      {"empty", 5, 5, 0, "<none>"},
      {"negative", -1, 10, 22, "ten"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hb_get_t get = nullptr;
    ASSERT_EQ(hb_get_create(U("timed"), 5, &get), 0);
    ASSERT_EQ(hb_get_set_table(get, table_.data(), table_.size()), 0);
    EXPECT_EQ(hb_get_set_timerange(get, c.min, c.max), c.set);
    struct Got {
      CallbackLatch latch;
      std::string value = "<none>";
    } got;
    ASSERT_EQ(hb_get_send(
                  client_, get,
                  [](int32_t err, hb_client_t, hb_get_t, hb_result_t result, void *data) {
                    auto *g = static_cast<Got *>(data);
                    if (result != nullptr) {
                      g->value = Value(result, "cf", "q");
                      hb_result_destroy(result);
                    }
                    g->latch.Hit(err);
                  },
                  &got),
              0);
    got.latch.WaitFor(1);
    EXPECT_EQ(got.latch.errors(), std::vector<int32_t>{0});
    EXPECT_EQ(got.value, c.value);
    hb_get_destroy(get);
  }
}

// A put is buffered by its send, but its callback always comes from a
// library thread, never inside the send: also for a put without cells,
// whose write is done at once, and for one the send flushes itself.
TEST_F(HbaseTableTest, PutCallbacksComeFromLibraryThreads) {
  struct Heard {
    CallbackLatch latch;
    std::atomic<int> onSender{0};
    pthread_t sender;
  };
  const struct Case {
    const char *name;
    bool withCell;
    bool bufferable;
  } cases[] = {{"buffered", true, true}, {"not buffered", true, false},
               {"no cells", false, true}, {"no cells, not buffered", false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Heard heard;
    heard.sender = pthread_self();
    std::vector<hb_put_t> puts(20);
    for (size_t i = 0; i < puts.size(); ++i) {
      static const std::string key = "from-library";
      ASSERT_EQ(hb_put_create(Bytes(key), key.size(), &puts[i]), 0);
      if (c.withCell) {
        ASSERT_EQ(hb_put_add_column(puts[i], U("cf"), 2, U("q"), 1, U("v"), 1), 0);
      }
      ASSERT_EQ(hb_mutation_set_table(puts[i], table_.data(), table_.size()), 0);
      ASSERT_EQ(hb_mutation_set_bufferable(puts[i], c.bufferable), 0);
      ASSERT_EQ(hb_mutation_send(
                    client_, puts[i],
                    [](int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void *data) {
                      auto *h = static_cast<Heard *>(data);
                      EXPECT_EQ(result, nullptr);
                      if (pthread_equal(pthread_self(), h->sender)) ++h->onSender;
                      h->latch.Hit(err);
                    },
                    &heard),
                0);
    }
    Flush();
    heard.latch.WaitFor(static_cast<int>(puts.size()));
    EXPECT_EQ(heard.onSender.load(), 0);
    for (int32_t err : heard.latch.errors()) EXPECT_EQ(err, 0);
    for (hb_put_t put : puts) hb_mutation_destroy(put);
  }
}

// An increment or append of a row goes to the server after the puts of
// that row buffered before it, as the program sent them.
TEST_F(HbaseTableTest, ReadModifyWritesFollowTheRowsBufferedPuts) {
  constexpr int32_t kTableProgram = 35;
  constexpr uint16_t kPut = 1, kIncrement = 4, kAppend = 6;
  testcluster::Switchboard &board = HbaseSimCluster()->switchboard();
  hb_cell_t cell = CellOfN("x");
  for (uint16_t procedure : {kIncrement, kAppend}) {
    SCOPED_TRACE(procedure);
    const std::string key = "rmw-" + std::to_string(procedure);
    hb_put_t put = nullptr;
    ASSERT_EQ(hb_put_create(Bytes(key), key.size(), &put), 0);
    ASSERT_EQ(hb_put_add_column(put, U("cf"), 2, U("q"), 1, U("v"), 1), 0);
    ASSERT_EQ(hb_mutation_set_table(put, table_.data(), table_.size()), 0);
    hb_mutation_t rmw = nullptr;
    if (procedure == kIncrement) {
      ASSERT_EQ(hb_increment_create(Bytes(key), key.size(), &rmw), 0);
      ASSERT_EQ(hb_increment_add_column(rmw, &cell, 1), 0);
    } else {
      ASSERT_EQ(hb_append_create(Bytes(key), key.size(), &rmw), 0);
      ASSERT_EQ(hb_append_add_column(rmw, &cell), 0);
    }
    ASSERT_EQ(hb_mutation_set_table(rmw, table_.data(), table_.size()), 0);
    const size_t before = board.Requests().size();
    CallbackLatch done;
    ASSERT_EQ(hb_mutation_send(client_, put, CountMutation, &done), 0);
    ASSERT_EQ(hb_mutation_send(client_, rmw, CountMutation, &done), 0);
    done.WaitFor(2);
    EXPECT_EQ(done.errors(), (std::vector<int32_t>{0, 0}));
    std::vector<uint16_t> sent;
    const std::vector<testcluster::RequestRecord> requests = board.Requests();
    for (size_t i = before; i < requests.size(); ++i) {
      if (requests[i].program != kTableProgram) continue;
      if (requests[i].procedure == kPut || requests[i].procedure == procedure) {
        sent.push_back(requests[i].procedure);
      }
    }
    EXPECT_EQ(sent, (std::vector<uint16_t>{kPut, procedure}));
    hb_mutation_destroy(put);
    hb_mutation_destroy(rmw);
  }
}

// A table that answers "stale" once: each kind of mutation and a get retry
// once through a fresh open of the table, call back exactly once, and
// flush and destroy still complete.
TEST_F(HbaseTableTest, StaleTableIsRetriedOnceAndCallsBackOnce) {
  ASSERT_EQ(PutRow("warm", {{"q", "v"}}, false), 0);
  hb_cell_t cell = CellOfN("x");
  testcluster::TableModel &tables = HbaseSimCluster()->tables();
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    hb_mutation_t m = nullptr;
    if (kind == 0) {
      ASSERT_EQ(hb_increment_create(U("counter"), 7, &m), 0);
      ASSERT_EQ(hb_increment_add_column(m, &cell, 3), 0);
      tables.AddQuirk(testcluster::TableQuirk::kStaleRow);
    } else if (kind == 1) {
      ASSERT_EQ(hb_append_create(U("text"), 4, &m), 0);
      ASSERT_EQ(hb_append_add_column(m, &cell), 0);
      tables.AddQuirk(testcluster::TableQuirk::kStaleRow);
    } else {
      // The put path answers a stale row itself; its one answer comes back.
      ASSERT_EQ(hb_put_create(U("text"), 4, &m), 0);
      ASSERT_EQ(hb_put_add_cell(m, &cell), 0);
      tables.ScriptPutStatuses({{116}});
    }
    ASSERT_EQ(hb_mutation_set_table(m, table_.data(), table_.size()), 0);
    CallbackLatch done;
    ASSERT_EQ(hb_mutation_send(client_, m, CountMutation, &done), 0);
    Flush();
    ASSERT_EQ(done.count(), 1);
    if (kind < 2) {
      EXPECT_EQ(done.errors()[0], 0);
    }
    hb_mutation_destroy(m);
  }
  tables.ScriptGetStatuses("warm", {116});
  hb_result_t result = nullptr;
  EXPECT_EQ(GetRow("warm", &result), 0);
  EXPECT_EQ(Value(result, "cf", "q"), "v");
  hb_result_destroy(result);
}

// A tablet in a container the location server does not know: the append
// and the increment fail with the sender's error as it is, the cache's
// error negated (no such entry: -2), and nothing is written.
TEST_F(HbaseTableTest, ARowWithoutAServerFailsWithTheSendersError) {
  HbaseSimCluster()->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    for (testcluster::SimTablet &tablet : t.tablets) tablet.fid.cid = 4040;
  });
  hb_cell_t cell = CellOfN("x");
  for (bool append : {true, false}) {
    SCOPED_TRACE(append ? "append" : "increment");
    hb_mutation_t m = nullptr;
    if (append) {
      ASSERT_EQ(hb_append_create(U("nowhere"), 7, &m), 0);
      ASSERT_EQ(hb_append_add_column(m, &cell), 0);
    } else {
      ASSERT_EQ(hb_increment_create(U("nowhere"), 7, &m), 0);
      ASSERT_EQ(hb_increment_add_column(m, &cell, 3), 0);
    }
    ASSERT_EQ(hb_mutation_set_table(m, table_.data(), table_.size()), 0);
    CallbackLatch done;
    ASSERT_EQ(hb_mutation_send(client_, m, CountMutation, &done), 0);
    done.WaitFor(1);
    EXPECT_EQ(done.errors()[0], -2);
    hb_mutation_destroy(m);
  }
  EXPECT_EQ(HbaseSimCluster()->tables().RowCount(tableFid_), 0u);
}

// A buffered put whose tablet nobody serves: its flush ends with the
// sender's error as the sender gave it (the cache's error negated).
TEST_F(HbaseTableTest, ABufferedPutWithoutAServerHearsTheSendersError) {
  HbaseSimCluster()->tables().WithTable(tableFid_, [](testcluster::SimTable &t) {
    for (testcluster::SimTablet &tablet : t.tablets) tablet.fid.cid = 4040;
  });
  hb_put_t put = nullptr;
  ASSERT_EQ(hb_put_create(U("nowhere"), 7, &put), 0);
  ASSERT_EQ(hb_put_add_column(put, U("cf"), 2, U("q"), 1, U("v"), 1), 0);
  ASSERT_EQ(hb_mutation_set_table(put, table_.data(), table_.size()), 0);
  CallbackLatch done;
  ASSERT_EQ(hb_mutation_send(client_, put, CountMutation, &done), 0);
  Flush();
  done.WaitFor(1);
  EXPECT_EQ(done.errors(), std::vector<int32_t>{-2});
  hb_mutation_destroy(put);
  EXPECT_EQ(HbaseSimCluster()->tables().RowCount(tableFid_), 0u);
}

// Sends from several threads through one client; a flush asked after all
// sends sees every one of their callbacks before its own.
TEST_F(HbaseTableTest, FlushFollowsEveryMutationSentBeforeIt) {
  constexpr int kThreads = 8, kRows = 40;
  CallbackLatch done;
  std::vector<std::string> keys;
  for (int i = 0; i < kThreads * kRows; ++i) keys.push_back("k" + std::to_string(1000 + i));
  std::vector<hb_put_t> puts(keys.size());
  static const std::string value = "v";
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(hb_put_create(Bytes(keys[i]), keys[i].size(), &puts[i]), 0);
    ASSERT_EQ(hb_put_add_column(puts[i], U("cf"), 2, U("q"), 1, Bytes(value), 1), 0);
    ASSERT_EQ(hb_mutation_set_table(puts[i], table_.data(), table_.size()), 0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRows; ++i) {
        EXPECT_EQ(hb_mutation_send(client_, puts[t * kRows + i], CountMutation, &done), 0);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  struct FlushSeen {
    CallbackLatch *puts;
    CallbackLatch flushed;
    int seen = -1;
  } flush{&done, {}, -1};
  ASSERT_EQ(hb_client_flush(
                client_, [](int32_t err, hb_client_t, void *data) {
                  auto *f = static_cast<FlushSeen *>(data);
                  f->seen = f->puts->count();
                  f->flushed.Hit(err);
                },
                &flush),
            0);
  flush.flushed.WaitFor(1);
  EXPECT_EQ(flush.seen, kThreads * kRows);
  for (int32_t err : done.errors()) EXPECT_EQ(err, 0);
  for (hb_put_t put : puts) hb_mutation_destroy(put);
  hb_result_t result = nullptr;
  ASSERT_EQ(GetRow(keys.back(), &result), 0);
  EXPECT_EQ(Value(result, "cf", "q"), "v");
  hb_result_destroy(result);
}

// A flush of the put buffers that fails, for one row or for the whole
// request: each buffered put hears its own outcome once, the client's
// flush answers behind them, and the table is usable afterwards.
TEST_F(HbaseTableTest, FailedBufferFlushesReachEachPutOnce) {
  const struct Case {
    const char *name;
    std::vector<int32_t> rowStatuses;  // empty: the request fails as a whole
    int32_t requestStatus;
    // Per row, in key order: the error heard, and whether it was written.
    // A refused row fails the flush it was in for every row of it.
    std::vector<int32_t> heard;
    std::vector<bool> written;
  } cases[] = {
      {"one row refused", {0, 13, 0}, 0, {13, 13, 13}, {true, false, true}},
      {"the request refused", {}, 13, {13, 13, 13}, {false, false, false}},
  };
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "f" + std::to_string(round++) + "-";
    if (!c.rowStatuses.empty()) HbaseSimCluster()->tables().ScriptPutStatuses({c.rowStatuses});
    if (c.requestStatus != 0) {
      HbaseSimCluster()->switchboard().Script(35, 1,
                                              {testcluster::Outcome::Status(c.requestStatus)});
    }
    std::vector<std::string> keys = {prefix + "a", prefix + "b", prefix + "c"};
    std::vector<CallbackLatch> heard(keys.size());
    std::vector<hb_put_t> puts(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(hb_put_create(Bytes(keys[i]), keys[i].size(), &puts[i]), 0);
      ASSERT_EQ(hb_put_add_column(puts[i], U("cf"), 2, U("q"), 1, U("v"), 1), 0);
      ASSERT_EQ(hb_mutation_set_table(puts[i], table_.data(), table_.size()), 0);
      ASSERT_EQ(hb_mutation_send(client_, puts[i], CountMutation, &heard[i]), 0);
    }
    Flush();
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(heard[i].count(), 1) << keys[i];
      EXPECT_EQ(heard[i].errors(), std::vector<int32_t>{c.heard[i]}) << keys[i];
      hb_result_t result = nullptr;
      ASSERT_EQ(GetRow(keys[i], &result), 0);
      EXPECT_EQ(Value(result, "cf", "q"), c.written[i] ? "v" : "<none>") << keys[i];
      if (result != nullptr) hb_result_destroy(result);
    }
    // The table takes the refused rows when they are sent again.
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!c.written[i]) {
        EXPECT_EQ(PutRow(keys[i], {{"q", "again"}}, true), 0);
      }
    }
    for (hb_put_t put : puts) hb_mutation_destroy(put);
  }
}

// A destroy asked while gets run is answered after the last of them.
// A row the server answers busy for longer than a minute of back-off is
// sent again until the server takes it: the put hears success and the row
// reads back.
TEST_F(HbaseTableTest, ARowRefusedAsBusyIsWrittenOnceTheServerTakesIt) {
  // The pauses between resends (100 ms and more) are skipped; shorter
  // waits and the replies keep real time.
  testing::BackoffClock clock;
  clock.RecordLongSleeps(100'000'000);
  ScopedClockOverride use(clock);
  constexpr size_t kRefusals = 80;
  HbaseSimCluster()->tables().ScriptPutStatuses(
      std::vector<std::vector<int32_t>>(kRefusals, std::vector<int32_t>{11}));
  const int64_t before = clock.MonotonicNanos();
  EXPECT_EQ(PutRow("busy", {{"q", "v"}}, true), 0);
  // 100 ms, 200 ms, ... 1 s, then every second: past a minute of refusals.
  EXPECT_GE(clock.MonotonicNanos() - before, 75'500'000'000);
  hb_result_t result = nullptr;
  ASSERT_EQ(GetRow("busy", &result), 0);
  EXPECT_EQ(Value(result, "cf", "q"), "v");
  hb_result_destroy(result);
}

TEST_F(HbaseTableTest, DestroyWaitsForGetsInFlight) {
  ASSERT_EQ(PutRow("r", {{"q", "v"}}, false), 0);
  constexpr int kGets = 32;
  CallbackLatch gets;
  std::vector<hb_get_t> handles(kGets);
  static const std::string key = "r";
  for (hb_get_t &get : handles) {
    ASSERT_EQ(hb_get_create(Bytes(key), 1, &get), 0);
    ASSERT_EQ(hb_get_set_table(get, table_.data(), table_.size()), 0);
    ASSERT_EQ(hb_get_send(
                  client_, get,
                  [](int32_t err, hb_client_t, hb_get_t, hb_result_t result, void *latch) {
                    if (result != nullptr) hb_result_destroy(result);
                    static_cast<CallbackLatch *>(latch)->Hit(err);
                  },
                  &gets),
              0);
  }
  struct DestroySeen {
    CallbackLatch *gets;
    CallbackLatch destroyed;
    int seen = -1;
  } destroy{&gets, {}, -1};
  ASSERT_EQ(hb_client_destroy(
                client_, [](int32_t err, hb_client_t, void *data) {
                  auto *d = static_cast<DestroySeen *>(data);
                  d->seen = d->gets->count();
                  d->destroyed.Hit(err);
                },
                &destroy),
            0);
  client_ = nullptr;
  destroy.destroyed.WaitFor(1);
  EXPECT_EQ(destroy.seen, kGets);
  EXPECT_EQ(destroy.destroyed.errors()[0], 0);
  for (int32_t err : gets.errors()) EXPECT_EQ(err, 0);
  for (hb_get_t get : handles) hb_get_destroy(get);
}

TEST_F(HbaseTableTest, SendFailuresReachTheCallbackOnTheCallingThread) {
  struct Seen {
    int calls = 0;
    int32_t err = -1;
    std::thread::id thread;
  };
  auto record = [](int32_t err, hb_client_t, hb_get_t, hb_result_t, void *data) {
    auto *seen = static_cast<Seen *>(data);
    ++seen->calls;
    seen->err = err;
    seen->thread = std::this_thread::get_id();
  };
  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(U("r"), 1, &get), 0);
  EXPECT_EQ(hb_get_send(client_, get, nullptr, nullptr), 22);
  const std::string missing = table_ + "-missing";
  const std::string noFamily = "zz";
  struct Case {
    const char *name;
    hb_client_t client;
    const std::string *table;
    const std::string *family;
    int32_t err;
  } cases[] = {
      {"null client", nullptr, &table_, nullptr, 22},
      {"no table", client_, nullptr, nullptr, 22},
      {"missing table", client_, &missing, nullptr, 2},
      {"unknown family", client_, &table_, &noFamily, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    hb_get_t one = nullptr;
    ASSERT_EQ(hb_get_create(U("r"), 1, &one), 0);
    if (c.table != nullptr) hb_get_set_table(one, c.table->data(), c.table->size());
    if (c.family != nullptr) hb_get_add_column(one, Bytes(*c.family), c.family->size(), nullptr, 0);
    Seen seen;
    EXPECT_EQ(hb_get_send(c.client, one, record, &seen), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.err, c.err);
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
    hb_get_destroy(one);
  }
  hb_get_destroy(get);
  // A mutation without a table.
  hb_put_t put = nullptr;
  ASSERT_EQ(hb_put_create(U("r"), 1, &put), 0);
  CallbackLatch done;
  EXPECT_EQ(hb_mutation_send(client_, put, CountMutation, &done), 0);
  EXPECT_EQ(done.errors(), std::vector<int32_t>{22});
  // A cell of an empty family names no family of the table.
  hb_cell_t cell{};
  cell.family = U("");
  cell.qualifier = U("q");
  cell.qualifier_len = 1;
  cell.value = U("v");
  cell.value_len = 1;
  ASSERT_EQ(hb_put_add_cell(put, &cell), 0);
  ASSERT_EQ(hb_mutation_set_table(put, table_.data(), table_.size()), 0);
  CallbackLatch refused;
  EXPECT_EQ(hb_mutation_send(client_, put, CountMutation, &refused), 0);
  EXPECT_EQ(refused.errors(), std::vector<int32_t>{2});
  hb_mutation_destroy(put);
}

// A send whose table name no rule maps writes that line and no line of
// the table's preparation, which it never starts.
TEST_F(HbaseTableTest, AnUnmappedTableNameIsReportedOnce) {
  static const std::string unmapped = "no-rule-maps-this-name";
  static const std::string mapped =
      "Table " + unmapped + " could not be interpretted as Tesk Table";
  struct Case {
    const char *name;
    std::function<void(CallbackLatch *)> send;
    const char *preparation;  // the line of a failed preparation
  } cases[] = {
      {"get",
       [&](CallbackLatch *done) {
         hb_get_t get = nullptr;
         ASSERT_EQ(hb_get_create(U("r"), 1, &get), 0);
         ASSERT_EQ(hb_get_set_table(get, unmapped.data(), unmapped.size()), 0);
         ASSERT_EQ(hb_get_send(
                       client_, get,
                       [](int32_t err, hb_client_t, hb_get_t, hb_result_t, void *latch) {
                         static_cast<CallbackLatch *>(latch)->Hit(err);
                       },
                       done),
                   0);
         hb_get_destroy(get);
       },
       "Could not prepare get request"},
      {"put",
       [&](CallbackLatch *done) {
         hb_put_t put = nullptr;
         ASSERT_EQ(hb_put_create(U("r"), 1, &put), 0);
         ASSERT_EQ(hb_put_add_column(put, U("cf"), 2, U("q"), 1, U("v"), 1), 0);
         ASSERT_EQ(hb_mutation_set_table(put, unmapped.data(), unmapped.size()), 0);
         ASSERT_EQ(hb_mutation_send(client_, put, CountMutation, done), 0);
         hb_mutation_destroy(put);
       },
       "Could not open table"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CallbackLatch done;
    const std::string lines =
        testing_support::TraceOf({TraceModule::LibHdfsApi}, [&] { c.send(&done); });
    EXPECT_EQ(done.errors(), std::vector<int32_t>{22});
    EXPECT_NE(lines.find(mapped), std::string::npos) << lines;
    EXPECT_EQ(lines.find(mapped), lines.rfind(mapped)) << lines;
    EXPECT_EQ(lines.find(c.preparation), std::string::npos) << lines;
  }
}

TEST_F(HbaseTableTest, FlushOfAnIdleClientAnswersBeforeReturning) {
  int calls = 0;
  ASSERT_EQ(hb_client_flush(
                client_, [](int32_t err, hb_client_t, void *data) {
                  EXPECT_EQ(err, 0);
                  ++*static_cast<int *>(data);
                },
                &calls),
            0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(hb_client_flush(client_, nullptr, nullptr), 22);
  // A null client answers through the callback, at once, with 22.
  calls = 0;
  EXPECT_EQ(hb_client_flush(
                nullptr,
                [](int32_t err, hb_client_t client, void *data) {
                  EXPECT_EQ(err, 22);
                  EXPECT_EQ(client, nullptr);
                  ++*static_cast<int *>(data);
                },
                &calls),
            0);
  EXPECT_EQ(calls, 1);
}

// References on the connection's open table `path` (0 when it has none).
uint64_t TableReferences(hb_connection_t connection, const std::string &path) {
  auto *c = reinterpret_cast<TeskDBConnectionHandle *>(connection);
  std::lock_guard<std::mutex> lock(c->mutex);
  TableInodeEntry *entry = c->cache.Lookup(path);
  return entry == nullptr ? 0 : entry->refCount.load();
}

// A flush or destroy asked while the client's puts sit in their buffer
// writes them and returns only once the server has answered them: while
// the server holds the answers back the call does not return, and right
// after it returns a get of another connection reads every row. Its
// callback comes behind the callbacks of those puts. A destroyed client
// has given back its tables when the program hears it is gone (the
// connection may go next).
TEST_F(HbaseTableTest, FlushAndDestroyReturnOnceTheirPutsAreAnswered) {
  constexpr int32_t kTableProgram = 35;
  constexpr uint16_t kPut = 1;
  constexpr int kPuts = 3;
  testcluster::Switchboard &board = HbaseSimCluster()->switchboard();
  struct Seen {
    CallbackLatch *puts;
    hb_connection_t connection;
    const std::string *table;
    CallbackLatch answered;
    int seen = -1;
    uint64_t references = 0;
  };
  auto hear = [](int32_t err, hb_client_t, void *data) {
    auto *s = static_cast<Seen *>(data);
    s->seen = s->puts->count();
    s->references = TableReferences(s->connection, *s->table);
    s->answered.Hit(err);
  };
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "flush");
    const uint64_t references = TableReferences(connection_, table_);
    hb_client_t client = nullptr;
    ASSERT_EQ(hb_client_create(connection_, &client), 0);
    // The API keeps the key pointers: the keys are made first.
    std::vector<std::string> keys;
    for (int i = 0; i < kPuts; ++i) {
      keys.push_back(std::string(destroy ? "d" : "f") + "-held-" + std::to_string(i));
    }
    std::vector<hb_put_t> puts(kPuts);
    static const std::string value = "held";
    for (int i = 0; i < kPuts; ++i) {
      ASSERT_EQ(hb_put_create(Bytes(keys[i]), keys[i].size(), &puts[i]), 0);
      ASSERT_EQ(hb_put_add_column(puts[i], U("cf"), 2, U("q"), 1, Bytes(value), value.size()), 0);
      ASSERT_EQ(hb_mutation_set_table(puts[i], table_.data(), table_.size()), 0);
    }
    CallbackLatch done;
    Seen seen{&done, connection_, &table_, {}, -1, 0};
    const size_t sent = board.Count(kTableProgram, kPut);
    board.Hold(kTableProgram, kPut);
    for (hb_put_t put : puts) EXPECT_EQ(hb_mutation_send(client, put, CountMutation, &done), 0);
    std::atomic<bool> released{false};
    bool releasedAtReturn = false;
    int32_t asked = -1;
    std::vector<std::string> readAtReturn;
    std::thread asker([&] {
      asked = destroy ? hb_client_destroy(client, hear, &seen)
                      : hb_client_flush(client, hear, &seen);
      releasedAtReturn = released.load();
      for (const std::string &key : keys) readAtReturn.push_back(ValueOnTheServer(table_, key));
    });
    // The puts reach the server, which holds the answer back.
    EXPECT_TRUE(board.WaitForRequests(kTableProgram, kPut, sent + 1, std::chrono::minutes(5)));
    const int heardBeforeRelease = done.count() + seen.answered.count();
    released.store(true);
    board.Release(kTableProgram, kPut);
    asker.join();
    ASSERT_EQ(asked, 0);
    EXPECT_EQ(heardBeforeRelease, 0);
    EXPECT_TRUE(releasedAtReturn);
    EXPECT_EQ(readAtReturn, std::vector<std::string>(kPuts, value));
    seen.answered.WaitFor(1);
    EXPECT_EQ(seen.seen, kPuts);
    // The puts gave their table back before the request was answered.
    EXPECT_EQ(seen.references, references);
    EXPECT_EQ(seen.answered.errors(), std::vector<int32_t>{0});
    EXPECT_EQ(done.errors(), std::vector<int32_t>(kPuts, 0));
    if (!destroy) {
      EXPECT_EQ(DestroyClient(client), 0);
    }
    for (hb_put_t put : puts) hb_mutation_destroy(put);
  }
}

// Results outlive the client that got them: their cells stay readable and
// destroying them gives back their table, whether the client went first or
// not (run under ASan or valgrind, a read of the freed client shows). Once
// the connection is gone too, a result answers 22 and still destroys.
TEST_F(HbaseTableTest, ResultsOutliveTheirClient) {
  ASSERT_EQ(PutRow("r", {{"q", "v"}}, true), 0);
  hb_client_t other = nullptr;
  ASSERT_EQ(hb_client_create(connection_, &other), 0);
  std::swap(client_, other);
  hb_result_t results[3] = {};
  for (hb_result_t &result : results) ASSERT_EQ(GetRow("r", &result), 0);
  std::swap(client_, other);
  const uint64_t held = TableReferences(connection_, table_);
  EXPECT_EQ(DestroyClient(other), 0);
  // Each result keeps its table; the gone client held none.
  EXPECT_EQ(TableReferences(connection_, table_), held);
  EXPECT_EQ(Value(results[0], "cf", "q"), "v");
  const hb_cell_t *cell = nullptr;
  EXPECT_EQ(hb_result_get_cell_at(results[1], 0, &cell), 0);
  EXPECT_EQ(hb_result_destroy(results[0]), 0);
  EXPECT_EQ(TableReferences(connection_, table_), held - 1);
  ASSERT_EQ(hb_connection_destroy(connection_), 0);
  connection_ = nullptr;
  // Every question about its cells has the one answer, 22.
  EXPECT_EQ(hb_result_get_cell(results[1], U("cf"), 2, U("q"), 1, &cell), 22);
  EXPECT_EQ(hb_result_get_cell_at(results[1], 0, &cell), 22);
  size_t count = 7;
  EXPECT_EQ(hb_result_get_cell_count(results[1], &count), 22);
  EXPECT_EQ(count, 7u);
  const hb_cell_t **cells = nullptr;
  EXPECT_EQ(hb_result_get_cells(results[1], &cells, &count), 22);
  EXPECT_EQ(hb_result_destroy(results[1]), 0);
  EXPECT_EQ(hb_result_destroy(results[2]), 0);
  EXPECT_EQ(DestroyClient(client_), 22);
  client_ = nullptr;
}

// A table is held while an operation or a result uses it, by nobody
// between operations: a client keeps none of the tables it worked on.
TEST_F(HbaseTableTest, TablesAreHeldOnlyWhileInUse) {
  const std::string first = table_;
  std::vector<std::string> tables;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      table_ = first + "-more-" + std::to_string(i);
      MakeTable();
    }
    tables.push_back(table_);
    ASSERT_EQ(PutRow("r", {{"q", "v"}}, true), 0);
    hb_result_t result = nullptr;
    ASSERT_EQ(GetRow("r", &result), 0);
    EXPECT_EQ(TableReferences(connection_, table_), 1u);
    hb_result_destroy(result);
  }
  for (const std::string &table : tables) EXPECT_EQ(TableReferences(connection_, table), 0u);
}

// A client that outlives its connection answers 22 instead of touching
// the connection's freed tables.
TEST_F(HbaseTableTest, ClientOutlivingItsConnectionAnswers22) {
  ASSERT_EQ(PutRow("r", {{"q", "v"}}, true), 0);
  ASSERT_EQ(hb_connection_destroy(connection_), 0);
  connection_ = nullptr;
  hb_get_t get = nullptr;
  ASSERT_EQ(hb_get_create(U("r"), 1, &get), 0);
  ASSERT_EQ(hb_get_set_table(get, table_.data(), table_.size()), 0);
  CallbackLatch got;
  ASSERT_EQ(hb_get_send(
                client_, get,
                [](int32_t err, hb_client_t, hb_get_t, hb_result_t, void *latch) {
                  static_cast<CallbackLatch *>(latch)->Hit(err);
                },
                &got),
            0);
  EXPECT_EQ(got.errors(), std::vector<int32_t>{22});
  EXPECT_EQ(DestroyClient(client_), 22);
  client_ = nullptr;
  hb_get_destroy(get);
}

// A row holding a family the table has no name for (one made before the
// family's id was given away, say) cannot be handed out: a get answers
// "no memory", 12, as the name look-up left it, and no result.
TEST_F(HbaseTableTest, ARowWithAFamilyTheTableDoesNotNameAnswers12) {
  ASSERT_EQ(PutRow("unnamed", {{"q", "v"}}, false), 0);
  for (int32_t id : {77, 0}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(HbaseSimCluster()->tables().WithTable(tableFid_, [&](testcluster::SimTable &t) {
      testcluster::SimRow &row = t.rows.at("unnamed");
      row[id] = row.begin()->second;
    }));
    hb_result_t result = nullptr;
    EXPECT_EQ(GetRow("unnamed", &result), 12);
    EXPECT_EQ(result, nullptr);
    ASSERT_TRUE(HbaseSimCluster()->tables().WithTable(
        tableFid_, [&](testcluster::SimTable &t) { t.rows.at("unnamed").erase(id); }));
  }
}

}  // namespace
}  // namespace tesk
