/* A table application built from the installed header and library alone,
 * run against teskcluster in its own process, reading back through gets
 * and scans what its mutations did:
 * - a row's puts reach the server in the order they were sent: eight
 *   versions of each row's cell, bufferable, not bufferable and mixed,
 *   some with a client flush between them, from 1 and from 8 threads, read
 *   back as the last version; and a get sent after a put's callback reads
 *   that put's value;
 * - put and delete callbacks get no result, increments and appends one:
 *   the new value (the whole 8-byte counter, also past 2^32; the text
 *   appended to), never the amount sent;
 * - a get or scan applies its filter before its version count: the newest
 *   version the filter passes is read, not none;
 * - a table deleted and made again through a second connection is found
 *   again by the first one: its rows are gone, and new puts land in the
 *   new table; a put into a deleted table fails, never succeeds unseen;
 * - a scanner's last batch is an empty array, not NULL.
 * Prints "hbase walk ok" at the end.
 *   hbase_cluster_walk */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tesk/hbase.h>

#include "../hdfs/c_checks.h"

static const unsigned char kFamily[] = "cf";
static const unsigned char kQualifier[] = "q";

/* ---- callbacks, counted ---- */

typedef struct {
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int calls;
  int errors;
  int results; /* callbacks that were handed a result */
  int32_t last_err;
} Counter;

static void CounterInit(Counter *c) {
  pthread_mutex_init(&c->lock, NULL);
  pthread_cond_init(&c->changed, NULL);
  c->calls = c->errors = c->results = 0;
  c->last_err = -1;
}

static void CounterHit(Counter *c, int32_t err, int had_result) {
  pthread_mutex_lock(&c->lock);
  ++c->calls;
  if (err != 0) ++c->errors;
  if (had_result) ++c->results;
  c->last_err = err;
  pthread_cond_broadcast(&c->changed);
  pthread_mutex_unlock(&c->lock);
}

static void CounterWait(Counter *c, int calls) {
  pthread_mutex_lock(&c->lock);
  while (c->calls < calls) pthread_cond_wait(&c->changed, &c->lock);
  pthread_mutex_unlock(&c->lock);
}

static void OnFlush(int32_t err, hb_client_t client, void *extra) {
  (void)client;
  CounterHit((Counter *)extra, err, 0);
}

static void Flush(hb_client_t client) {
  Counter flushed;
  CounterInit(&flushed);
  CHECK_EQ(hb_client_flush(client, OnFlush, &flushed), 0);
  CounterWait(&flushed, 1);
  CHECK_EQ(flushed.last_err, 0);
}

static void DestroyClient(hb_client_t client) {
  Counter destroyed;
  CounterInit(&destroyed);
  CHECK_EQ(hb_client_destroy(client, OnFlush, &destroyed), 0);
  CounterWait(&destroyed, 1);
}

/* ---- mutations ---- */

/* A mutation's bytes, kept until its callback (the API refers to them). */
typedef struct {
  Counter *done;
  char key[32];
  char value[48];
  const char *table;
} Sending;

/* Puts and deletes are handed no result; the mutation goes with its bytes. */
static void OnWrite(int32_t err, hb_client_t client, hb_mutation_t mutation, hb_result_t result,
                    void *extra) {
  Sending *sending = (Sending *)extra;
  (void)client;
  if (result != NULL) hb_result_destroy(result);
  hb_mutation_destroy(mutation);
  CounterHit(sending->done, err, result != NULL);
  free(sending);
}

static Sending *NewSending(Counter *done, const char *table, const char *key, const char *value) {
  Sending *sending = (Sending *)malloc(sizeof *sending);
  sending->done = done;
  sending->table = table;
  snprintf(sending->key, sizeof sending->key, "%s", key);
  snprintf(sending->value, sizeof sending->value, "%s", value);
  return sending;
}

static void SendPut(hb_client_t client, const char *table, const char *key, const char *value,
                    int bufferable, Counter *done) {
  Sending *s = NewSending(done, table, key, value);
  hb_put_t put = NULL;
  CHECK_EQ(hb_put_create((const unsigned char *)s->key, strlen(s->key), &put), 0);
  CHECK_EQ(hb_put_add_column(put, kFamily, 2, kQualifier, 1, (const unsigned char *)s->value,
                             strlen(s->value)),
           0);
  CHECK_EQ(hb_mutation_set_table(put, table, strlen(table)), 0);
  CHECK_EQ(hb_mutation_set_bufferable(put, bufferable ? true : false), 0);
  CHECK_EQ(hb_mutation_send(client, put, OnWrite, s), 0);
}

