/* An embedding host in C against a running simulated cluster: it loads the
 * library (its path is the first argument) and takes the entry-point
 * tables by their names, as a host does (no header of the library
 * declares them), fills its
 * completion slots and drives the table API through the slots alone:
 * administration, puts, gets, multigets, scans, deletes, object-store
 * puts with version ids, the attribute lookup, and the non-bufferable
 * switch. Run by run_with_cluster.sh. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdbool.h>
#include <string.h>

#include "hb_c_counter.h"

/* The records a host shares with the table's adapters. */
typedef struct {
  const unsigned char *data;
  uint64_t length;
} Bytes;
typedef struct {
  const unsigned char *key;
  uint64_t keyLength;
  const hb_cell_t **cells;
  uint64_t cellCount;
} Row;
typedef struct {
  uint64_t words[4];
} Record;
typedef struct {
  uint32_t cid, cinum, uniq;
} Fid;

enum {
  kSlots = 118,
  kApiSlots = 77,
  kFirstApiSlot = 41,
  kCompletion = 40,
  kVersionIdCompletion = 110,
};

static void **table; /* the host table */

#define SLOT(type, n) ((type)table[n])

typedef int32_t (*AdminFn)(hb_admin_t, const char *const *, const char *const *);
typedef int32_t (*MakeFn)(const Bytes *, hb_mutation_t *);
typedef int32_t (*SetTableFn)(void *, const Bytes *);
typedef int32_t (*AddFn)(hb_mutation_t, const Bytes *, const Bytes *, const Bytes *);
typedef int32_t (*SendFn)(hb_client_t, void *, uint64_t, Record *);

/* One send: its record and what the host function read while it ran. */
typedef struct {
  Counter done;
  Record record;
  uint64_t rows;
  char firstKey[32];
  char firstValue[32];
  char versionId[32];
} Send;

static void CopyText(char *out, size_t size, const unsigned char *data, uint64_t length) {
  size_t n = length < size - 1 ? (size_t)length : size - 1;
  memcpy(out, data, n);
  out[n] = '\0';
}

static void HostDone(uint64_t context, int32_t error) {
  Send *s = (Send *)(uintptr_t)context;
  const Row *rows = (const Row *)(uintptr_t)s->record.words[0];
  s->rows = s->record.words[1];
  if (s->rows > 0 && rows != NULL) {
    CopyText(s->firstKey, sizeof s->firstKey, rows[0].key, rows[0].keyLength);
    if (rows[0].cellCount > 0) {
      CopyText(s->firstValue, sizeof s->firstValue, rows[0].cells[0]->value,
               rows[0].cells[0]->value_len);
    }
  }
  CounterHit(&s->done, error, NULL);
}

static void HostVersionIdDone(uint64_t context, int32_t error) {
  Send *s = (Send *)(uintptr_t)context;
  if (s->record.words[1] != 0) {
    CopyText(s->versionId, sizeof s->versionId,
             (const unsigned char *)(uintptr_t)s->record.words[1], s->record.words[2]);
  }
  CounterHit(&s->done, error, NULL);
}

static void SendInit(Send *s) {
  memset(s, 0, sizeof *s);
  CounterInit(&s->done);
}

/* Waits for the one call of the host function: its error. */
static int32_t SendWait(Send *s) {
  CHECK_EQ(CounterWait(&s->done, 1), 1);
  return s->done.last_err;
}

static Bytes B(const char *text) {
  Bytes b;
  b.data = (const unsigned char *)text;
  b.length = strlen(text);
  return b;
}

static const char *kTable = "/hbase-c-host-table";

