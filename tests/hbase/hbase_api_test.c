/* The table C API against a running simulated cluster, through the
 * installed public header alone: administration, puts, gets, deletes,
 * increments and appends with callbacks (each counted, each exactly once),
 * flush and destroy ordering, and the error of each failure path. Run by
 * run_with_cluster.sh, which starts the cluster and points TESK_HOME at
 * it. */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <string.h>

#include "hb_c_counter.h"

/* The Counter arrives through extra, and the result is handed on to it undestroyed, so the
   function that waits on that Counter destroys the result after looking at it. */
static void OnMutation(int32_t err, hb_client_t client, hb_mutation_t m, hb_result_t result,
                       void *extra) {
  (void)client;
  (void)m;
  CounterHit((Counter *)extra, err, result);
}

static void OnGet(int32_t err, hb_client_t client, hb_get_t get, hb_result_t result,
                  void *extra) {
  (void)client;
  (void)get;
  CounterHit((Counter *)extra, err, result);
}

/* A flush records how many mutation callbacks it saw before its own. */
typedef struct {
  /* Borrowed, not owned. Flush points it at the mutation counter and DestroyBehindGets at a
     counter of gets, so the name covers just the first use. */
  Counter *mutations;
  Counter done;
  /* The value of mutations->calls at the moment the flush or destroy callback ran. It starts at
     -1, which no count can equal, so a callback that did not run cannot pass for one that saw
     zero. */
  int seen;
} FlushSeen;

/* Serves both hb_client_flush and hb_client_destroy, whose callbacks have the same signature. It
   copies the other counter's total first and signals its own completion second, so the order of
   the two steps is what the ordering checks rest on. */
static void OnFlushOrDestroy(int32_t err, hb_client_t client, void *extra) {
  FlushSeen *f = (FlushSeen *)extra;
  (void)client;
  /* Other callbacks may be raising calls on another thread, so the total is read under that
     counter's own lock. */
  pthread_mutex_lock(&f->mutations->lock);
  f->seen = f->mutations->calls;
  pthread_mutex_unlock(&f->mutations->lock);
  /* This must be the last use of f. The FlushSeen lives on the waiting function's stack, and once
     done is hit the waiter may return and end its lifetime. */
  CounterHit(&f->done, err, NULL);
}

static void OnAdminDestroy(int32_t err, hb_admin_t admin, void *extra) {
  (void)admin;
  CounterHit((Counter *)extra, err, NULL);
}

/* Admin creates this table, and the later functions write to it and read from it, so Admin has to
   run before them. */
static const char *kTable = "/hbase-c-api-table";
/* The array also holds a terminating zero, which is why calls pass the length 2 as a literal and
   not sizeof, which would give 3. The same goes for kQualifier with length 1. */
static const unsigned char kFamily[] = "cf";
static const unsigned char kQualifier[] = "q";

/* Sends a flush and blocks until its callback has run, then checks how many mutation callbacks
   came before it. The expected number is a running total since mutations was initialised, not the
   number sent since the last flush. */
static void Flush(hb_client_t client, Counter *mutations, int expected) {
  FlushSeen f;
  f.mutations = mutations;
  CounterInit(&f.done);
  f.seen = -1;
  /* The mutation counter is deliberately not waited on here: waiting for it would hide a flush
     callback that came too early. */
  CHECK_EQ(hb_client_flush(client, OnFlushOrDestroy, &f), 0);
  CounterWait(&f.done, 1);
  CHECK_EQ(f.done.last_err, 0);
  CHECK_EQ(f.seen, expected);
}