/* ---- gets ---- */

typedef struct {
  Counter *done;
  char key[32];
  char expected[48];
  int *stale; /* rows that read something else than `expected` */
  pthread_mutex_t *stale_lock;
} Reading;

/* Copies `cell`'s value into `out` as a string: 0 when there is no cell or
 * it does not fit. */
static int CopyValue(const hb_cell_t *cell, char *out, size_t room) {
  if (cell == NULL || cell->value_len >= room) return 0;
  memcpy(out, cell->value, cell->value_len);
  out[cell->value_len] = '\0';
  return 1;
}

static int CellValue(hb_result_t result, char *out, size_t room) {
  const hb_cell_t *cell = NULL;
  return result != NULL && hb_result_get_cell(result, kFamily, 2, kQualifier, 1, &cell) == 0 &&
         CopyValue(cell, out, room);
}

static void OnRead(int32_t err, hb_client_t client, hb_get_t get, hb_result_t result,
                   void *extra) {
  Reading *reading = (Reading *)extra;
  char value[64];
  (void)client;
  if (!CellValue(result, value, sizeof value)) value[0] = '\0';
  if (err != 0 || strcmp(value, reading->expected) != 0) {
    pthread_mutex_lock(reading->stale_lock);
    ++*reading->stale;
    pthread_mutex_unlock(reading->stale_lock);
  }
  if (result != NULL) hb_result_destroy(result);
  hb_get_destroy(get);
  CounterHit(reading->done, err, result != NULL);
  free(reading);
}

static void SendGet(hb_client_t client, const char *table, const char *key, const char *expected,
                    Counter *done, int *stale, pthread_mutex_t *stale_lock) {
  Reading *r = (Reading *)malloc(sizeof *r);
  hb_get_t get = NULL;
  r->done = done;
  r->stale = stale;
  r->stale_lock = stale_lock;
  snprintf(r->key, sizeof r->key, "%s", key);
  snprintf(r->expected, sizeof r->expected, "%s", expected);
  CHECK_EQ(hb_get_create((const unsigned char *)r->key, strlen(r->key), &get), 0);
  CHECK_EQ(hb_get_set_table(get, table, strlen(table)), 0);
  CHECK_EQ(hb_get_send(client, get, OnRead, r), 0);
}

/* A callback heard: its error, and the cell value its result carried in
 * `value` ("" for none). */
typedef struct {
  Counter done;
  char value[64];
  size_t value_len;
} Answered;

static void OnOneGet(int32_t err, hb_client_t client, hb_get_t get, hb_result_t result,
                     void *extra) {
  Answered *one = (Answered *)extra;
  (void)client;
  (void)get;
  if (!CellValue(result, one->value, sizeof one->value)) one->value[0] = '\0';
  if (result != NULL) hb_result_destroy(result);
  CounterHit(&one->done, err, result != NULL);
}

static int32_t GetValue(hb_client_t client, const char *table, const char *key, char *value,
                        size_t room) {
  Answered one;
  hb_get_t get = NULL;
  CounterInit(&one.done);
  one.value[0] = '\0';
  CHECK_EQ(hb_get_create((const unsigned char *)key, strlen(key), &get), 0);
  CHECK_EQ(hb_get_set_table(get, table, strlen(table)), 0);
  CHECK_EQ(hb_get_send(client, get, OnOneGet, &one), 0);
  CounterWait(&one.done, 1);
  hb_get_destroy(get);
  snprintf(value, room, "%s", one.value);
  return one.done.last_err;
}

/* ---- administration ---- */

static void OnAdminDestroy(int32_t err, hb_admin_t admin, void *extra) {
  (void)admin;
  CounterHit((Counter *)extra, err, 0);
}