static int32_t Put(hb_client_t client, const char *key, const char *value) {
  hb_mutation_t put = NULL;
  Bytes k = B(key), t = B(kTable), f = B("cf"), q = B("q"), v = B(value);
  Send s;
  SendInit(&s);
  CHECK_EQ(SLOT(MakeFn, 60)(&k, &put), 0);
  CHECK_EQ(SLOT(SetTableFn, 62)(put, &t), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_mutation_t, int32_t), 63)(put, 0), 129);
  CHECK_EQ(SLOT(AddFn, 65)(put, &f, &q, &v), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_mutation_t, const Bytes *, const Bytes *, const Bytes *, int64_t),
                66)(put, &f, &q, &v, 5),
           0);
  CHECK_EQ(SLOT(int32_t (*)(hb_mutation_t, bool), 64)(put, false), 0);
  CHECK_EQ(SLOT(SendFn, 68)(client, put, (uint64_t)(uintptr_t)&s, &s.record), 0);
  return SendWait(&s);
}

/* Slot 67 adds a column at the largest time stamp: a later get reads it. */
static void LatestColumn(hb_client_t client) {
  Bytes k = B("k3"), t = B(kTable), f = B("cf"), q = B("q"), v = B("three");
  hb_mutation_t put = NULL;
  hb_get_t get = NULL;
  Send s, got;
  SendInit(&s);
  CHECK_EQ(SLOT(MakeFn, 60)(&k, &put), 0);
  CHECK_EQ(SLOT(SetTableFn, 62)(put, &t), 0);
  CHECK_EQ(SLOT(AddFn, 67)(put, &f, &q, &v), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_mutation_t, bool), 64)(put, false), 0);
  CHECK_EQ(SLOT(SendFn, 68)(client, put, (uint64_t)(uintptr_t)&s, &s.record), 0);
  CHECK_EQ(SendWait(&s), 0);
  SendInit(&got);
  CHECK_EQ(SLOT(int32_t (*)(const Bytes *, hb_get_t *), 69)(&k, &get), 0);
  CHECK_EQ(SLOT(SetTableFn, 71)(get, &t), 0);
  CHECK_EQ(SLOT(SendFn, 77)(client, get, (uint64_t)(uintptr_t)&got, &got.record), 0);
  CHECK_EQ(SendWait(&got), 0);
  CHECK_EQ(got.rows, 1);
  CHECK(strcmp(got.firstValue, "three") == 0);
}

static void Administration(hb_connection_t connection) {
  hb_admin_t admin = NULL;
  hb_coldesc_t family = NULL;
  Bytes cf = B("cf");
  const char *name = kTable, *none = NULL;
  CHECK_EQ(SLOT(int32_t (*)(hb_connection_t, hb_admin_t *), 43)(connection, &admin), 0);
  CHECK_EQ(SLOT(int32_t (*)(const Bytes *, hb_coldesc_t *), 47)(&cf, &family), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_coldesc_t, int32_t), 49)(family, 3), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_coldesc_t, int32_t), 50)(family, 1), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_coldesc_t, int32_t), 51)(family, 600), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_coldesc_t, int32_t), 52)(family, 0), 0);
  CHECK_EQ(SLOT(AdminFn, 54)(admin, &none, &name), 2);
  CHECK_EQ(SLOT(int32_t (*)(hb_admin_t, const char *const *, const char *const *, hb_coldesc_t *,
                            size_t),
                53)(admin, &none, &name, &family, 1),
           0);
  CHECK_EQ(SLOT(AdminFn, 54)(admin, &none, &name), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_admin_t, const char *const *, const char *const *, hb_coldesc_t),
                59)(admin, &none, &name, family),
           0);
  CHECK_EQ(SLOT(int32_t (*)(hb_coldesc_t), 48)(family), 0);
  CHECK_EQ(SLOT(int32_t (*)(const Bytes *, hb_coldesc_t *), 47)(&cf, &family), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_admin_t, const char *const *, const char *const *, hb_coldesc_t),
                58)(admin, &none, &name, family),
           17);
  CHECK_EQ(SLOT(int32_t (*)(hb_coldesc_t), 48)(family), 0);
  CHECK_EQ(SLOT(AdminFn, 57)(admin, &none, &name), HB_ANSWER_NO);
  CHECK_EQ(SLOT(AdminFn, 112)(admin, &none, &name), 0);
  CHECK_EQ(SLOT(AdminFn, 57)(admin, &none, &name), 0);
  CHECK_EQ(SLOT(AdminFn, 56)(admin, &none, &name), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_admin_t, hb_admin_destroy_cb, void *), 44)(admin, NULL, NULL), 0);
}