static void Admin(hb_connection_t connection) {
  hb_admin_t admin = NULL;
  hb_coldesc_t family = NULL;
  hb_coldesc_t families[1];
  Counter destroyed;
  CHECK_EQ(hb_admin_create(connection, &admin), 0);
  /* The refused call is given the live admin variable. The calls below go on using that handle, so
     they also depend on a refusal leaving the output untouched. */
  CHECK_EQ(hb_admin_create(NULL, &admin), 22);
  CHECK_EQ(hb_coldesc_create(kFamily, 2, &family), 0);
  CHECK_EQ(hb_coldesc_set_maxversions(family, 3), 0);
  CHECK_EQ(hb_coldesc_set_minversions(family, 1), 0);
  CHECK_EQ(hb_coldesc_set_ttl(family, 3600), 0);
  CHECK_EQ(hb_coldesc_set_inmemory(family, 1), 0);
  /* For the exists call 0 means the table is there and 2 means it is not. The same question is
     asked again after the create and then answers 0. */
  CHECK_EQ(hb_admin_table_exists(admin, NULL, kTable), 2);
  families[0] = family;
  CHECK_EQ(hb_admin_table_create(admin, NULL, kTable, families, 1), 0);
  CHECK_EQ(hb_admin_table_exists(admin, NULL, kTable), 0);
  /* Again: the family exists, which is the answer. */
  CHECK_EQ(hb_admin_table_create(admin, NULL, kTable, families, 1), 17);
  CHECK_EQ(hb_admin_table_modify_column_family(admin, NULL, kTable, family), 0);
  /* The descriptor is released after the create and modify calls that used it, and the variable is
     then reused for a second family, cg. The families array still holds the old handle and must
     not be passed again. */
  CHECK_EQ(hb_coldesc_destroy(family), 0);
  CHECK_EQ(hb_coldesc_create((const unsigned char *)"cg", 2, &family), 0);
  CHECK_EQ(hb_admin_table_add_column_family(admin, NULL, kTable, family), 0);
  CHECK_EQ(hb_coldesc_destroy(family), 0);
  CHECK_EQ(hb_admin_table_enabled(admin, NULL, kTable), 0);
  CHECK_EQ(hb_admin_table_disable(admin, NULL, kTable), 0);
  /* A disabled table answers HB_ANSWER_NO, which is separate from the 0 of an enabled one. The
     table is enabled again straight after, because the puts and gets that follow need it. */
  CHECK_EQ(hb_admin_table_enabled(admin, NULL, kTable), HB_ANSWER_NO);
  CHECK_EQ(hb_admin_table_enable(admin, NULL, kTable), 0);
  CHECK_EQ(hb_admin_table_enabled(admin, NULL, kTable), 0);
  CHECK_EQ(hb_admin_table_delete(admin, NULL, "/hbase-c-api-none"), 2);
  /* A table may be created with no families, given as a null array and a count of 0. It is made
     just to be deleted, which leaves kTable alone for the other functions. */
  CHECK_EQ(hb_admin_table_create(admin, NULL, "/hbase-c-api-gone", NULL, 0), 0);
  CHECK_EQ(hb_admin_table_delete(admin, NULL, "/hbase-c-api-gone"), 0);
  CHECK_EQ(hb_admin_table_exists(admin, NULL, "/hbase-c-api-gone"), 2);
  CounterInit(&destroyed);
  CHECK_EQ(hb_admin_destroy(admin, OnAdminDestroy, &destroyed), 0);
  /* The wait returns the number of callbacks, so this checks the count as well as waiting. It also
     keeps destroyed, a local, alive until the callback has used it. */
  CHECK_EQ(CounterWait(&destroyed, 1), 1);
  CHECK_EQ(destroyed.last_err, 0);
}

/* Builds a put of one cell, cf:q, for kTable. The caller owns the returned handle and destroys it
   after its callback has run. The value must not be empty, since a column value of length 0 is
   refused with 22. */
static hb_mutation_t MakePut(const char *key, const char *value) {
  hb_put_t put = NULL;
  CHECK_EQ(hb_put_create((const unsigned char *)key, strlen(key), &put), 0);
  CHECK_EQ(hb_put_add_column(put, kFamily, 2, kQualifier, 1, (const unsigned char *)value,
                             strlen(value)),
           0);
  CHECK_EQ(hb_mutation_set_table(put, kTable, strlen(kTable)), 0);
  CHECK_EQ(hb_mutation_set_namespace(put, "ns", 2), 0);
  return put;
}

/* An enum constant, because in C a const int is not a constant expression and could not size the
   static arrays below. */
enum { kRows = 50 };
/* Filled by PutsAndGets and read again by Scan and DestroyBehindGets, so those two must run after
   it. */
static char keys[kRows][16];
static char values[kRows][16];