static void MakeTable(hb_connection_t connection, const char *table) {
  hb_admin_t admin = NULL;
  hb_coldesc_t family = NULL;
  Counter destroyed;
  CHECK_EQ(hb_admin_create(connection, &admin), 0);
  CHECK_EQ(hb_coldesc_create(kFamily, 2, &family), 0);
  CHECK_EQ(hb_admin_table_create(admin, NULL, table, &family, 1), 0);
  CHECK_EQ(hb_coldesc_destroy(family), 0);
  CounterInit(&destroyed);
  CHECK_EQ(hb_admin_destroy(admin, OnAdminDestroy, &destroyed), 0);
  CounterWait(&destroyed, 1);
}

static void DeleteTable(hb_connection_t connection, const char *table) {
  hb_admin_t admin = NULL;
  Counter destroyed;
  CHECK_EQ(hb_admin_create(connection, &admin), 0);
  CHECK_EQ(hb_admin_table_delete(admin, NULL, table), 0);
  CHECK_EQ(hb_admin_table_exists(admin, NULL, table), 2);
  CounterInit(&destroyed);
  CHECK_EQ(hb_admin_destroy(admin, OnAdminDestroy, &destroyed), 0);
  CounterWait(&destroyed, 1);
}

/* ---- a row's puts in order ---- */

enum { kVersions = 8, kRowsPerWriter = 500, kMaxWriters = 8 };
static const char kOrderTable[] = "/hbase-walk-order";

typedef struct {
  hb_connection_t connection;
  int writer;
  int stale;
  pthread_mutex_t stale_lock;
} Writer;

static void RowKey(int writer, int row, char *key, size_t room) {
  snprintf(key, room, "w%d-row%04d", writer, row);
}

/* Every row gets v0 .. v7 back to back: bufferable (rows 0 mod 3), every
 * other one not bufferable (1 mod 3), bufferable with a client flush asked
 * between v3 and v4 (2 mod 3); every 50 rows a flush is asked and not
 * waited for. Then one flush, waited for, and a get of each row. */
static void *WriteRows(void *arg) {
  Writer *w = (Writer *)arg;
  hb_client_t client = NULL;
  Counter written, read, flushes;
  int row, v, flushes_asked = 0;
  CounterInit(&written);
  CounterInit(&read);
  CounterInit(&flushes);
  CHECK_EQ(hb_client_create(w->connection, &client), 0);
  for (row = 0; row < kRowsPerWriter; ++row) {
    char key[24], value[48];
    RowKey(w->writer, row, key, sizeof key);
    for (v = 0; v < kVersions; ++v) {
      snprintf(value, sizeof value, "v%d-%s", v, key);
      SendPut(client, kOrderTable, key, value, row % 3 != 1 || v % 2 == 0, &written);
      if (row % 3 == 2 && v == 3) {
        CHECK_EQ(hb_client_flush(client, OnFlush, &flushes), 0);
        ++flushes_asked;
      }
    }
    if (row % 50 == 49) {
      CHECK_EQ(hb_client_flush(client, OnFlush, &flushes), 0);
      ++flushes_asked;
    }
  }
  Flush(client);
  CounterWait(&written, kRowsPerWriter * kVersions);
  CounterWait(&flushes, flushes_asked);
  CHECK_EQ(written.errors, 0);
  CHECK_EQ(written.results, 0);
  CHECK_EQ(flushes.errors, 0);
  for (row = 0; row < kRowsPerWriter; ++row) {
    char key[24], value[48];
    RowKey(w->writer, row, key, sizeof key);
    snprintf(value, sizeof value, "v%d-%s", kVersions - 1, key);
    SendGet(client, kOrderTable, key, value, &read, &w->stale, &w->stale_lock);
  }
  CounterWait(&read, kRowsPerWriter);
  DestroyClient(client);
  return NULL;
}

static void RowsKeepTheirOrder(hb_connection_t connection, int writers) {
  Writer w[kMaxWriters];
  pthread_t threads[kMaxWriters];
  int i, stale = 0;
  MakeTable(connection, kOrderTable);
  for (i = 0; i < writers; ++i) {
    w[i].connection = connection;
    w[i].writer = i;
    w[i].stale = 0;
    pthread_mutex_init(&w[i].stale_lock, NULL);
    pthread_create(&threads[i], NULL, WriteRows, &w[i]);
  }
  for (i = 0; i < writers; ++i) {
    pthread_join(threads[i], NULL);
    stale += w[i].stale;
  }
  if (stale != 0) {
    fprintf(stderr, "%d of %d rows read an older version (%d threads)\n", stale,
            writers * kRowsPerWriter, writers);
  }
  CHECK_EQ(stale, 0);
  DeleteTable(connection, kOrderTable);
}

