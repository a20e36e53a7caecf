/* A first program with the table C API: connect to the default cluster,
 * create a table, put rows, get one back, scan them all and delete one.
 * Every operation answers in a callback on a library thread. Puts wait in
 * the table's buffer (for seconds, unless flushed): this program sends
 * them all, then flushes once; it waits for each other answer before
 * going on.
 *
 *   cc hbase_demo.c $(pkg-config --cflags --libs teskclient) -lpthread -o hbase_demo
 *   TESK_HOME=<install folder of the cluster> ./hbase_demo
 */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <tesk/hbase.h>

static const char *kTable = "/demo-table";
static const unsigned char kFamily[] = "cf";

/* One answer awaited: its error and, for gets, its row. */
typedef struct {
  pthread_mutex_t lock;
  pthread_cond_t done;
  int answered;
  int32_t err;
  hb_result_t result;
} Answer;

static void AnswerInit(Answer *a) {
  pthread_mutex_init(&a->lock, NULL);
  pthread_cond_init(&a->done, NULL);
  a->answered = 0;
  a->err = -1;
  a->result = NULL;
}

static void AnswerGive(Answer *a, int32_t err, hb_result_t result) {
  pthread_mutex_lock(&a->lock);
  a->err = err;
  a->result = result;
  a->answered = 1;
  pthread_cond_signal(&a->done);
  pthread_mutex_unlock(&a->lock);
}

static int32_t AnswerWait(Answer *a) {
  pthread_mutex_lock(&a->lock);
  while (!a->answered) pthread_cond_wait(&a->done, &a->lock);
  a->answered = 0;
  pthread_mutex_unlock(&a->lock);
  return a->err;
}

static void OnMutation(int32_t err, hb_client_t client, hb_mutation_t mutation,
                       hb_result_t result, void *extra) {
  (void)client;
  if (result != NULL) hb_result_destroy(result);
  hb_mutation_destroy(mutation);
  AnswerGive((Answer *)extra, err, NULL);
}

/* The first error of the puts sent before a flush; their callbacks have
 * all run when the flush answers. */
typedef struct {
  pthread_mutex_t lock;
  int32_t err;
} PutErrors;

static void OnPut(int32_t err, hb_client_t client, hb_mutation_t mutation, hb_result_t result,
                  void *extra) {
  PutErrors *errors = (PutErrors *)extra;
  (void)client;
  (void)result;
  hb_mutation_destroy(mutation);
  pthread_mutex_lock(&errors->lock);
  if (errors->err == 0) errors->err = err;
  pthread_mutex_unlock(&errors->lock);
}

static void OnGet(int32_t err, hb_client_t client, hb_get_t get, hb_result_t result,
                  void *extra) {
  (void)client;
  hb_get_destroy(get);
  AnswerGive((Answer *)extra, err, result);
}

static void OnFlush(int32_t err, hb_client_t client, void *extra) {
  (void)client;
  AnswerGive((Answer *)extra, err, NULL);
}

static void PrintRow(hb_result_t row) {
  const unsigned char *key = NULL;
  const hb_cell_t **cells = NULL;
  size_t key_len = 0, count = 0, i;
  hb_result_get_key(row, &key, &key_len);
  hb_result_get_cells(row, &cells, &count);
  printf("  %.*s:", (int)key_len, (const char *)key);
  for (i = 0; i < count; ++i) {
    printf(" %.*s:%.*s=%.*s", (int)cells[i]->family_len, (const char *)cells[i]->family,
           (int)cells[i]->qualifier_len, (const char *)cells[i]->qualifier,
           (int)cells[i]->value_len, (const char *)cells[i]->value);
  }
  printf("\n");
}

typedef struct {
  Answer answer;
  size_t rows;
} ScanBatch;

static void OnBatch(int32_t err, hb_scanner_t scanner, hb_result_t *results, size_t count,
                    void *extra) {
  ScanBatch *batch = (ScanBatch *)extra;
  size_t i;
  (void)scanner;
  for (i = 0; i < count; ++i) {
    PrintRow(results[i]);
    hb_result_destroy(results[i]);
  }
  batch->rows = count;
  AnswerGive(&batch->answer, err, NULL);
}