static void PutsAndGets(hb_client_t client) {
  hb_mutation_t puts[kRows];
  /* Both counters run through the whole function without being reset, so each wait names a total:
     mutations ends at 55 and got at 3. */
  Counter mutations, got;
  hb_get_t get = NULL;
  hb_cell_t cell;
  const hb_cell_t *found = NULL;
  const hb_cell_t **cells = NULL;
  size_t count = 0, key_len = 0, table_len = 0;
  const unsigned char *key = NULL;
  const char *table = NULL;
  int i;
  CounterInit(&mutations);
  for (i = 0; i < kRows; ++i) {
    /* The zero padding makes byte order agree with number order: row009 sorts before row010, while
       an unpadded row9 would sort after row10. Scan relies on this for its range and its order
       check. */
    snprintf(keys[i], sizeof keys[i], "row%03d", i);
    snprintf(values[i], sizeof values[i], "value%d", i);
    puts[i] = MakePut(keys[i], values[i]);
    CHECK_EQ(hb_mutation_send(client, puts[i], OnMutation, &mutations), 0);
  }
  /* The flush completes behind every put sent before it. */
  Flush(client, &mutations, kRows);
  CHECK_EQ(mutations.errors, 0);
  /* The flush callback has been seen to come after the 50 put callbacks, so no put is still in use
     and the handles can go. */
  for (i = 0; i < kRows; ++i) hb_mutation_destroy(puts[i]);

  CounterInit(&got);
  CHECK_EQ(hb_get_create((const unsigned char *)keys[7], strlen(keys[7]), &get), 0);
  CHECK_EQ(hb_get_set_table(get, kTable, strlen(kTable)), 0);
  CHECK_EQ(hb_get_add_column(get, kFamily, 2, kQualifier, 1), 0);
  CHECK_EQ(hb_get_set_num_versions(get, 1), 0);
  CHECK_EQ(hb_get_set_timerange(get, 0, INT64_MAX), 0);
  CHECK_EQ(hb_get_send(client, get, OnGet, &got), 0);
  CHECK_EQ(CounterWait(&got, 1), 1);
  CHECK_EQ(got.last_err, 0);
  CHECK(got.result != NULL);
  /* The guard keeps a null result, already reported by the check above, from being read through in
     the block below. */
  if (got.result != NULL) {
    CHECK_EQ(hb_result_get_cell_count(got.result, &count), 0);
    CHECK_EQ(count, 1);
    CHECK_EQ(hb_result_get_cell(got.result, kFamily, 2, kQualifier, 1, &found), 0);
    CHECK(found != NULL && found->value_len == strlen(values[7]) &&
          memcmp(found->value, values[7], found->value_len) == 0);
    CHECK_EQ(hb_result_get_cell_at(got.result, 0, &found), 0);
    /* The result holds one cell, so index 0 is the last valid one and index 1 is out of range,
       which answers 34. */
    CHECK_EQ(hb_result_get_cell_at(got.result, 1, &found), 34);
    CHECK_EQ(hb_result_get_cells(got.result, &cells, &count), 0);
    CHECK(count == 1 && cells[0]->row_len == strlen(keys[7]));
    CHECK_EQ(hb_result_get_key(got.result, &key, &key_len), 0);
    CHECK(key_len == strlen(keys[7]) && memcmp(key, keys[7], key_len) == 0);
    CHECK_EQ(hb_result_get_table(got.result, &table, &table_len), 0);
    CHECK(table_len == strlen(kTable));
    /* The table variables are reused for the namespace. This get was given none and the result
       reports length 0, although the put that wrote the row named ns. */
    CHECK_EQ(hb_result_get_namespace(got.result, &table, &table_len), 0);
    CHECK_EQ(table_len, 0);
    CHECK_EQ(hb_result_destroy(got.result), 0);
    /* Cleared because got is used again: otherwise the next check for a result could be satisfied
       by this destroyed one. */
    got.result = NULL;
  }
  /* The same get again, for another row, through hb_get_set_row. */
  CHECK_EQ(hb_get_set_row(get, (const unsigned char *)keys[9], strlen(keys[9])), 0);
  CHECK_EQ(hb_get_set_namespace(get, "ns", 2), 0);
  CHECK_EQ(hb_get_set_timestamp(get, INT64_MAX), 0);
  CHECK_EQ(hb_get_set_timerange(get, 0, INT64_MAX), 0);
  CHECK_EQ(hb_get_send(client, get, OnGet, &got), 0);
  /* The counter already stands at 1 from the first get, so the second callback brings it to 2. */
  CHECK_EQ(CounterWait(&got, 2), 2);
  CHECK(got.result != NULL);
  if (got.result != NULL) {
    /* The row was found, but the column zz is not among its cells. That is answered with 2 by the
       lookup, not by an error of the get. */
    CHECK_EQ(hb_result_get_cell(got.result, kFamily, 2, (const unsigned char *)"zz", 2, &found), 2);
    hb_result_destroy(got.result);
    got.result = NULL;
  }
  /* A filter that does not parse is refused. */
  CHECK_EQ(hb_get_set_filter(get, "NoSuchFilter(", 13), 22);
  CHECK_EQ(hb_get_destroy(get), 0);

  /* A whole-row delete, not buffered. */
  {
    hb_delete_t del = NULL;
    CHECK_EQ(hb_delete_create((const unsigned char *)keys[3], strlen(keys[3]), &del), 0);
    CHECK_EQ(hb_delete_set_timestamp(del, INT64_MAX), 0);
    CHECK_EQ(hb_mutation_set_table(del, kTable, strlen(kTable)), 0);
    CHECK_EQ(hb_mutation_set_bufferable(del, false), 0);
    /* Setting a durability is answered with 129, and the delete is still usable: it is sent on the
       next line and succeeds. */
    CHECK_EQ(hb_mutation_set_durability(del, 0), 129);
    CHECK_EQ(hb_mutation_send(client, del, OnMutation, &mutations), 0);
    /* 50 puts and this delete make 51. No flush is called; waiting on the counter is enough before
       the row is read back. */
    CounterWait(&mutations, kRows + 1);
    CHECK_EQ(mutations.last_err, 0);
    CHECK_EQ(hb_mutation_destroy(del), 0);
    CHECK_EQ(hb_get_create((const unsigned char *)keys[3], strlen(keys[3]), &get), 0);
    CHECK_EQ(hb_get_set_table(get, kTable, strlen(kTable)), 0);
    CHECK_EQ(hb_get_send(client, get, OnGet, &got), 0);
    CounterWait(&got, 3);
    /* No row: no result, or one without cells. */
    if (got.result != NULL) {
      CHECK_EQ(hb_result_get_cell_count(got.result, &count), 0);
      CHECK_EQ(count, 0);
      hb_result_destroy(got.result);
      got.result = NULL;
    }
    CHECK_EQ(hb_get_destroy(get), 0);
  }
  /* An increment and an append answer their new values. */
  memset(&cell, 0, sizeof cell);
  cell.family = kFamily;
  cell.family_len = 2;
  cell.qualifier = (const unsigned char *)"n";
  cell.qualifier_len = 1;
  cell.value = (const unsigned char *)"xy";
  cell.value_len = 2;
  cell.ts = HB_LATEST_TIMESTAMP;
  {
    hb_increment_t inc = NULL;
    hb_append_t app = NULL;
    unsigned long long counter = 0;
    size_t i;
    CHECK_EQ(hb_increment_create((const unsigned char *)"counter", 7, &inc), 0);
    /* The amount is the third argument. The cell supplies the column, and its value xy plays no
       part in the answer, which is 42 on a counter that did not exist before. */
    CHECK_EQ(hb_increment_add_column(inc, &cell, 42), 0);
    CHECK_EQ(hb_mutation_set_table(inc, kTable, strlen(kTable)), 0);
    /* An increment refuses this setter, unlike the delete above. The refusal does no harm to the
       mutation, which is sent next. */
    CHECK_EQ(hb_mutation_set_bufferable(inc, false), 22);
    CHECK_EQ(hb_mutation_send(client, inc, OnMutation, &mutations), 0);
    CounterWait(&mutations, kRows + 2);
    CHECK_EQ(mutations.last_err, 0);
    CHECK(mutations.result != NULL);
    if (mutations.result != NULL) {
      CHECK_EQ(hb_result_get_cell_at(mutations.result, 0, &found), 0);
      /* The new counter as the table keeps it: 8 bytes, most significant
       * first. */
      CHECK(found != NULL && found->value_len == 8);
      if (found != NULL && found->value_len == 8) {
        /* Folds the bytes in from the most significant end. Bytes 1 and 2 would give 1, then 1 *
           256 + 2 = 258; here seven zero bytes and a 42 give 42. */
        for (i = 0; i < 8; ++i) counter = counter << 8 | found->value[i];
      }
      CHECK_EQ(counter, 42);
    }
    CHECK_EQ(hb_mutation_destroy(inc), 0);
    CHECK_EQ(hb_append_create((const unsigned char *)"text", 4, &app), 0);
    CHECK_EQ(hb_append_add_column(app, &cell), 0);
    CHECK_EQ(hb_mutation_set_table(app, kTable, strlen(kTable)), 0);
    CHECK_EQ(hb_mutation_send(client, app, OnMutation, &mutations), 0);
    CounterWait(&mutations, kRows + 3);
    CHECK_EQ(mutations.last_err, 0);
    if (mutations.result != NULL) {
      CHECK_EQ(hb_result_get_cell_at(mutations.result, 0, &found), 0);
      /* The row text had no such column before, so the value after the append is just the appended
         bytes. */
      CHECK(found != NULL && found->value_len == 2 && memcmp(found->value, "xy", 2) == 0);
      hb_result_destroy(mutations.result);
      mutations.result = NULL;
    }
    CHECK_EQ(hb_mutation_destroy(app), 0);
  }
  /* A put through a cell record and with a time stamp, then a column
   * delete and an exact delete. */
  {
    hb_put_t put = NULL;
    hb_delete_t del = NULL;
    CHECK_EQ(hb_put_create((const unsigned char *)"cells", 5, &put), 0);
    CHECK_EQ(hb_put_add_cell(put, &cell), 0);
    CHECK_EQ(hb_put_add_ts_column(put, kFamily, 2, kQualifier, 1, (const unsigned char *)"v", 1, 7),
             0);
    /* The put was created for row cells and gets its two cells first. Changing the row afterwards
       moves the whole put to cells2, which is the row the delete below names. */
    CHECK_EQ(hb_mutation_set_row(put, (const unsigned char *)"cells2", 6), 0);
    CHECK_EQ(hb_mutation_set_table(put, kTable, strlen(kTable)), 0);
    CHECK_EQ(hb_mutation_send(client, put, OnMutation, &mutations), 0);
    CHECK_EQ(hb_delete_create((const unsigned char *)"cells2", 6, &del), 0);
    CHECK_EQ(hb_delete_add_column(del, kFamily, 2, kQualifier, 1, 7), 0);
    /* The delete already holds a column delete, so an exact one is refused. What it held before
       stays, and it is sent with that. */
    CHECK_EQ(hb_delete_add_column_exact(del, kFamily, 2, kQualifier, 1, 7), 22);
    CHECK_EQ(hb_mutation_set_table(del, kTable, strlen(kTable)), 0);
    CHECK_EQ(hb_mutation_send(client, del, OnMutation, &mutations), 0);
    /* The running total is 55: 50 puts, the row delete, the increment, the append, and the put and
       delete of this block. Both handles must live until this returns. */
    Flush(client, &mutations, kRows + 5);
    CHECK_EQ(mutations.errors, 0);
    hb_mutation_destroy(put);
    hb_mutation_destroy(del);
  }
}