/* Each get goes out once the put before it has been called back. */
static void GetsAfterPutsReadThem(hb_connection_t connection) {
  static const char table[] = "/hbase-walk-after";
  hb_client_t client = NULL;
  int v;
  MakeTable(connection, table);
  CHECK_EQ(hb_client_create(connection, &client), 0);
  for (v = 0; v < 40; ++v) {
    Counter put;
    char expected[32], value[64];
    const int bufferable = v % 2;
    CounterInit(&put);
    snprintf(expected, sizeof expected, "after-%d", v);
    SendPut(client, table, "one-row", expected, bufferable, &put);
    if (bufferable) Flush(client);
    CounterWait(&put, 1);
    CHECK_EQ(put.last_err, 0);
    CHECK_EQ(GetValue(client, table, "one-row", value, sizeof value), 0);
    CHECK(strcmp(value, expected) == 0);
  }
  DestroyClient(client);
  DeleteTable(connection, table);
}

/* ---- results of the callbacks ---- */

static void OnAnswer(int32_t err, hb_client_t client, hb_mutation_t mutation, hb_result_t result,
                     void *extra) {
  Answered *answered = (Answered *)extra;
  const hb_cell_t *cell = NULL;
  (void)client;
  (void)mutation;
  answered->value_len = 0;
  if (result == NULL || hb_result_get_cell_at(result, 0, &cell) != 0 ||
      !CopyValue(cell, answered->value, sizeof answered->value)) {
    answered->value[0] = '\0';
  } else {
    answered->value_len = cell->value_len;
  }
  if (result != NULL) hb_result_destroy(result);
  CounterHit(&answered->done, err, result != NULL);
}

static void Send(hb_client_t client, hb_mutation_t mutation, const char *table, Answered *answered) {
  CounterInit(&answered->done);
  CHECK_EQ(hb_mutation_set_table(mutation, table, strlen(table)), 0);
  CHECK_EQ(hb_mutation_send(client, mutation, OnAnswer, answered), 0);
}

/* The counter's 8 bytes, most significant first, as `answered` holds it. */
static long long CounterOf(const Answered *answered) {
  unsigned long long counter = 0;
  size_t i;
  for (i = 0; i < answered->value_len; ++i) {
    counter = counter << 8 | (unsigned char)answered->value[i];
  }
  return (long long)counter;
}

/* Each increment's callback holds the counter after it: the sum of every
 * amount so far (the first amount differs from the later ones, so a
 * delta passed back is seen), whole past 2^31 and 2^32. */
static void IncrementsAnswerTheNewCounter(hb_client_t client, const char *table) {
  static const int32_t amounts[] = {7, 5, 2147483647, 2147483647, 2147483647, -3};
  hb_cell_t cell;
  long long total = 0;
  size_t i;
  memset(&cell, 0, sizeof cell);
  cell.family = kFamily;
  cell.family_len = 2;
  cell.qualifier = kQualifier;
  cell.qualifier_len = 1;
  cell.ts = HB_LATEST_TIMESTAMP;
  for (i = 0; i < sizeof amounts / sizeof amounts[0]; ++i) {
    hb_increment_t increment = NULL;
    Answered answered;
    total += amounts[i];
    CHECK_EQ(hb_increment_create((const unsigned char *)"counter", 7, &increment), 0);
    CHECK_EQ(hb_increment_add_column(increment, &cell, amounts[i]), 0);
    Send(client, increment, table, &answered);
    CounterWait(&answered.done, 1);
    CHECK_EQ(answered.done.last_err, 0);
    CHECK_EQ(answered.done.results, 1);
    CHECK_EQ(answered.value_len, 8);
    CHECK_EQ(CounterOf(&answered), total);
    CHECK_EQ(hb_mutation_destroy(increment), 0);
  }
  CHECK(total > 4294967296LL);
}