static void Rows(hb_client_t client) {
  Bytes t = B(kTable), k1 = B("k1"), k2 = B("k2"), cf = B("cf"), q = B("q"), keys[2];
  Bytes filter = B("PrefixFilter('k')"), end = B("l");
  hb_get_t get = NULL;
  void *multiget = NULL;
  hb_scanner_t scanner = NULL;
  hb_mutation_t del = NULL;
  Send got, both, batch, deleted, missing;
  CHECK_EQ(Put(client, "k1", "one"), 0);
  CHECK_EQ(Put(client, "k2", "two"), 0);

  SendInit(&got);
  CHECK_EQ(SLOT(int32_t (*)(const Bytes *, hb_get_t *), 69)(&k1, &get), 0);
  CHECK_EQ(SLOT(SetTableFn, 71)(get, &t), 0);
  CHECK_EQ(SLOT(SetTableFn, 72)(get, &filter), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_get_t, int32_t), 73)(get, 1), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_get_t, int64_t, int64_t), 75)(get, 0, INT64_MAX), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_get_t, const Bytes *, const Bytes *), 76)(get, &cf, &q), 0);
  CHECK_EQ(SLOT(SendFn, 77)(client, get, (uint64_t)(uintptr_t)&got, &got.record), 0);
  CHECK_EQ(SendWait(&got), 0);
  CHECK_EQ(got.rows, 1);
  CHECK(strcmp(got.firstValue, "one") == 0);
  /* A get that fails still reaches the host once, without rows. */
  SendInit(&missing);
  CHECK_EQ(SLOT(int32_t (*)(const Bytes *, hb_get_t *), 69)(&k1, &get), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_get_t, int64_t), 74)(get, -1), 22);
  CHECK_EQ(SLOT(SendFn, 77)(client, get, (uint64_t)(uintptr_t)&missing, &missing.record), 0);
  CHECK_EQ(SendWait(&missing), 22); /* no table set */
  CHECK_EQ(missing.rows, 0);

  keys[0] = k2;
  keys[1] = k1;
  SendInit(&both);
  CHECK_EQ(SLOT(int32_t (*)(const Bytes *, uint32_t, void **), 78)(keys, 2, &multiget), 0);
  CHECK_EQ(SLOT(SetTableFn, 80)(multiget, &t), 0);
  CHECK_EQ(SLOT(int32_t (*)(void *, uint32_t, const Bytes *, const Bytes *), 81)(multiget, 0, &cf,
                                                                                 NULL),
           0);
  CHECK_EQ(SLOT(int32_t (*)(void *, uint32_t, int32_t), 82)(multiget, 1, 1), 0);
  CHECK_EQ(SLOT(int32_t (*)(void *, uint32_t, int64_t), 83)(multiget, 5, 1), 22);
  CHECK_EQ(SLOT(int32_t (*)(void *, uint32_t, int64_t, int64_t), 84)(multiget, 0, 0, INT64_MAX),
           0);
  CHECK_EQ(SLOT(int32_t (*)(void *, uint32_t, const Bytes *), 85)(multiget, 1, &filter), 0);
  CHECK_EQ(SLOT(SendFn, 86)(client, multiget, (uint64_t)(uintptr_t)&both, &both.record), 0);
  CHECK_EQ(SendWait(&both), 0);
  CHECK_EQ(both.rows, 2);
  CHECK(strcmp(both.firstKey, "k2") == 0);

  SendInit(&batch);
  CHECK_EQ(SLOT(int32_t (*)(hb_client_t, hb_scanner_t *), 87)(client, &scanner), 0);
  CHECK_EQ(SLOT(SetTableFn, 89)(scanner, &t), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_scanner_t, uint32_t), 90)(scanner, 10), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_scanner_t, int8_t), 91)(scanner, 1), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_scanner_t, int64_t, int64_t), 93)(scanner, 0, INT64_MAX), 0);
  CHECK_EQ(SLOT(SetTableFn, 94)(scanner, &filter), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_scanner_t, const Bytes *, const Bytes *), 95)(scanner, &cf, NULL),
           0);
  CHECK_EQ(SLOT(SetTableFn, 96)(scanner, &k1), 0);
  CHECK_EQ(SLOT(SetTableFn, 97)(scanner, &end), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_scanner_t, uint64_t, Record *), 99)(
               scanner, (uint64_t)(uintptr_t)&batch, &batch.record),
           0);
  CHECK_EQ(SendWait(&batch), 0);
  CHECK(batch.rows >= 2);
  CHECK(strcmp(batch.firstKey, "k1") == 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_scanner_t, hb_scanner_destroy_cb, void *), 88)(scanner, NULL,
                                                                              NULL),
           0);

  SendInit(&deleted);
  CHECK_EQ(SLOT(MakeFn, 100)(&k2, &del), 0);
  CHECK_EQ(SLOT(SetTableFn, 102)(del, &t), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_mutation_t, const Bytes *, const Bytes *, int64_t), 103)(del, &cf,
                                                                                      &q, 9),
           0);
  CHECK_EQ(SLOT(int32_t (*)(hb_mutation_t, uint64_t), 104)(del, 1), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_mutation_t, bool), 64)(del, false), 0);
  CHECK_EQ(SLOT(SendFn, 105)(client, del, (uint64_t)(uintptr_t)&deleted, &deleted.record), 0);
  CHECK_EQ(SendWait(&deleted), 0);
}