/* One batch of a scanner: its keys counted, its results destroyed. */
typedef struct {
  Counter done;
  size_t count;
  /* Starts at 1 and drops to 0 on the first key that does not sort after the one before it. It is
     not set back between batches. */
  int in_order;
  /* The last key seen, as a C string. It carries over from one batch to the next, so order is also
     checked across the batch boundary. */
  char last[16];
} ScanBatch;

/* Takes over the results of one batch: reads their keys, destroys them, and signals last, so that
   the waiting thread finds count and in_order complete. */
static void OnScan(int32_t err, hb_scanner_t scanner, hb_result_t *results, size_t count,
                   void *extra) {
  ScanBatch *b = (ScanBatch *)extra;
  size_t i;
  (void)scanner;
  b->count = count;
  for (i = 0; i < count; ++i) {
    const unsigned char *key = NULL;
    size_t len = 0;
    char text[16];
    /* The key is not zero-terminated by contract here, so it is copied with its length. Demanding
       less than 16 bytes leaves room for the terminator; a longer key is left out of the order
       check but still counted. */
    if (hb_result_get_key(results[i], &key, &len) == 0 && len < sizeof text) {
      memcpy(text, key, len);
      text[len] = 0;
      /* Equal keys fail too, so a row delivered twice is caught. The first key is compared with
         the empty string and passes. */
      if (strcmp(text, b->last) <= 0) b->in_order = 0;
      strcpy(b->last, text);
    }
    hb_result_destroy(results[i]);
  }
  CounterHit(&b->done, err, NULL);
}