static void CallbacksGetTheirResults(hb_connection_t connection) {
  static const char table[] = "/hbase-walk-results";
  hb_client_t client = NULL;
  hb_put_t put = NULL;
  hb_delete_t del = NULL;
  hb_append_t append = NULL;
  hb_cell_t cell;
  Answered answered;
  char value[64];
  MakeTable(connection, table);
  CHECK_EQ(hb_client_create(connection, &client), 0);

  /* An old time stamp: the append then writes at the server's time, which
   * the row delete's covers. (After a put of the same millisecond the append
   * would write just after it, where a delete of that millisecond does not
   * reach.) */
  CHECK_EQ(hb_put_create((const unsigned char *)"kept", 4, &put), 0);
  CHECK_EQ(hb_put_add_ts_column(put, kFamily, 2, kQualifier, 1, (const unsigned char *)"abc", 3,
                                1000),
           0);
  Send(client, put, table, &answered);
  Flush(client);
  CounterWait(&answered.done, 1);
  CHECK_EQ(answered.done.last_err, 0);
  CHECK_EQ(answered.done.results, 0);
  CHECK_EQ(hb_mutation_destroy(put), 0);

  memset(&cell, 0, sizeof cell);
  cell.family = kFamily;
  cell.family_len = 2;
  cell.qualifier = kQualifier;
  cell.qualifier_len = 1;
  cell.value = (const unsigned char *)"de";
  cell.value_len = 2;
  cell.ts = HB_LATEST_TIMESTAMP;
  CHECK_EQ(hb_append_create((const unsigned char *)"kept", 4, &append), 0);
  CHECK_EQ(hb_append_add_column(append, &cell), 0);
  Send(client, append, table, &answered);
  CounterWait(&answered.done, 1);
  CHECK_EQ(answered.done.last_err, 0);
  CHECK_EQ(answered.done.results, 1);
  CHECK(strcmp(answered.value, "abcde") == 0);
  CHECK_EQ(hb_mutation_destroy(append), 0);

  IncrementsAnswerTheNewCounter(client, table);

  CHECK_EQ(hb_delete_create((const unsigned char *)"kept", 4, &del), 0);
  CHECK_EQ(hb_mutation_set_bufferable(del, false), 0);
  Send(client, del, table, &answered);
  CounterWait(&answered.done, 1);
  CHECK_EQ(answered.done.last_err, 0);
  CHECK_EQ(answered.done.results, 0);
  CHECK_EQ(hb_mutation_destroy(del), 0);
  CHECK_EQ(GetValue(client, table, "kept", value, sizeof value), 0);
  CHECK(value[0] == '\0');
  DestroyClient(client);
  DeleteTable(connection, table);
}

/* ---- the filter before the version count ---- */

static void OnScannerGone(int32_t err, hb_scanner_t scanner, void *extra);

static void OnFiltered(int32_t err, hb_client_t client, hb_get_t get, hb_result_t result,
                       void *extra) {
  Answered *one = (Answered *)extra;
  const hb_cell_t **cells = NULL;
  size_t count = 0;
  (void)client;
  (void)get;
  one->value[0] = '\0';
  one->value_len = 0;
  if (result != NULL && hb_result_get_cells(result, &cells, &count) == 0) {
    one->value_len = count;
    if (count == 1) CopyValue(cells[0], one->value, sizeof one->value);
  }
  if (result != NULL) hb_result_destroy(result);
  CounterHit(&one->done, err, result != NULL);
}

static void OnFilteredBatch(int32_t err, hb_scanner_t scanner, hb_result_t *results, size_t count,
                            void *extra) {
  Answered *one = (Answered *)extra;
  size_t i;
  (void)scanner;
  for (i = 0; i < count; ++i) {
    const hb_cell_t **cells = NULL;
    size_t n = 0;
    if (hb_result_get_cells(results[i], &cells, &n) == 0) {
      one->value_len += n;
      if (n == 1) CopyValue(cells[0], one->value, sizeof one->value);
    }
    hb_result_destroy(results[i]);
  }
  CounterHit(&one->done, err, count != 0);
}

/* Two versions of one cell, the newer one not passing a value filter: a
 * get and a scan with that filter and the default version count of 1 read
 * the older version. */