static void OnScannerClosed(int32_t err, hb_scanner_t scanner, void *extra) {
  (void)scanner;
  AnswerGive((Answer *)extra, err, NULL);
}

static int Fail(const char *what, int32_t err) {
  fprintf(stderr, "hbase_demo: %s failed: error %d\n", what, (int)err);
  return 1;
}

int main(void) {
  static const char *keys[] = {"apple", "banana", "cherry"};
  static const char *colours[] = {"green", "yellow", "red"};
  hb_connection_t connection = NULL;
  hb_admin_t admin = NULL;
  hb_client_t client = NULL;
  hb_coldesc_t family = NULL;
  hb_scanner_t scanner = NULL;
  Answer answer;
  PutErrors puts;
  ScanBatch batch;
  int32_t err;
  size_t i;

  AnswerInit(&answer);
  pthread_mutex_init(&puts.lock, NULL);
  puts.err = 0;
  if ((err = hb_connection_create(NULL, NULL, &connection)) != 0) return Fail("connect", err);

  /* A table with one column family (an existing one keeps its rows). */
  if ((err = hb_admin_create(connection, &admin)) != 0) return Fail("admin", err);
  hb_coldesc_create(kFamily, 2, &family);
  err = hb_admin_table_create(admin, NULL, kTable, &family, 1);
  if (err != 0 && err != 17) return Fail("create table", err);
  hb_coldesc_destroy(family);
  hb_admin_destroy(admin, NULL, NULL);
  printf("table %s ready\n", kTable);

  if ((err = hb_client_create(connection, &client)) != 0) return Fail("client", err);

  /* Puts wait in the table's buffer; the flush writes them and answers
   * once every put has. */
  for (i = 0; i < 3; ++i) {
    hb_put_t put = NULL;
    hb_put_create((const unsigned char *)keys[i], strlen(keys[i]), &put);
    hb_put_add_column(put, kFamily, 2, (const unsigned char *)"colour", 6,
                      (const unsigned char *)colours[i], strlen(colours[i]));
    hb_mutation_set_table(put, kTable, strlen(kTable));
    hb_mutation_send(client, put, OnPut, &puts);
  }
  hb_client_flush(client, OnFlush, &answer);
  if ((err = AnswerWait(&answer)) != 0) return Fail("flush", err);
  pthread_mutex_lock(&puts.lock);
  err = puts.err;
  pthread_mutex_unlock(&puts.lock);
  if (err != 0) return Fail("put", err);
  printf("put 3 rows\n");

  {
    hb_get_t get = NULL;
    hb_get_create((const unsigned char *)"banana", 6, &get);
    hb_get_set_table(get, kTable, strlen(kTable));
    hb_get_send(client, get, OnGet, &answer);
    if ((err = AnswerWait(&answer)) != 0) return Fail("get", err);
    printf("get banana:\n");
    if (answer.result != NULL) {
      PrintRow(answer.result);
      hb_result_destroy(answer.result);
    }
  }

  /* A mutation that is not bufferable is written at once. */
  {
    hb_delete_t del = NULL;
    hb_delete_create((const unsigned char *)"apple", 5, &del);
    hb_mutation_set_table(del, kTable, strlen(kTable));
    hb_mutation_set_bufferable(del, 0);
    hb_mutation_send(client, del, OnMutation, &answer);
    if ((err = AnswerWait(&answer)) != 0) return Fail("delete", err);
    printf("deleted apple\n");
  }

  /* Batches of at most two rows until an empty one. */
  printf("scan:\n");
  AnswerInit(&batch.answer);
  hb_scanner_create(client, &scanner);
  hb_scanner_set_table(scanner, kTable, strlen(kTable));
  hb_scanner_set_num_max_rows(scanner, 2);
  do {
    hb_scanner_next(scanner, OnBatch, &batch);
    if ((err = AnswerWait(&batch.answer)) != 0) return Fail("scan", err);
  } while (batch.rows > 0);
  hb_scanner_destroy(scanner, OnScannerClosed, &answer);
  AnswerWait(&answer);

  hb_client_destroy(client, OnFlush, &answer);
  AnswerWait(&answer);
  hb_connection_destroy(connection);
  printf("done\n");
  return 0;
}