static void OnScannerClose(int32_t err, hb_scanner_t scanner, void *extra) {
  (void)scanner;
  CounterHit((Counter *)extra, err, NULL);
}

/* Rows 10 to 29 in batches of at most 8, in key order. */
static void Scan(hb_client_t client) {
  hb_scanner_t scanner = NULL;
  ScanBatch batch;
  Counter closed;
  size_t total = 0;
  int calls = 0;
  CHECK_EQ(hb_scanner_create(client, &scanner), 0);
  CHECK_EQ(hb_scanner_set_table(scanner, kTable, strlen(kTable)), 0);
  CHECK_EQ(hb_scanner_set_namespace(scanner, "ns", 2), 0);
  CHECK_EQ(hb_scanner_set_start_row(scanner, (const unsigned char *)keys[10], strlen(keys[10])), 0);
  /* The end row is exclusive: row010 up to but not including row030 is 30 - 10 = 20 rows. The
     deleted row003 lies outside the range and does not change the total. */
  CHECK_EQ(hb_scanner_set_end_row(scanner, (const unsigned char *)keys[30], strlen(keys[30])), 0);
  CHECK_EQ(hb_scanner_add_column(scanner, kFamily, 2, kQualifier, 1), 0);
  CHECK_EQ(hb_scanner_set_num_versions(scanner, 1), 0);
  CHECK_EQ(hb_scanner_set_num_max_rows(scanner, 8), 0);
  CHECK_EQ(hb_scanner_set_timerange(scanner, 0, INT64_MAX), 0);
  CHECK_EQ(hb_scanner_set_timestamp(scanner, INT64_MAX), 0);
  CHECK_EQ(hb_scanner_set_timerange(scanner, 0, INT64_MAX), 0);
  CHECK_EQ(hb_scanner_set_filter(scanner, NULL, 0), 22);
  batch.in_order = 1;
  batch.last[0] = 0;
  do {
    /* Started afresh for each round so that the wait for one callback means this round's. in_order
       and last are set once, before the loop, because they span the scan. */
    CounterInit(&batch.done);
    batch.count = 0;
    CHECK_EQ(hb_scanner_next(scanner, OnScan, &batch), 0);
    CounterWait(&batch.done, 1);
    CHECK_EQ(batch.done.last_err, 0);
    CHECK(batch.count <= 8);
    total += batch.count;
    ++calls;
  } while (batch.count != 0 && batch.done.last_err == 0 && calls < 100);
  CHECK_EQ(total, 20);
  CHECK(batch.in_order);
  /* The same setter accepted 8 before the first batch was asked for. After the scan has run it is
     refused. */
  CHECK_EQ(hb_scanner_set_num_max_rows(scanner, 3), 22);
  CounterInit(&closed);
  CHECK_EQ(hb_scanner_destroy(scanner, OnScannerClose, &closed), 0);
  CounterWait(&closed, 1);
  CHECK_EQ(closed.last_err, 0);
}

