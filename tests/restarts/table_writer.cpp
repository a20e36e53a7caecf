/*
 * Puts and deletes cells of one table, one awaited call per Step, and mirrors in rows_ what the
 * table must then hold; Verify reads each row back through a new connection and compares. A call
 * that fails may or may not have taken effect, so its row is marked failed, is not picked again,
 * and is checked against both outcomes. The client answers through callbacks, which Awaited turns
 * into a blocking wait with a time limit.
 */
#include "table_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace tesk::testing_restarts {

namespace {

// Cells are stamped with this plus the step, so each version of a cell has a stamp of its own that
// the test knows beforehand: step 6 writes at 1006.
constexpr int64_t kFirstStamp = 1000;

// The library reads these bytes until the call's callback: they are the
// caller's, kept while it waits.
const unsigned char *U(const std::string &text) {
  return reinterpret_cast<const unsigned char *>(text.data());
}
const unsigned char *U(const char *text) { return reinterpret_cast<const unsigned char *>(text); }

// Bytes of every value, zeros included, a length of their own.
std::string ValueOf(uint64_t step, char column) {
  // 1 to 300 bytes, never empty: step 2, column 'a' (97) gives 1 + 171 = 172. The seed below
  // differs by column as well, 6 for "a" and 7 for "b" at step 3.
  std::string value(1 + (step * 37 + static_cast<uint64_t>(column)) % 300, '\0');
  uint32_t x = 2463534242u + static_cast<uint32_t>(step * 2 + (column == 'b'));
  for (char &c : value) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return value;
}

// One callback awaited: shared with the callback, which may come after a
// waiter gave up.
struct Awaited {
  std::mutex mutex;
  std::condition_variable done;
  bool called = false;
  int32_t err = -1;
  // Keyed by "family:qualifier" and time stamp, as the cells of a Row are, so that Verify can
  // compare the two maps directly.
  std::map<std::pair<std::string, int64_t>, std::string> cells;  // a get's, family "f"

  // Copies the cells out before it destroys the result they belong to. They are filled in without
  // the lock, which works because a waiter reads them only after it has seen called, and that is
  // set under the lock afterwards.
  void Hit(int32_t error, hb_result_t result) {
    if (result != nullptr) {
      const hb_cell_t **list = nullptr;
      size_t count = 0;
      if (hb_result_get_cells(result, &list, &count) == 0) {
        for (size_t i = 0; i < count; ++i) {
          const hb_cell_t *cell = list[i];
          std::string family(reinterpret_cast<const char *>(cell->family), cell->family_len);
          std::string qualifier(reinterpret_cast<const char *>(cell->qualifier),
                                cell->qualifier_len);
          cells[{family + ":" + qualifier, cell->ts}] =
              std::string(reinterpret_cast<const char *>(cell->value), cell->value_len);
        }
      }
      hb_result_destroy(result);
    }
    std::lock_guard<std::mutex> lock(mutex);
    err = error;
    called = true;
    done.notify_all();
  }
  // False when kCallLimit passes without a callback. A callback that came before the wait began is
  // seen at once through called.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, kCallLimit, [&] { return called; });
  }
};

// extra is a heap-allocated shared_ptr made for this one call. Deleting it drops the callback's
// share; the Awaited lives on while the waiter still holds its own.
void OnMutation(int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void *extra) {
  auto *awaited = static_cast<std::shared_ptr<Awaited> *>(extra);
  (*awaited)->Hit(err, result);
  delete awaited;
}

void OnGet(int32_t err, hb_client_t, hb_get_t, hb_result_t result, void *extra) {
  auto *awaited = static_cast<std::shared_ptr<Awaited> *>(extra);
  (*awaited)->Hit(err, result);
  delete awaited;
}

// Here extra is the waiter's own Awaited, not a shared_ptr to it, so there is nothing to delete.
void OnAdminGone(int32_t err, hb_admin_t, void *extra) {
  static_cast<Awaited *>(extra)->Hit(err, nullptr);
}

void OnClientGone(int32_t err, hb_client_t, void *extra) {
  static_cast<Awaited *>(extra)->Hit(err, nullptr);
}

// Accepts nulls. Destroying a client completes through a callback, and the connection it runs on
// is destroyed only after waiting for that.
void DestroyClient(hb_client_t client, hb_connection_t connection) {
  if (client) {
    Awaited gone;
    if (hb_client_destroy(client, OnClientGone, &gone) == 0) {
      EXPECT_TRUE(gone.Wait());
    }
  }
  if (connection) hb_connection_destroy(connection);
}

}  // namespace