static void TheFilterComesBeforeTheVersionCount(hb_connection_t connection) {
  static const char table[] = "/hbase-walk-filtered";
  static const char filter[] = "ValueFilter(=, 'binary:older')";
  hb_client_t client = NULL;
  hb_put_t put = NULL;
  hb_get_t get = NULL;
  hb_scanner_t scanner = NULL;
  Answered answered;
  Counter closed;
  MakeTable(connection, table);
  CHECK_EQ(hb_client_create(connection, &client), 0);
  CHECK_EQ(hb_put_create((const unsigned char *)"two", 3, &put), 0);
  CHECK_EQ(hb_put_add_ts_column(put, kFamily, 2, kQualifier, 1, (const unsigned char *)"older", 5,
                                100),
           0);
  CHECK_EQ(hb_put_add_ts_column(put, kFamily, 2, kQualifier, 1, (const unsigned char *)"newer", 5,
                                200),
           0);
  Send(client, put, table, &answered);
  Flush(client);
  CounterWait(&answered.done, 1);
  CHECK_EQ(answered.done.last_err, 0);
  CHECK_EQ(hb_mutation_destroy(put), 0);

  CounterInit(&answered.done);
  CHECK_EQ(hb_get_create((const unsigned char *)"two", 3, &get), 0);
  CHECK_EQ(hb_get_set_table(get, table, strlen(table)), 0);
  CHECK_EQ(hb_get_set_filter(get, filter, (int32_t)strlen(filter)), 0);
  CHECK_EQ(hb_get_send(client, get, OnFiltered, &answered), 0);
  CounterWait(&answered.done, 1);
  CHECK_EQ(answered.done.last_err, 0);
  CHECK_EQ(answered.value_len, 1);
  CHECK(strcmp(answered.value, "older") == 0);
  CHECK_EQ(hb_get_destroy(get), 0);

  CounterInit(&answered.done);
  answered.value[0] = '\0';
  answered.value_len = 0;
  CHECK_EQ(hb_scanner_create(client, &scanner), 0);
  CHECK_EQ(hb_scanner_set_table(scanner, table, strlen(table)), 0);
  CHECK_EQ(hb_scanner_set_filter(scanner, filter, (int32_t)strlen(filter)), 0);
  for (;;) {
    /* Batches until the empty last one. */
    const int calls = answered.done.calls, batches = answered.done.results;
    CHECK_EQ(hb_scanner_next(scanner, OnFilteredBatch, &answered), 0);
    CounterWait(&answered.done, calls + 1);
    if (answered.done.last_err != 0 || answered.done.results == batches || calls > 10) break;
  }
  CHECK_EQ(answered.done.last_err, 0);
  CHECK_EQ(answered.value_len, 1);
  CHECK(strcmp(answered.value, "older") == 0);
  CounterInit(&closed);
  CHECK_EQ(hb_scanner_destroy(scanner, OnScannerGone, &closed), 0);
  CounterWait(&closed, 1);
  DestroyClient(client);
  DeleteTable(connection, table);
}

/* ---- a table deleted and made again elsewhere ---- */

static void ATableMadeAgainIsFoundAgain(hb_connection_t first, hb_connection_t second) {
  static const char table[] = "/hbase-walk-again";
  static const char gone[] = "/hbase-walk-gone";
  hb_client_t mine = NULL, theirs = NULL;
  Counter written;
  char value[64];
  MakeTable(first, table);
  MakeTable(first, gone);
  CHECK_EQ(hb_client_create(first, &mine), 0);
  CHECK_EQ(hb_client_create(second, &theirs), 0);
  CounterInit(&written);
  SendPut(mine, table, "old-row", "old", 0, &written);
  SendPut(mine, gone, "old-row", "old", 0, &written);
  CounterWait(&written, 2);
  CHECK_EQ(written.errors, 0);
  CHECK_EQ(GetValue(mine, table, "old-row", value, sizeof value), 0);
  CHECK(strcmp(value, "old") == 0);
  CHECK_EQ(GetValue(mine, gone, "old-row", value, sizeof value), 0);

  /* The second connection deletes both and makes one of them again. */
  DeleteTable(second, table);
  DeleteTable(second, gone);
  MakeTable(second, table);

  /* The first one reads the new, empty table, and writes into it. */
  CHECK_EQ(GetValue(mine, table, "old-row", value, sizeof value), 0);
  CHECK(value[0] == '\0');
  SendPut(mine, table, "new-row", "new", 1, &written);
  Flush(mine);
  CounterWait(&written, 3);
  CHECK_EQ(written.errors, 0);
  CHECK_EQ(GetValue(theirs, table, "new-row", value, sizeof value), 0);
  CHECK(strcmp(value, "new") == 0);
  CHECK_EQ(GetValue(mine, table, "new-row", value, sizeof value), 0);
  CHECK(strcmp(value, "new") == 0);

  /* A put into the table that is gone fails, bufferable or not. */
  SendPut(mine, gone, "late-row", "late", 1, &written);
  SendPut(mine, gone, "late-row", "late", 0, &written);
  Flush(mine);
  CounterWait(&written, 5);
  CHECK_EQ(written.errors, 2);
  CHECK(GetValue(mine, gone, "late-row", value, sizeof value) != 0);

  DestroyClient(mine);
  DestroyClient(theirs);
  DeleteTable(second, table);
}