static void Failures(hb_client_t client) {
  Counter c;
  hb_get_t get = NULL;
  hb_put_t put = NULL;
  CounterInit(&c);
  CHECK_EQ(hb_get_create((const unsigned char *)"r", 1, &get), 0);
  /* With no callback there is nowhere to deliver an error, so the send itself returns 22. The
     sends below have a callback and return 0 even though they fail. */
  CHECK_EQ(hb_get_send(client, get, NULL, NULL), 22);
  /* No table: the callback hears 22 before the send returns. */
  CHECK_EQ(hb_get_send(client, get, OnGet, &c), 0);
  /* Read without a wait: the callback has already run on return. The count rises by exactly one
     per failed send, up to 5 at the end. */
  CHECK_EQ(c.calls, 1);
  CHECK_EQ(c.last_err, 22);
  CHECK_EQ(hb_get_send(NULL, get, OnGet, &c), 0);
  CHECK_EQ(c.calls, 2);
  CHECK_EQ(c.last_err, 22);
  CHECK_EQ(hb_get_set_table(get, "/hbase-c-api-none", 17), 0);
  CHECK_EQ(hb_get_send(client, get, OnGet, &c), 0);
  CHECK_EQ(c.calls, 3);
  /* A table that does not exist gives 2, as in Admin, and not the 22 of a get without a table.
     This answer too is expected by the time the send returns. */
  CHECK_EQ(c.last_err, 2);
  CHECK_EQ(hb_get_destroy(get), 0);
  CHECK_EQ(hb_put_create((const unsigned char *)"r", 1, &put), 0);
  /* This put has neither a table nor a column. It is refused through the callback, just like the
     get without a table. */
  CHECK_EQ(hb_mutation_send(client, put, OnMutation, &c), 0);
  CHECK_EQ(c.calls, 4);
  CHECK_EQ(c.last_err, 22);
  CHECK_EQ(hb_mutation_send(client, NULL, OnMutation, &c), 0);
  CHECK_EQ(c.calls, 5);
  CHECK_EQ(c.last_err, 22);
  CHECK_EQ(hb_mutation_destroy(put), 0);
  CHECK_EQ(hb_put_create(NULL, 1, &put), 22);
  CHECK_EQ(hb_get_destroy(NULL), 22);
  CHECK_EQ(hb_result_destroy(NULL), 22);
  CHECK_EQ(hb_client_flush(client, NULL, NULL), 22);
}