TableWriter::TableWriter(std::string path) : path_(std::move(path)) {
  if (hb_connection_create(nullptr, nullptr, &connection_) != 0) return;
  hb_admin_t admin = nullptr;
  if (hb_admin_create(connection_, &admin) != 0) return;
  hb_coldesc_t family = nullptr;
  const bool made = hb_coldesc_create(U("f"), 1, &family) == 0 &&
                    hb_coldesc_set_maxversions(family, 5) == 0 &&
                    hb_admin_table_create(admin, nullptr, path_.c_str(), &family, 1) == 0;
  if (family) hb_coldesc_destroy(family);
  Awaited gone;
  if (hb_admin_destroy(admin, OnAdminGone, &gone) == 0) gone.Wait();
  if (made && hb_client_create(connection_, &client_) != 0) client_ = nullptr;
}

TableWriter::~TableWriter() { DestroyClient(client_, connection_); }

// Returns 0 only when the callback reported 0; a refused send, a reported error and a missing
// callback all count as one failure. Callers treat any other value as an unknown outcome.
int32_t TableWriter::Send(CallCount *calls, const char *what, hb_mutation_t mutation) {
  auto awaited = std::make_shared<Awaited>();
  const auto start = std::chrono::steady_clock::now();
  int32_t err = hb_mutation_set_table(mutation, path_.c_str(), path_.size());
  // Not bufferable, so that the client sends it at once instead of holding it back for a batch
  // while Send waits.
  if (err == 0) err = hb_mutation_set_bufferable(mutation, false);
  if (err == 0) {
    err = hb_mutation_send(client_, mutation, OnMutation, new std::shared_ptr<Awaited>(awaited));
  }
  if (err == 0) {
    if (awaited->Wait()) {
      err = awaited->err;
    } else {
      faults_.push_back(std::string(what) + " was never called back");
      err = -1;
    }
  }
  NoteIfSlow(what, std::chrono::steady_clock::now() - start, &faults_);
  calls->Add();
  // The mutation is the callback's until it came.
  if (awaited->called) hb_mutation_destroy(mutation);
  if (err != 0) ++failures_;
  return err;
}

// Looks for a row that has not failed and holds the qualifier, or any such row if the qualifier is
// empty, starting at a place that varies by step: step 6 with 4 rows tries 2, 3, 0, 1. Null when
// there is none. The pointer leads into rows_, so use it before a row is added.
TableWriter::Row *TableWriter::Pick(uint64_t step, const std::string &qualifier) {
  for (size_t tries = 0; tries < rows_.size(); ++tries) {
    Row &row = rows_[(step * 7 + tries) % rows_.size()];
    if (row.failed) continue;
    bool holds = qualifier.empty();
    for (const auto &[cell, value] : row.cells) holds = holds || cell.first == qualifier;
    if (holds) return &row;
  }
  return nullptr;
}

