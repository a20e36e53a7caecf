/* A table application built from the installed header and library alone,
 * run against teskcluster in its own process: every mutation kind (puts
 * with and without time stamps, each delete kind, appends, increments),
 * each read back by gets and scans with every read selection (columns,
 * versions, a time stamp, time ranges, the cell filters, key-only), each
 * case checking the exact cells, values and time stamps that come back.
 * Prints "table cells walk ok" at the end.
 *   table_cells_walk /TABLE */
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <tesk/hbase.h>

#include "../hdfs/c_checks.h"

/* The walk's shared state, set by main before the cases run and read without a lock from then on.
   The callbacks use walkStart through AppendCell, so it has to hold its value before the first
   request goes out. */
static const char *table;
static hb_client_t client;
static int64_t walkStart;

/* Wall clock in milliseconds since the epoch, the same scale as the cells' time stamps. A
   monotonic clock could not be compared with them. */
static int64_t NowMillis(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Only a cast: the library takes bytes with an explicit length, so callers pass strlen and the
   terminator is not part of a key, name or value. */
static const unsigned char *U(const char *text) { return (const unsigned char *)text; }

/* ---- waiting for one callback ---- */

typedef struct {
  /* Guards calls and err. The callbacks write text before they take it; the waiter reads text
     after WaitFor has held the same lock, which orders the two. */
  pthread_mutex_t lock;
  pthread_cond_t done;
  /* A running count and not a flag, so that Scan can use one Wait for a whole series of batches. */
  int calls;
  int32_t err;
  char text[4096]; /* what the callback saw */
} Wait;

static void WaitInit(Wait *w) {
  pthread_mutex_init(&w->lock, NULL);
  pthread_cond_init(&w->done, NULL);
  w->calls = 0;
  /* Not 0, so a Wait whose callback has not run cannot be taken for a success. */
  w->err = -1;
  w->text[0] = '\0';
}

/* Callbacks call this as their last step, with the text already filled in: the Wait lives on the
   waiting function's stack and may be gone once the waiter wakes. */
static void WaitHit(Wait *w, int32_t err) {
  pthread_mutex_lock(&w->lock);
  w->err = err;
  ++w->calls;
  pthread_cond_broadcast(&w->done);
  pthread_mutex_unlock(&w->lock);
}

/* `calls` is the total since WaitInit, not the number still to come. Testing the count before each
   wait covers both a callback that ran before the waiter got here and a spurious wakeup. */
static int32_t WaitFor(Wait *w, int calls) {
  pthread_mutex_lock(&w->lock);
  while (w->calls < calls) pthread_cond_wait(&w->done, &w->lock);
  const int32_t err = w->err;
  pthread_mutex_unlock(&w->lock);
  /* A higher count means that a callback ran more often than it was asked for. */
  REQUIRE(w->calls == calls);
  return err;
}

/* ---- cells as text: "family:qualifier@time=value", times of this walk's
 * clock window shown as "now", values not printable in hex ---- */

static void AppendCell(char *out, size_t size, const hb_cell_t *cell) {
  char time[32], value[256];
  /* Taken when the cell is shown, so the window grows with the walk and still takes in cells
     stamped by the latest write. */
  const int64_t now = NowMillis();
  /* A new version written within the millisecond of the one before it
   * runs a little ahead of the clock. */
  if (cell->ts >= walkStart && cell->ts <= now + 1000) {
    /* The times the cases set themselves (50 to 400) lie far below walkStart, and
       9223372036854775807 lies far above the window, so both are shown as numbers and can be
       compared exactly. */
    strcpy(time, "now");
  } else {
    snprintf(time, sizeof time, "%" PRId64, cell->ts);
  }
  /* One byte outside 0x20..0x7e turns the whole value to hex: the bytes 00 00 00 02 give
     0x00000002. An empty value stays printable and shows as nothing after the "=". */
  int printable = 1;
  for (uint64_t i = 0; i < cell->value_len; ++i) {
    if (cell->value[i] < 0x20 || cell->value[i] > 0x7e) printable = 0;
  }
  if (printable) {
    snprintf(value, sizeof value, "%.*s", (int)cell->value_len, (const char *)cell->value);
  } else {
    strcpy(value, "0x");
    /* At most 100 bytes are shown: 2 for "0x", 200 digits and the terminator make 203, within the
       256 of value. */
    for (uint64_t i = 0; i < cell->value_len && i < 100; ++i) {
      /* Size 3 is two digits and a terminator, which the next byte's digits overwrite. */
      snprintf(value + 2 + 2 * i, 3, "%02x", cell->value[i]);
    }
  }
  /* Appends to what is already there, so `out` must hold a terminated string. A space goes in
     front only when the string is not empty. */
  const size_t used = strlen(out);
  snprintf(out + used, size - used, "%s%.*s:%.*s@%s=%s", used > 0 ? " " : "",
           (int)cell->family_len, (const char *)cell->family, (int)cell->qualifier_len,
           (const char *)cell->qualifier, time, value);
}

/* Turns a result into text while it is still alive, so that the callback can destroy it straight
   away. Cells keep the order the library returns them in, which makes that order part of what the
   cases check. With the key, a row reads "r1[f:b@100=b1]". */
static void AppendResult(char *out, size_t size, hb_result_t result, int withKey) {
  const hb_cell_t **cells = NULL;
  size_t count = 0;
  REQUIRE(hb_result_get_cells(result, &cells, &count) == 0);
  if (withKey) {
    const unsigned char *key = NULL;
    size_t keyLength = 0;
    REQUIRE(hb_result_get_key(result, &key, &keyLength) == 0);
    const size_t used = strlen(out);
    snprintf(out + used, size - used, "%s%.*s[", used > 0 ? " " : "", (int)keyLength,
             (const char *)key);
  }
  /* Built apart from `out`, because AppendCell puts a space before a cell when its buffer is not
     empty, and the first cell after "[" must not get one. */
  char cellsText[2048] = "";
  for (size_t i = 0; i < count; ++i) AppendCell(cellsText, sizeof cellsText, cells[i]);
  const size_t used = strlen(out);
  snprintf(out + used, size - used, withKey ? "%s]" : "%s", cellsText);
}

/* ---- mutations ---- */

static void OnMutation(int32_t err, hb_client_t c, hb_mutation_t m, hb_result_t result,
                       void *extra) {
  Wait *w = (Wait *)extra;
  (void)c;
  (void)m;
  /* The text is copied first, since the cells belong to the result and go with it. Without a
     result the text stays empty. */
  if (result != NULL) {
    AppendResult(w->text, sizeof w->text, result, 0);
    hb_result_destroy(result);
  }
  WaitHit(w, err);
}

/* Sends `m` (not buffered when it may be), waits, destroys it; the
 * callback's result as text in `seen` when given. */
static void Send(hb_mutation_t m, int bufferable, char *seen, size_t size) {
  /* May live on the stack because Send does not go on until the callback has run. */
  Wait w;
  WaitInit(&w);
  REQUIRE(hb_mutation_set_table(m, table, strlen(table)) == 0);
  /* Put passes 0 here. Each mutation is waited for on its own, so holding one back to join later
     ones would only delay its callback. The other callers pass 1 and leave the setting as it was
     created. */
  if (!bufferable) REQUIRE(hb_mutation_set_bufferable(m, false) == 0);
  REQUIRE(hb_mutation_send(client, m, OnMutation, &w) == 0);
  REQUIRE(WaitFor(&w, 1) == 0);
  if (seen != NULL) snprintf(seen, size, "%s", w.text);
  /* Only after the callback, when the request no longer needs the mutation. */
  REQUIRE(hb_mutation_destroy(m) == 0);
}

/* One put of family:qualifier=value at `ts` (HB_LATEST_TIMESTAMP: none). */
static void Put(const char *row, const char *family, const char *qualifier, const char *value,
                int64_t ts) {
  hb_put_t put = NULL;
  REQUIRE(hb_put_create(U(row), strlen(row), &put) == 0);
  /* The constant serves as a marker here: it selects the call that takes no time stamp, which
     leaves the time to the server. */
  if (ts == HB_LATEST_TIMESTAMP) {
    REQUIRE(hb_put_add_column(put, U(family), strlen(family), U(qualifier), strlen(qualifier),
                              U(value), strlen(value)) == 0);
  } else {
    REQUIRE(hb_put_add_ts_column(put, U(family), strlen(family), U(qualifier), strlen(qualifier),
                                 U(value), strlen(value), ts) == 0);
  }
  Send(put, 0, NULL, 0);
}

/* f:a@100,200,300, f:b@100 and g:c@100, each its own put. */
static void Fill(const char *row) {
  /* The newest version of f:a is written last, after f:b and g:c, so the order of writing differs
     from the expected order of reading: by family and qualifier, then newest version first. */
  Put(row, "f", "a", "a1", 100);
  Put(row, "f", "a", "a2", 200);
  Put(row, "f", "b", "b1", 100);
  Put(row, "g", "c", "c1", 100);
  Put(row, "f", "a", "a3", 300);
}

/* ---- reads ---- */

typedef struct {
  /* With family NULL as well, no column is added and the read covers the whole row. */
  const char *family, *qualifier; /* a column (qualifier NULL: the family) */
  int32_t versions;               /* 0: not set */
  /* 0 is a time that can be asked for, so unset has to be negative; the same holds for minTime,
     which one case sets to 0. */
  int64_t stamp;                  /* -1: not set */
  /* maxTime counts only when minTime is set, and is exclusive: the range 100 to 300 returns
     f:a@200 and f:a@100 but not f:a@300. */
  int64_t minTime, maxTime;       /* minTime -1: not set */
  const char *filter;             /* NULL: none */
} Selection;

static void OnGet(int32_t err, hb_client_t c, hb_get_t g, hb_result_t result, void *extra) {
  Wait *w = (Wait *)extra;
  (void)c;
  (void)g;
  /* A row with no matching cells ends as an empty text, whether the callback gets an empty result
     or none. */
  if (result != NULL) {
    AppendResult(w->text, sizeof w->text, result, 0);
    hb_result_destroy(result);
  }
  WaitHit(w, err);
}

/* Sets only what the selection names, so an unset field tests the library's own default. Scan
   applies the same fields in the same way, which lets one ReadCase drive both. */
static void Get(const char *row, const Selection *s, char *out, size_t size) {
  hb_get_t get = NULL;
  REQUIRE(hb_get_create(U(row), strlen(row), &get) == 0);
  REQUIRE(hb_get_set_table(get, table, strlen(table)) == 0);
  if (s->family != NULL) {
    REQUIRE(hb_get_add_column(get, U(s->family), strlen(s->family),
                              s->qualifier != NULL ? U(s->qualifier) : NULL,
                              s->qualifier != NULL ? strlen(s->qualifier) : 0) == 0);
  }
  if (s->versions != 0) REQUIRE(hb_get_set_num_versions(get, s->versions) == 0);
  if (s->stamp >= 0) REQUIRE(hb_get_set_timestamp(get, s->stamp) == 0);
  if (s->minTime >= 0) REQUIRE(hb_get_set_timerange(get, s->minTime, s->maxTime) == 0);
  if (s->filter != NULL) {
    REQUIRE(hb_get_set_filter(get, s->filter, (int32_t)strlen(s->filter)) == 0);
  }
  Wait w;
  WaitInit(&w);
  REQUIRE(hb_get_send(client, get, OnGet, &w) == 0);
  const int32_t err = WaitFor(&w, 1);
  /* Names the row and filter before the check below, which knows only the number. */
  if (err != 0) fprintf(stderr, "get of %s (%s): %d\n", row, s->filter ? s->filter : "", err);
  REQUIRE(err == 0);
  snprintf(out, size, "%s", w.text);
  REQUIRE(hb_get_destroy(get) == 0);
}

static void OnBatch(int32_t err, hb_scanner_t scanner, hb_result_t *results, size_t count,
                    void *extra) {
  Wait *w = (Wait *)extra;
  (void)scanner;
  /* The text grows from batch to batch in the same Wait, so the outcome does not depend on how the
     rows are split into batches. */
  for (size_t i = 0; i < count; ++i) {
    AppendResult(w->text, sizeof w->text, results[i], 1);
    hb_result_destroy(results[i]);
  }
  pthread_mutex_lock(&w->lock);
  /* Folds the end of the scan into err: 0 asks Scan for another batch, and an empty batch without
     an error ends its loop. */
  w->err = err != 0 ? err : (count == 0 ? 1 : 0); /* 1: the last batch */
  ++w->calls;
  pthread_cond_broadcast(&w->done);
  pthread_mutex_unlock(&w->lock);
}

static void OnScannerGone(int32_t err, hb_scanner_t scanner, void *extra) {
  (void)scanner;
  WaitHit((Wait *)extra, err);
}

/* The rows from `start` up to `end` (exclusive) under the selection. */
static void Scan(const char *start, const char *end, const Selection *s, char *out,
                 size_t size) {
  hb_scanner_t scanner = NULL;
  REQUIRE(hb_scanner_create(client, &scanner) == 0);
  REQUIRE(hb_scanner_set_table(scanner, table, strlen(table)) == 0);
  REQUIRE(hb_scanner_set_start_row(scanner, U(start), strlen(start)) == 0);
  REQUIRE(hb_scanner_set_end_row(scanner, U(end), strlen(end)) == 0);
  if (s->family != NULL) {
    REQUIRE(hb_scanner_add_column(scanner, U(s->family), strlen(s->family),
                                  s->qualifier != NULL ? U(s->qualifier) : NULL,
                                  s->qualifier != NULL ? strlen(s->qualifier) : 0) == 0);
  }
  /* The scanner takes the count as an int8_t, where the get takes an int32_t; the selections here
     ask for 5 at most. */
  if (s->versions != 0) REQUIRE(hb_scanner_set_num_versions(scanner, (int8_t)s->versions) == 0);
  if (s->stamp >= 0) REQUIRE(hb_scanner_set_timestamp(scanner, s->stamp) == 0);
  if (s->minTime >= 0) REQUIRE(hb_scanner_set_timerange(scanner, s->minTime, s->maxTime) == 0);
  if (s->filter != NULL) {
    REQUIRE(hb_scanner_set_filter(scanner, s->filter, (int32_t)strlen(s->filter)) == 0);
  }
  Wait w;
  WaitInit(&w);
  /* Batch n is awaited as the nth call in total. The next request goes out only after that, so no
     two callbacks append to the text at once. */
  for (int calls = 1;; ++calls) {
    REQUIRE(hb_scanner_next(scanner, OnBatch, &w) == 0);
    const int32_t state = WaitFor(&w, calls);
    REQUIRE(state == 0 || state == 1);
    if (state == 1) break;
  }
  snprintf(out, size, "%s", w.text);
  Wait gone;
  /* A Wait of its own, since the count in `w` already stands at the number of batches. */
  WaitInit(&gone);
  REQUIRE(hb_scanner_destroy(scanner, OnScannerGone, &gone) == 0);
  REQUIRE(WaitFor(&gone, 1) == 0);
}

/* Counts a mismatch and goes on, so one run shows all the cases that differ; main turns the count
   into the exit status. */
static void Expect(const char *what, const char *got, const char *wanted) {
  if (strcmp(got, wanted) == 0) return;
  fprintf(stderr, "%s:\n  got    \"%s\"\n  wanted \"%s\"\n", what, got, wanted);
  ++failures;
}

/* ---- the cases ---- */

#define ALL {NULL, NULL, 0, -1, -1, 0, NULL}
#define VERSIONS(n) {NULL, NULL, n, -1, -1, 0, NULL}
/* Asks for 5 versions so that the filter decides what is missing, not the version count:
   ColumnPrefixFilter('a') has to return all three versions of f:a. */
#define FILTERED(text) {NULL, NULL, 5, -1, -1, 0, text}

typedef struct {
  const char *name;
  Selection selection;
  /* Compared as it stands with a get, and wrapped as "r1[...]" for the scan. An empty string means
     that the scan must not return the row at all. */
  const char *cells;       /* of r1 (see Fill) */
  const char *secondCells; /* of r2, which holds only f:b@100=b1 */
} ReadCase;

/* Some cases worked through. ColumnPaginationFilter(1, 1) skips one column and returns one: f:b in
   r1, nothing in r2, whose only column is the one skipped. KeyOnlyFilter(true) replaces each value
   by its length in 4 bytes, 2 for "a3". DependentColumnFilter on f:b keeps the cells that share a
   time with f:b, here 100, so f:a@100 stays while f:a@200 and f:a@300 go. */
static const ReadCase kReads[] = {
    {"one version by default", ALL, "f:a@300=a3 f:b@100=b1 g:c@100=c1",
     "f:b@100=b1"},
    {"three versions", VERSIONS(3), "f:a@300=a3 f:a@200=a2 f:a@100=a1 f:b@100=b1 g:c@100=c1",
     "f:b@100=b1"},
    {"a column", {"f", "b", 3, -1, -1, 0, NULL}, "f:b@100=b1",
     "f:b@100=b1"},
    {"a family", {"g", NULL, 3, -1, -1, 0, NULL}, "g:c@100=c1",
     ""},
    {"a time stamp", {NULL, NULL, 3, 200, -1, 0, NULL}, "f:a@200=a2",
     ""},
    {"a time range", {NULL, NULL, 3, -1, 100, 300, NULL},
     "f:a@200=a2 f:a@100=a1 f:b@100=b1 g:c@100=c1",
     "f:b@100=b1"},
    {"a range before every cell", {NULL, NULL, 3, -1, 0, 100, NULL}, "",
     ""},
    {"a qualifier filter", FILTERED("QualifierFilter(=, 'binary:b')"), "f:b@100=b1",
     "f:b@100=b1"},
    {"a column prefix", FILTERED("ColumnPrefixFilter('a')"), "f:a@300=a3 f:a@200=a2 f:a@100=a1",
     ""},
    {"several column prefixes", FILTERED("MultipleColumnPrefixFilter('b', 'c')"),
     "f:b@100=b1 g:c@100=c1",
     "f:b@100=b1"},
    {"a column range", FILTERED("ColumnRangeFilter('b', true, 'c', false)"), "f:b@100=b1",
     "f:b@100=b1"},
    {"a value filter", FILTERED("ValueFilter(=, 'binary:a2')"), "f:a@200=a2",
     ""},
    {"a family filter", FILTERED("FamilyFilter(=, 'binary:g')"), "g:c@100=c1",
     ""},
    {"key only", {NULL, NULL, 1, -1, -1, 0, "KeyOnlyFilter()"}, "f:a@300= f:b@100= g:c@100=",
     "f:b@100="},
    {"key only with lengths", {NULL, NULL, 1, -1, -1, 0, "KeyOnlyFilter(true)"},
     "f:a@300=0x00000002 f:b@100=0x00000002 g:c@100=0x00000002",
     "f:b@100=0x00000002"},
    {"a column count", FILTERED("ColumnCountGetFilter(2)"), "f:a@300=a3 f:b@100=b1",
     "f:b@100=b1"},
    {"column pagination", FILTERED("ColumnPaginationFilter(1, 1)"), "f:b@100=b1",
     ""},
    {"time stamps", FILTERED("TimestampsFilter(100, 300)"),
     "f:a@300=a3 f:a@100=a1 f:b@100=b1 g:c@100=c1",
     "f:b@100=b1"},
    {"the first cell", FILTERED("FirstKeyOnlyFilter()"), "f:a@300=a3",
     "f:b@100=b1"},
    {"a single column's value holds",
     {NULL, NULL, 1, -1, -1, 0, "SingleColumnValueFilter('f', 'b', =, 'binary:b1')"},
     "f:a@300=a3 f:b@100=b1 g:c@100=c1",
     "f:b@100=b1"},
    {"a single column's value fails",
     {NULL, NULL, 1, -1, -1, 0, "SingleColumnValueFilter('f', 'b', =, 'binary:zz')"}, "",
     ""},
    {"a single column's value, the column left out",
     {NULL, NULL, 1, -1, -1, 0, "SingleColumnValueExcludeFilter('f', 'b', =, 'binary:b1')"},
     "f:a@300=a3 g:c@100=c1",
     ""},
    {"a dependent column", FILTERED("DependentColumnFilter('f', 'b', false, =, 'binary:b1')"),
     "f:a@100=a1 f:b@100=b1 g:c@100=c1",
     "f:b@100=b1"},
    {"a dependent column dropped", FILTERED("DependentColumnFilter('f', 'b', true, =, 'binary:b1')"),
     "f:a@100=a1 g:c@100=c1",
     ""},
    /* The filter first, then the version count: of f:a's three versions
     * the filter keeps a2, which one version then still holds. */
    {"a filter before the version count",
     {NULL, NULL, 1, -1, -1, 0, "ValueFilter(=, 'binary:a2')"}, "f:a@200=a2", ""},
};

typedef struct {
  const char *name;
  /* Kinds 1 and 3 make the same library call; a NULL qualifier is what widens it to the family. */
  int kind; /* 1 column delete, 2 exact version, 3 family, 4 row */
  const char *family, *qualifier;
  /* For kinds 1, 3 and 4 an inclusive upper bound: a column delete at 200 takes f:a@200 and
     f:a@100 and leaves f:a@300. For kind 2 it is the one version to remove, and
     HB_LATEST_TIMESTAMP means the newest. */
  int64_t ts;
  const char *cells; /* read back with 5 versions */
} DeleteCase;

/* A case's position is its row name, d00 onwards, and the later puts in Deletes name those rows
   directly. New cases therefore go at the end, and below d20, which is used separately. */
static const DeleteCase kDeletes[] = {
    {"a column's latest version", 2, "f", "a", HB_LATEST_TIMESTAMP,
     "f:a@200=a2 f:a@100=a1 f:b@100=b1 g:c@100=c1"},
    {"a column's versions up to a time", 1, "f", "a", 200, "f:a@300=a3 f:b@100=b1 g:c@100=c1"},
    {"a column's every version", 1, "f", "a", HB_LATEST_TIMESTAMP, "f:b@100=b1 g:c@100=c1"},
    {"one exact version", 2, "f", "a", 200, "f:a@300=a3 f:a@100=a1 f:b@100=b1 g:c@100=c1"},
    {"a family", 3, "f", NULL, HB_LATEST_TIMESTAMP, "g:c@100=c1"},
    {"a family's versions up to a time", 3, "f", NULL, 200, "f:a@300=a3 g:c@100=c1"},
    {"a row", 4, NULL, NULL, HB_LATEST_TIMESTAMP, ""},
    {"a row up to a time", 4, NULL, NULL, 150, "f:a@300=a3 f:a@200=a2"},
};

static void Deletes(void) {
  char got[4096], row[64];
  /* As many versions as families f and g keep, so each version that a delete leaves shows up. */
  const Selection five = VERSIONS(5);
  for (size_t i = 0; i < sizeof kDeletes / sizeof kDeletes[0]; ++i) {
    const DeleteCase *c = &kDeletes[i];
    snprintf(row, sizeof row, "d%02d", (int)i);
    /* A fresh row for each case, so no delete can affect another case's cells. */
    Fill(row);
    hb_delete_t del = NULL;
    REQUIRE(hb_delete_create(U(row), strlen(row), &del) == 0);
    if (c->kind == 1 || c->kind == 3) {
      REQUIRE(hb_delete_add_column(del, U(c->family), strlen(c->family),
                                   c->qualifier != NULL ? U(c->qualifier) : NULL,
                                   c->qualifier != NULL ? strlen(c->qualifier) : 0, c->ts) == 0);
    } else if (c->kind == 2) {
      REQUIRE(hb_delete_add_column_exact(del, U(c->family), strlen(c->family), U(c->qualifier),
                                         strlen(c->qualifier), c->ts) == 0);
    } else if (c->ts != HB_LATEST_TIMESTAMP) {
      /* A row delete names no column; the delete as created covers the row, and a time only limits
         it. At 150 the three cells at 100 go, while f:a@200 and f:a@300 stay. */
      REQUIRE(hb_delete_set_timestamp(del, c->ts) == 0);
    }
    Send(del, 1, NULL, 0);
    Get(row, &five, got, sizeof got);
    Expect(c->name, got, c->cells);
  }
  /* A delete covers only the cells written before it: later puts of its
   * time or older read back, beside the versions it left. */
  Put("d01", "f", "a", "old again", 150);
  Get("d01", &five, got, sizeof got);
  Expect("a put after a column delete, older than it", got,
         "f:a@300=a3 f:a@150=old again f:b@100=b1 g:c@100=c1");
  Put("d02", "f", "a", "after", 100);
  Get("d02", &five, got, sizeof got);
  Expect("a put after a column delete at the server's time", got,
         "f:a@100=after f:b@100=b1 g:c@100=c1");
  Put("d00", "f", "a", "old again", 150);
  /* Read back further down, after the d20 cases. */
  Put("d07", "f", "b", "newer", 400);
  Get("d00", &five, got, sizeof got);
  Expect("a put beside a version's delete", got,
         "f:a@200=a2 f:a@150=old again f:a@100=a1 f:b@100=b1 g:c@100=c1");
  Put("d03", "f", "a", "again", 200);
  Get("d03", &five, got, sizeof got);
  Expect("a put of the version an exact delete removed", got,
         "f:a@300=a3 f:a@200=again f:a@100=a1 f:b@100=b1 g:c@100=c1");
  Put("d06", "f", "a", "after the row delete", 50);
  Get("d06", &five, got, sizeof got);
  Expect("a put after a row delete, older than it", got, "f:a@50=after the row delete");
  /* A put the delete covers, written before it and again after it. */
  Fill("d20");
  /* Lies between the versions at 100 and 200, so the delete up to 200 has to remove all three and
     leave only f:a@300. */
  Put("d20", "f", "a", "covered", 150);
  hb_delete_t del = NULL;
  REQUIRE(hb_delete_create(U("d20"), 3, &del) == 0);
  REQUIRE(hb_delete_add_column(del, U("f"), 1, U("a"), 1, 200) == 0);
  Send(del, 1, NULL, 0);
  Get("d20", &five, got, sizeof got);
  Expect("a put before the delete that covers it", got, "f:a@300=a3 f:b@100=b1 g:c@100=c1");
  /* The same column and time as the covered cell. Only the order of writing differs, so this shows
     that the delete is not applied by time stamp alone. */
  Put("d20", "f", "a", "after the delete", 150);
  Get("d20", &five, got, sizeof got);
  Expect("a put after the delete, older than it", got,
         "f:a@300=a3 f:a@150=after the delete f:b@100=b1 g:c@100=c1");
  Get("d07", &five, got, sizeof got);
  Expect("a put newer than a row delete", got, "f:a@300=a3 f:a@200=a2 f:b@400=newer");
  /* Family h keeps 2 versions, counted among the cells no delete covers:
   * once the newest is deleted the one before the two newest is back. */
  Put("d21", "h", "a", "h1", 100);
  Put("d21", "h", "a", "h2", 200);
  Put("d21", "h", "a", "h3", 300);
  /* Five versions are asked for and three were written, so it is the family's own limit that
     leaves out h1. */
  Get("d21", &five, got, sizeof got);
  Expect("max versions", got, "h:a@300=h3 h:a@200=h2");
  REQUIRE(hb_delete_create(U("d21"), 3, &del) == 0);
  REQUIRE(hb_delete_add_column_exact(del, U("h"), 1, U("a"), 1, 300) == 0);
  Send(del, 1, NULL, 0);
  Get("d21", &five, got, sizeof got);
  Expect("max versions after the newest is deleted", got, "h:a@200=h2 h:a@100=h1");
}

static void AppendsAndIncrements(void) {
  char got[4096], seen[4096];
  const Selection three = VERSIONS(3);
  Put("m1", "f", "a", "x", 100);
  hb_append_t append = NULL;
  REQUIRE(hb_append_create(U("m1"), 2, &append) == 0);
  hb_cell_t cell;
  /* Clears the fields that are not set below, so the library gets no stray pointers or lengths. */
  memset(&cell, 0, sizeof cell);
  cell.family = U("f");
  cell.family_len = 1;
  cell.qualifier = U("a");
  cell.qualifier_len = 1;
  cell.value = U("yz");
  cell.value_len = 2;
  cell.ts = HB_LATEST_TIMESTAMP;
  REQUIRE(hb_append_add_column(append, &cell) == 0);
  Send(append, 1, seen, sizeof seen);
  /* The result holds the appended cells with their new values; it gives
   * them no time of its own (the stored cell has one). */
  Expect("the append's result", seen, "f:a@9223372036854775807=xyz");
  /* The append writes a new version and leaves the old one in place, so x is still there at 100. */
  Get("m1", &three, got, sizeof got);
  Expect("an appended cell", got, "f:a@now=xyz f:a@100=x");

  /* The increment's result holds the counter's new value, not the amount:
   * the stored 8-byte counter, again without a time of its own. */
  const int32_t amounts[] = {5, -7};
  /* Nothing is stored in m2 before the loop, so the first increment counts from zero: 0 + 5 = 5.
     The second builds on it: 5 - 7 = -2, which in 8 bytes of two's complement is fffffffffffffffe.
     The order of the amounts therefore matters. */
  const char *results[] = {"f:n@9223372036854775807=0x0000000000000005",
                           "f:n@9223372036854775807=0xfffffffffffffffe"};
  const char *counters[] = {"f:n@now=0x0000000000000005",
                            "f:n@now=0xfffffffffffffffe"};
  for (int i = 0; i < 2; ++i) {
    hb_increment_t increment = NULL;
    REQUIRE(hb_increment_create(U("m2"), 2, &increment) == 0);
    /* Reuses the cell of the append: family and time stay, the qualifier changes, and the value is
       cleared because the amount travels as its own argument. */
    cell.qualifier = U("n");
    cell.value = NULL;
    cell.value_len = 0;
    REQUIRE(hb_increment_add_column(increment, &cell, amounts[i]) == 0);
    Send(increment, 1, seen, sizeof seen);
    Expect("the increment's result", seen, results[i]);
    /* One version, so the second pass shows only the new counter and not the 5 before it. */
    const Selection one = ALL;
    Get("m2", &one, got, sizeof got);
    Expect("an incremented cell", got, counters[i]);
  }
}

static void Reads(void) {
  char got[4096], text[256];
  Fill("r1");
  Put("r2", "f", "b", "b1", 100); /* a row without column a */
  for (size_t i = 0; i < sizeof kReads / sizeof kReads[0]; ++i) {
    Get("r1", &kReads[i].selection, got, sizeof got);
    Expect(kReads[i].name, got, kReads[i].cells);
    /* The same selection through a scan, over both rows. */
    Scan("r1", "r3", &kReads[i].selection, got, sizeof got);
    snprintf(text, sizeof text, "scan: %s", kReads[i].name);
    /* Joins the two rows as OnBatch would: the case "a column" gives "r1[f:b@100=b1]
       r2[f:b@100=b1]", and "a family" only "r1[g:c@100=c1]", as r2 has nothing in g. */
    char wanted[4096] = "";
    if (kReads[i].cells[0] != '\0') snprintf(wanted, sizeof wanted, "r1[%s]", kReads[i].cells);
    const char *second = kReads[i].secondCells;
    if (second[0] != '\0') {
      const size_t used = strlen(wanted);
      snprintf(wanted + used, sizeof wanted - used, "%sr2[%s]", used > 0 ? " " : "", second);
    }
    Expect(text, got, wanted);
    Get("r2", &kReads[i].selection, got, sizeof got);
    snprintf(text, sizeof text, "r2: %s", kReads[i].name);
    Expect(text, got, second);
  }
  /* r2's reads by themselves, where they differ from r1's. */
  const Selection dependent = FILTERED("DependentColumnFilter('f', 'a', false, =, 'binary:a3')");
  /* r2 has no f:a, so there is no time for other cells to match, and f:b goes too although the
     filter does not drop the dependent column. */
  Get("r2", &dependent, got, sizeof got);
  Expect("a dependent column that is not there", got, "");
  /* The first true is the filter's switch for dropping rows that lack the column. By default such
     a row passes, and f:b would come back. */
  const Selection missing = {NULL, NULL, 1, -1, -1, 0,
                             "SingleColumnValueFilter('f', 'a', =, 'binary:a3', true, true)"};
  Get("r2", &missing, got, sizeof got);
  Expect("a single column that is missing", got, "");
  /* A cell without a time stamp takes the server's time. */
  Put("r3", "f", "a", "latest", HB_LATEST_TIMESTAMP);
  const Selection all = ALL;
  Get("r3", &all, got, sizeof got);
  Expect("a put without a time stamp", got, "f:a@now=latest");
}

static void OnAdminGone(int32_t err, hb_admin_t admin, void *extra) {
  (void)admin;
  WaitHit((Wait *)extra, err);
}

static void OnClientGone(int32_t err, hb_client_t c, void *extra) {
  (void)c;
  WaitHit((Wait *)extra, err);
}

int main(int argc, char **argv) {
  REQUIRE(argc == 2);
  table = argv[1];
  /* Has to come before the first write, or cells stamped by the server could fall before the
     window and not show as "now". */
  walkStart = NowMillis();
  hb_connection_t connection = NULL;
  REQUIRE(hb_connection_create(NULL, NULL, &connection) == 0);
  hb_admin_t admin = NULL;
  REQUIRE(hb_admin_create(connection, &admin) == 0);
  /* f and g keep 5 versions, h 2. */
  hb_coldesc_t families[3];
  const char *names[] = {"f", "g", "h"};
  for (int i = 0; i < 3; ++i) {
    REQUIRE(hb_coldesc_create(U(names[i]), 1, &families[i]) == 0);
    /* The limit of 5 leaves room for the versions the cases in f and g write; the 2 for h is what
       the d21 case tests. */
    REQUIRE(hb_coldesc_set_maxversions(families[i], i < 2 ? 5 : 2) == 0);
  }
  /* The walk creates the table and does not drop it at the end, so each run needs a name that is
     not in use. */
  REQUIRE(hb_admin_table_create(admin, NULL, table, families, 3) == 0);
  for (int i = 0; i < 3; ++i) REQUIRE(hb_coldesc_destroy(families[i]) == 0);
  Wait adminGone;
  WaitInit(&adminGone);
  REQUIRE(hb_admin_destroy(admin, OnAdminGone, &adminGone) == 0);
  /* The destroy calls for admin, client and scanner report through a callback; waiting for it
     keeps the Wait alive long enough and the teardown in order. */
  REQUIRE(WaitFor(&adminGone, 1) == 0);
  REQUIRE(hb_client_create(connection, &client) == 0);

  /* The three groups use rows of their own (r, d and m). The d and m rows sort before r1, where
     the scans of Reads start, so they stay out of those scans. */
  Reads();
  Deletes();
  AppendsAndIncrements();

  Wait clientGone;
  WaitInit(&clientGone);
  /* The client goes before the connection it was created from. */
  REQUIRE(hb_client_destroy(client, OnClientGone, &clientGone) == 0);
  REQUIRE(WaitFor(&clientGone, 1) == 0);
  REQUIRE(hb_connection_destroy(connection) == 0);
  if (failures != 0) {
    fprintf(stderr, "%d cases failed\n", failures);
    return 1;
  }
  printf("table cells walk ok\n");
  return 0;
}