static void ObjectStore(hb_client_t client) {
  Bytes t = B(kTable), key = B("object"), cf = B("cf"), size = B("size"), data = B("data");
  Bytes old = B("old");
  Bytes sizeValue, payload = B("payload");
  static const unsigned char kSize[8] = {0, 0, 0, 0, 0, 0, 0, 7};
  hb_mutation_t put = NULL, made = NULL;
  Send versioned, looked;
  Fid unknown = {1, 2, 3};
  Bytes out;
  sizeValue.data = kSize;
  sizeValue.length = sizeof kSize;
  SendInit(&versioned);
  CHECK_EQ(SLOT(MakeFn, 113)(&key, &put), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_mutation_t, bool), 114)(put, true), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_mutation_t, uint64_t), 115)(put, 3), 0);
  CHECK_EQ(SLOT(SetTableFn, 62)(put, &t), 0);
  CHECK_EQ(SLOT(AddFn, 65)(put, &cf, &size, &sizeValue), 0);
  CHECK_EQ(SLOT(AddFn, 65)(put, &cf, &data, &payload), 0);
  CHECK_EQ(SLOT(AddFn, 67)(put, &cf, &old, &payload), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_mutation_t, bool), 64)(put, false), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_client_t, hb_mutation_t, Record *, uint64_t), 116)(
               client, put, &versioned.record, (uint64_t)(uintptr_t)&versioned),
           0);
  CHECK_EQ(SendWait(&versioned), 0);
  CHECK(strlen(versioned.versionId) > 0);
  /* An object-store delete is made and given back. */
  CHECK_EQ(SLOT(MakeFn, 117)(&key, &made), 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_mutation_t), 101)(made), 0);
  /* The attribute lookup of a table nobody has reaches the host once. */
  SendInit(&looked);
  CHECK(SLOT(int32_t (*)(hb_client_t, const Fid *, uint64_t, Bytes *, int32_t), 107)(
            client, &unknown, (uint64_t)(uintptr_t)&looked, &out, 1) != 0);
  CHECK_EQ(looked.done.calls, 1);
  CHECK(out.data == NULL && out.length == 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_client_t, const Fid *, const void *, uint32_t), 106)(
               client, &unknown, "\xff", 1),
           52);
  CHECK_EQ(SLOT(int32_t (*)(hb_client_t, const Fid *, const void *, uint32_t, const void *,
                            uint32_t),
                108)(client, &unknown, "", 0, "\x0a", 1),
           52);
}