/* ---- the end of a scan ---- */

typedef struct {
  Counter done;
  size_t count;
  int array_given;
} Batch;

static void OnBatch(int32_t err, hb_scanner_t scanner, hb_result_t *results, size_t count,
                    void *extra) {
  Batch *batch = (Batch *)extra;
  size_t i;
  (void)scanner;
  batch->count = count;
  batch->array_given = results != NULL;
  for (i = 0; i < count; ++i) hb_result_destroy(results[i]);
  CounterHit(&batch->done, err, 0);
}

static void OnScannerGone(int32_t err, hb_scanner_t scanner, void *extra) {
  (void)scanner;
  CounterHit((Counter *)extra, err, 0);
}

static void TheLastBatchIsEmpty(hb_connection_t connection) {
  static const char table[] = "/hbase-walk-scan";
  hb_client_t client = NULL;
  hb_scanner_t scanner = NULL;
  Counter written, closed;
  Batch batch;
  size_t total = 0;
  int i;
  MakeTable(connection, table);
  CHECK_EQ(hb_client_create(connection, &client), 0);
  CounterInit(&written);
  for (i = 0; i < 5; ++i) {
    char key[16];
    snprintf(key, sizeof key, "scan-%d", i);
    SendPut(client, table, key, "x", 1, &written);
  }
  Flush(client);
  CounterWait(&written, 5);
  CHECK_EQ(hb_scanner_create(client, &scanner), 0);
  CHECK_EQ(hb_scanner_set_table(scanner, table, strlen(table)), 0);
  CHECK_EQ(hb_scanner_set_num_max_rows(scanner, 2), 0);
  do {
    CounterInit(&batch.done);
    CHECK_EQ(hb_scanner_next(scanner, OnBatch, &batch), 0);
    CounterWait(&batch.done, 1);
    CHECK_EQ(batch.done.last_err, 0);
    CHECK(batch.array_given);
    total += batch.count;
  } while (batch.count != 0 && batch.done.last_err == 0 && total <= 5);
  CHECK_EQ(total, 5);
  CounterInit(&closed);
  CHECK_EQ(hb_scanner_destroy(scanner, OnScannerGone, &closed), 0);
  CounterWait(&closed, 1);
  DestroyClient(client);
  DeleteTable(connection, table);
}

int main(void) {
  hb_connection_t connection = NULL, second = NULL;
  CHECK_EQ(hb_connection_create(NULL, NULL, &connection), 0);
  CHECK_EQ(hb_connection_create(NULL, NULL, &second), 0);
  if (connection == NULL || second == NULL) return 1;
  RowsKeepTheirOrder(connection, 1);
  RowsKeepTheirOrder(connection, kMaxWriters);
  GetsAfterPutsReadThem(connection);
  CallbacksGetTheirResults(connection);
  TheFilterComesBeforeTheVersionCount(connection);
  ATableMadeAgainIsFoundAgain(connection, second);
  TheLastBatchIsEmpty(connection);
  CHECK_EQ(hb_connection_destroy(second), 0);
  CHECK_EQ(hb_connection_destroy(connection), 0);
  if (failures != 0) return ChecksResult();
  printf("hbase walk ok\n");
  return 0;
}