// Of four steps, the first two add a row, the third writes a new version of "a" and the fourth
// deletes "b". If Pick finds no row for the latter two, the step adds a row instead.
void TableWriter::Step(CallCount *calls) {
  const uint64_t step = steps_++;
  const int64_t stamp = kFirstStamp + static_cast<int64_t>(step);
  Row *row = nullptr;
  if (step % 4 == 2) {
    // A new version of "a" on a row that has one.
    row = Pick(step, "f:a");
    if (row) {
      hb_put_t put = nullptr;
      const std::string value = ValueOf(step, 'a');
      ASSERT_EQ(hb_put_create(U(row->key), row->key.size(), &put), 0);
      ASSERT_EQ(hb_put_add_ts_column(put, U("f"), 1, U("a"), 1, U(value), value.size(), stamp),
                0);
      if (Send(calls, "a put of a version", put) == 0) {
        row->cells[{"f:a", stamp}] = value;
      } else {
        // Since Pick skips failed rows, a row has at most one call of unknown outcome, and
        // maybeWritten describes it completely.
        row->failed = true;
        row->maybeWritten[{"f:a", stamp}] = value;
      }
      return;
    }
  } else if (step % 4 == 3) {
    // Every version of "b" deleted.
    row = Pick(step, "f:b");
    if (row) {
      hb_delete_t del = nullptr;
      ASSERT_EQ(hb_delete_create(U(row->key), row->key.size(), &del), 0);
      ASSERT_EQ(hb_delete_add_column(del, U("f"), 1, U("b"), 1, HB_LATEST_TIMESTAMP),
                0);
      const bool deleted = Send(calls, "a delete", del) == 0;
      row->failed = !deleted;
      // After a failed delete the "b" cells stay in the model, and this flag lets Verify accept
      // them as present or gone.
      row->maybeDeletedB = !deleted;
      for (auto it = row->cells.begin(); it != row->cells.end() && deleted;) {
        it = it->first.first == "f:b" ? row->cells.erase(it) : std::next(it);
      }
      return;
    }
  }
  // A new row with "a" and "b".
  char key[32];
  std::snprintf(key, sizeof key, "r%06llu", static_cast<unsigned long long>(step));
  // Added before the put, so that a row whose put failed is read back too, and so that the put
  // uses the key bytes kept in rows_.
  rows_.push_back(Row{key, {}, false, {}, false});
  Row &added = rows_.back();
  hb_put_t put = nullptr;
  ASSERT_EQ(hb_put_create(U(added.key), added.key.size(), &put), 0);
  // Holds the value bytes until Send returns. Map entries do not move, so the bytes of "a" stay in
  // place when "b" is inserted.
  std::map<Cell, std::string> written;
  for (const char *qualifier : {"a", "b"}) {
    const std::string &value = written[{std::string("f:") + qualifier, stamp}] =
        ValueOf(step, qualifier[0]);
    ASSERT_EQ(hb_put_add_ts_column(put, U("f"), 1, U(qualifier), 1, U(value), value.size(),
                                   stamp),
              0);
  }
  if (Send(calls, "a put of a row", put) == 0) {
    added.cells = written;
  } else {
    added.failed = true;
    added.maybeWritten = written;
  }
}

void TableWriter::Verify() {
  for (const std::string &fault : faults_) ADD_FAILURE() << fault;
  hb_connection_t connection = nullptr;
  ASSERT_EQ(hb_connection_create(nullptr, nullptr, &connection), 0);
  hb_client_t client = nullptr;
  ASSERT_EQ(hb_client_create(connection, &client), 0);
  int acked = 0;
  for (const Row &row : rows_) {
    SCOPED_TRACE(row.key);
    hb_get_t get = nullptr;
    ASSERT_EQ(hb_get_create(U(row.key), row.key.size(), &get), 0);
    ASSERT_EQ(hb_get_set_table(get, path_.c_str(), path_.size()), 0);
    // The older versions of "a" are part of what a row must hold, so the get has to ask for more
    // than the newest.
    ASSERT_EQ(hb_get_set_num_versions(get, 5), 0);
    auto awaited = std::make_shared<Awaited>();
    ASSERT_EQ(hb_get_send(client, get, OnGet, new std::shared_ptr<Awaited>(awaited)), 0);
    ASSERT_TRUE(awaited->Wait()) << "a get was never called back";
    hb_get_destroy(get);
    ASSERT_EQ(awaited->err, 0);
    const std::map<Cell, std::string> &back = awaited->cells;
    if (!row.failed) {
      acked += !row.cells.empty();
      // With no failed call the match is exact: a missing version, a changed byte or a deleted "b"
      // that came back all fail.
      EXPECT_TRUE(back == row.cells)
          << back.size() << " cells read back, " << row.cells.size() << " kept";
      continue;
    }
    // What the acknowledged calls left is there (unless the failed call
    // was a delete of it); nothing else but what the failed call sent.
    for (const auto &[cell, value] : row.cells) {
      if (row.maybeDeletedB && cell.first == "f:b") continue;
      auto found = back.find(cell);
      EXPECT_TRUE(found != back.end() && found->second == value)
          << cell.first << "@" << cell.second << " is lost";
    }
    // The other direction: after a failed put at step 6, "f:a" at 1006 may be present, but only
    // with the value that was sent.
    for (const auto &[cell, value] : back) {
      auto kept = row.cells.find(cell);
      auto maybe = row.maybeWritten.find(cell);
      EXPECT_TRUE((kept != row.cells.end() && kept->second == value) ||
                  (maybe != row.maybeWritten.end() && maybe->second == value))
          << cell.first << "@" << cell.second << " was never written so";
    }
  }
  EXPECT_GT(acked, 0) << "no put was acknowledged";
  DestroyClient(client, connection);
  fprintf(stderr, "%zu rows, %d calls failed\n", rows_.size(), failures_);
}

}  // namespace tesk::testing_restarts