/* After the switch every put made through the slots waits for nothing. */
static void NonBufferable(hb_client_t client) {
  Bytes k = B("late"), t = B(kTable), f = B("cf"), q = B("q"), v = B("v");
  hb_mutation_t put = NULL;
  Send s;
  SLOT(void (*)(void), 111)();
  SendInit(&s);
  CHECK_EQ(SLOT(MakeFn, 60)(&k, &put), 0);
  CHECK_EQ(SLOT(SetTableFn, 62)(put, &t), 0);
  CHECK_EQ(SLOT(AddFn, 65)(put, &f, &q, &v), 0);
  /* No flush follows: the callback comes because the put was not buffered. */
  CHECK_EQ(SLOT(SendFn, 68)(client, put, (uint64_t)(uintptr_t)&s, &s.record), 0);
  CHECK_EQ(SendWait(&s), 0);
}

static void ClientDone(int32_t err, hb_client_t client, void *extra) {
  (void)client;
  CounterHit((Counter *)extra, err, NULL);
}

int main(int argc, char **argv) {
  void *library = argc > 1 ? dlopen(argv[1], RTLD_NOW) : NULL;
  void **operations = library != NULL ? (void **)dlsym(library, "AsyncOpsTable") : NULL;
  void **api = library != NULL ? (void **)dlsym(library, "TableApiTable") : NULL;
  hb_connection_t connection = NULL;
  hb_client_t client = NULL;
  uint64_t fenn = 0;
  int i;
  Counter destroyed;
  CHECK(library != NULL);
  table = library != NULL ? (void **)dlsym(library, "HostInterfaceTable") : NULL;
  CHECK(table != NULL && operations != NULL && api != NULL);
  if (table == NULL || operations == NULL || api == NULL) return ChecksResult();
  /* The two forms hold the same entries. */
  for (i = 0; i < kCompletion; ++i) CHECK(operations[i] == table[i]);
  for (i = 0; i < kApiSlots; ++i) CHECK(api[i] == table[kFirstApiSlot + i]);
  CHECK(table[kCompletion] == NULL && table[kVersionIdCompletion] == NULL && table[109] == NULL);

  CHECK_EQ(SLOT(int32_t (*)(const char *, void *, hb_connection_t *, uint64_t *), 41)(
               NULL, NULL, &connection, &fenn),
           0);
  CHECK(fenn != 0);
  if (connection == NULL) return ChecksResult();
  Administration(connection);
  CHECK_EQ(SLOT(int32_t (*)(hb_connection_t, hb_client_t *), 45)(connection, &client), 0);

  /* A host that took the tables apart fills the operation table's slot. */
  operations[kCompletion] = (void *)HostDone;
  CHECK_EQ(Put(client, "k0", "zero"), 0);
  operations[kCompletion] = NULL;

  table[kCompletion] = (void *)HostDone;
  table[kVersionIdCompletion] = (void *)HostVersionIdDone;
  Rows(client);
  LatestColumn(client);
  ObjectStore(client);
  NonBufferable(client);
  CounterInit(&destroyed);
  CHECK_EQ(SLOT(int32_t (*)(hb_client_t, hb_client_destroy_cb, void *), 46)(client, ClientDone,
                                                                            &destroyed),
           0);
  CHECK_EQ(CounterWait(&destroyed, 1), 1);
  CHECK_EQ(destroyed.last_err, 0);
  CHECK_EQ(SLOT(int32_t (*)(hb_connection_t), 42)(connection), 0);
  return ChecksResult();
}