/* Destroy while gets run: the destroy callback comes after all of them. */
static void DestroyBehindGets(hb_client_t client) {
  enum { kGets = 20 };
  hb_get_t gets[kGets];
  Counter got;
  FlushSeen destroy;
  int i;
  CounterInit(&got);
  for (i = 0; i < kGets; ++i) {
    CHECK_EQ(hb_get_create((const unsigned char *)keys[i], strlen(keys[i]), &gets[i]), 0);
    CHECK_EQ(hb_get_set_table(gets[i], kTable, strlen(kTable)), 0);
    /* The gets are not waited for, so some may still be running when the destroy is called. Row 3
       was deleted earlier, and a get of a missing row must still count as no error. */
    CHECK_EQ(hb_get_send(client, gets[i], OnGet, &got), 0);
  }
  destroy.mutations = &got;
  CounterInit(&destroy.done);
  destroy.seen = -1;
  CHECK_EQ(hb_client_destroy(client, OnFlushOrDestroy, &destroy), 0);
  CounterWait(&destroy.done, 1);
  /* The destroy callback must have seen 20 finished gets. Since it was waited for, got and the
     handles can then be released without a further wait. */
  CHECK_EQ(destroy.seen, kGets);
  CHECK_EQ(got.errors, 0);
  if (got.result != NULL) hb_result_destroy(got.result);
  /* The get handles belong to the test and not to the client, so they are destroyed after the
     client is gone. */
  for (i = 0; i < kGets; ++i) hb_get_destroy(gets[i]);
}

static void Logger(void) {
  hb_log_set_level(5);
  CHECK_EQ(hb_log_get_level(), 5);
  hb_log_set_level(42); /* refused, logged */
  /* The level is still 5, which shows that the refused 42 did not replace it. */
  CHECK_EQ(hb_log_get_level(), 5);
  CHECK(strcmp(hb_format_log_message("%s=%d", "rows", kRows), "rows=50") == 0);
  CHECK_EQ(hb_log_set_stream(stderr), 0);
  CHECK_EQ(hb_log_message(4, __LINE__, __FILE__, "Logger", "the C API walk is done"), 0);
}

/* The order matters: Admin makes the table, PutsAndGets fills it, Scan reads those rows, and
   DestroyBehindGets ends the client before the connection is destroyed. */
int main(void) {
  hb_connection_t connection = NULL;
  hb_client_t client = NULL;
  CHECK_EQ(hb_connection_create(NULL, NULL, NULL), 22);
  CHECK_EQ(hb_connection_create(NULL, NULL, &connection), 0);
  /* Without a connection none of the steps below can run, so the test fails here. */
  if (connection == NULL) return 1;
  Admin(connection);
  CHECK_EQ(hb_client_create(connection, NULL), 22);
  CHECK_EQ(hb_client_create(connection, &client), 0);
  PutsAndGets(client);
  Scan(client);
  Failures(client);
  DestroyBehindGets(client);
  CHECK_EQ(hb_connection_destroy(connection), 0);
  CHECK_EQ(hb_connection_destroy(NULL), 22);
  /* Runs after the connection is gone, as the logging functions take no handle. */
  Logger();
  return ChecksResult();
}
