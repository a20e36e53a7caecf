/* Replication through the installed public header alone, against a
 * running simulated cluster: descriptors with every setter and column
 * function, each administration call with its callback (counted, exactly
 * once), lists walked with every getter of a listed entry and of its
 * statistics, and the replication errors of the failure paths. Run by
 * run_with_cluster.sh. */
#define _POSIX_C_SOURCE 200809L
#include <stdbool.h>
#include <string.h>

#include "hb_c_counter.h"

/* One long run in main sets up replication between two tables, lists it from both ends and takes
   it down again. Each step relies on the state left by those before it, and many calls are
   repeated to get the error for a state already reached. DescCall and PairCall turn a call with a
   callback into a plain function that returns the callback's error. The list callbacks record what
   they read in a Listing, which main checks after the wait. */
static const char *kSource = "/hbase-c-repl-source";
static const char *kReplica = "/hbase-c-repl-replica";
static const char *kCopy = "/hbase-c-repl-copy";

static void OnDesc(int32_t err, hb_admin_t admin, hb_repl_t desc, void *extra) {
  (void)admin;
  (void)desc;
  CounterHit((Counter *)extra, err, NULL);
}

static void OnTables(int32_t err, hb_admin_t admin, const char *src, const char *replica,
                     void *extra) {
  (void)admin;
  /* This callback also serves the calls that are expected to fail, so both names must be passed
     back along with an error. */
  CHECK(src != NULL && replica != NULL);
  CounterHit((Counter *)extra, err, NULL);
}

/* What a list callback read of its entries. */
typedef struct {
  Counter done;
  int entries;
  int columns;
  bool upToDate;
  char table[256];
} Listing;

/* Every getter of a listed replica and of its statistics. */
static void ReadReplica(Listing *l, hb_repl_t desc) {
  const char *text = NULL;
  bool flag = true;
  int32_t number = -1;
  uint64_t value = 0, count = 0, length = 0;
  uint8_t percentage = 0;
  hb_repl_column_t *columns = NULL;
  hb_repl_stats_t stats = NULL;
  uint64_t i;
  CHECK_EQ(hb_repl_desc_get_table(desc, &text), 0);
  /* The name is copied because the entry is destroyed once it has been read, while main looks at
     the listing later. The pointer is also reused for the next getter. */
  snprintf(l->table, sizeof l->table, "%s", text);
  CHECK_EQ(hb_repl_desc_get_uuid(desc, &text), 0);
  /* The text form of a UUID has 32 hexadecimal digits and 4 hyphens, 36 characters in all. */
  CHECK_EQ(strlen(text), 36);
  CHECK_EQ(hb_repl_desc_get_ispaused(desc, &flag), 0);
  CHECK_EQ(hb_repl_desc_get_isthrottled(desc, &flag), 0);
  /* The values expected here and below are those that Descriptor sets: throttled, synchronous,
     compression 4 and the column cf:q. A change there has to be made here too. */
  CHECK(flag);
  CHECK_EQ(hb_repl_desc_get_isencrpted(desc, &flag), 0);
  CHECK_EQ(hb_repl_desc_get_issynchronous(desc, &flag), 0);
  CHECK(flag);
  CHECK_EQ(hb_repl_desc_get_compression(desc, &number), 0);
  CHECK_EQ(number, 4);
  CHECK_EQ(hb_repl_desc_get_replication_state(desc, &number), 0);
  CHECK_EQ(number, 1);
  CHECK_EQ(hb_repl_get_column_list(desc, &columns, &count), 0);
  /* With no columns this loop would pass without checking anything, so the count is kept and main
     requires it to be 1. */
  for (i = 0; i < count; ++i) {
    CHECK_EQ(hb_repl_desc_get_family(columns[i], &text, &length), 0);
    CHECK(strcmp(text, "cf") == 0);
    CHECK_EQ(hb_repl_desc_get_qualifier(columns[i], &text, &length), 0);
    CHECK(text != NULL && strcmp(text, "q") == 0);
  }
  l->columns = (int)count;
  CHECK_EQ(hb_repl_get_stats(desc, &stats), 0);
  CHECK_EQ(hb_repl_stats_get_minpendingts(stats, &value), 0);
  CHECK_EQ(hb_repl_stats_get_maxpendingts(stats, &value), 0);
  CHECK_EQ(hb_repl_stats_get_bucketspending(stats, &value), 0);
  CHECK_EQ(hb_repl_stats_get_bytespending(stats, &value), 0);
  CHECK_EQ(hb_repl_stats_get_putspending(stats, &value), 0);
  /* Of the statistics only this one is kept for main; for the others it is enough that the getter
     answers 0. */
  CHECK_EQ(hb_repl_stats_get_isuptodate(stats, &l->upToDate), 0);
  CHECK_EQ(hb_repl_stats_get_copy_table_percentage(stats, &percentage), 0);
  CHECK_EQ(hb_repl_stats_get_error_code(stats, &number), 0);
}

static void OnReplicas(int32_t err, hb_admin_t admin, const char *table, hb_repl_list_t list,
                       bool refresh_now, void *extra) {
  Listing *l = (Listing *)extra;
  hb_repl_t desc = NULL;
  (void)admin;
  CHECK(strcmp(table, kSource) == 0);
  /* The callback gets back the refresh argument of the call, which main passes as true. */
  CHECK(refresh_now);
  /* The walk ends at a null list, an error or a null entry. Each entry handed out belongs to the
     caller and is destroyed before the next one is fetched. */
  while (list != NULL && hb_repl_next_desc(list, &desc) == 0 && desc != NULL) {
    ++l->entries;
    ReadReplica(l, desc);
    CHECK_EQ(hb_repl_desc_destroy(desc), 0);
  }
  CounterHit(&l->done, err, NULL);
}

static void OnUpstreams(int32_t err, hb_admin_t admin, const char *replica, hb_repl_list_t list,
                        void *extra) {
  Listing *l = (Listing *)extra;
  hb_repl_t desc = NULL;
  bool flag = false;
  const char *text = NULL;
  (void)admin;
  (void)replica;
  while (list != NULL && hb_repl_next_desc(list, &desc) == 0 && desc != NULL) {
    ++l->entries;
    CHECK_EQ(hb_repl_desc_get_table(desc, &text), 0);
    snprintf(l->table, sizeof l->table, "%s", text);
    CHECK_EQ(hb_repl_desc_get_ispaused(desc, &flag), 0);
    /* An entry from the upstream list knows whether it is paused but has no throttle setting, so
       this getter refuses with 22. Entries of the replica list answer both. */
    CHECK_EQ(hb_repl_desc_get_isthrottled(desc, &flag), 22);
    CHECK_EQ(hb_repl_desc_destroy(desc), 0);
  }
  CounterHit(&l->done, err, NULL);
}

/* Sends one descriptor call and waits for its one callback: the error. */
static int32_t DescCall(int32_t (*call)(hb_admin_t, hb_repl_t, hb_repl_desc_cb, void *),
                        hb_admin_t admin, hb_repl_t desc) {
  /* The counter lives on this stack frame, so the function must not return before the callback has
     used it. */
  Counter done;
  CounterInit(&done);
  /* The call returns 0 even when the operation fails; errors such as -10026 arrive only through
     the callback. */
  CHECK_EQ(call(admin, desc, OnDesc, &done), 0);
  CHECK_EQ(CounterWait(&done, 1), 1);
  return done.last_err;
}

/* The counterpart of DescCall for operations that take the two table names instead of a
   descriptor. */
static int32_t PairCall(int32_t (*call)(hb_admin_t, const char *, const char *,
                                         hb_repl_tables_cb, void *),
                        hb_admin_t admin, const char *src, const char *replica) {
  Counter done;
  CounterInit(&done);
  CHECK_EQ(call(admin, src, replica, OnTables, &done), 0);
  CHECK_EQ(CounterWait(&done, 1), 1);
  return done.last_err;
}

/* The family must be cf, since the replicated columns are named cf:q and cf:r. The family
   descriptor is needed only until the table has been created. */
static void MakeTable(hb_admin_t admin, const char *table) {
  hb_coldesc_t family = NULL;
  CHECK_EQ(hb_coldesc_create((const unsigned char *)"cf", 2, &family), 0);
  CHECK_EQ(hb_admin_table_create(admin, NULL, table, &family, 1), 0);
  CHECK_EQ(hb_coldesc_destroy(family), 0);
}

/* Ends with exactly one column: cf:q and cf:r are added, cf:r is removed, the unknown cf:zz is
   refused with -10025, everything is cleared, and cf:q is added again. The listing later counts
   that one. */
static void Descriptor(hb_repl_t desc) {
  CHECK_EQ(hb_repl_desc_set_src(desc, kSource), 0);
  CHECK_EQ(hb_repl_desc_set_replica(desc, kReplica), 0);
  CHECK_EQ(hb_repl_desc_set_pause(desc, false), 0);
  CHECK_EQ(hb_repl_desc_set_synchronous(desc, true), 0);
  CHECK_EQ(hb_repl_desc_set_throttle(desc, true), 0);
  CHECK_EQ(hb_repl_desc_set_multimaster(desc, false), 0);
  CHECK_EQ(hb_repl_desc_set_encryption(desc, false), 0);
  CHECK_EQ(hb_repl_desc_set_use_existing_replica(desc, false), 0);
  CHECK_EQ(hb_repl_desc_set_compression(desc, 4), 0);
  CHECK_EQ(hb_repl_desc_add_column(desc, "cf:q", 4), 0);
  CHECK_EQ(hb_repl_desc_add_column(desc, "cf:r", 4), 0);
  CHECK_EQ(hb_repl_desc_remove_column(desc, "cf:r", 4), 0);
  CHECK_EQ(hb_repl_desc_remove_column(desc, "cf:zz", 5), -10025);
  CHECK_EQ(hb_repl_desc_clear_columns(desc), 0);
  CHECK_EQ(hb_repl_desc_add_column(desc, "cf:q", 4), 0);
}

int main(void) {
  hb_connection_t connection = NULL;
  hb_admin_t admin = NULL;
  hb_repl_t desc = NULL, copy = NULL;
  Listing replicas, upstreams;
  CHECK_EQ(hb_connection_create(NULL, NULL, &connection), 0);
  /* Nothing below can run without a connection, so the program stops here with a failure status. */
  if (connection == NULL) return 1;
  CHECK_EQ(hb_admin_create(connection, &admin), 0);
  MakeTable(admin, kSource);
  MakeTable(admin, kReplica);

  CHECK_EQ(hb_create_repl_desc(&desc), 0);
  Descriptor(desc);
  CHECK_EQ(DescCall(hb_admin_repl_add_replica, admin, desc), 0);
  /* The same pair a second time is refused, and the replica from the first call stays for the
     steps that follow. */
  CHECK_EQ(DescCall(hb_admin_repl_add_replica, admin, desc), -10026);
  CHECK_EQ(hb_repl_desc_set_newreplica(desc, kReplica), 0);
  CHECK_EQ(DescCall(hb_admin_repl_edit_replica, admin, desc), 0);
  CHECK_EQ(PairCall(hb_admin_repl_pause_replica, admin, kSource, kReplica), 0);
  CHECK_EQ(PairCall(hb_admin_repl_resume_replica, admin, kSource, kReplica), 0);
  /* The source was never added as a replica of itself, so there is nothing to pause. */
  CHECK_EQ(PairCall(hb_admin_repl_pause_replica, admin, kSource, kSource), -10029);

  /* Clearing has to come before CounterInit, because it covers the counter inside the struct as
     well. */
  memset(&replicas, 0, sizeof replicas);
  CounterInit(&replicas.done);
  CHECK_EQ(hb_admin_repl_list_replica(admin, kSource, true, OnReplicas, &replicas), 0);
  CHECK_EQ(CounterWait(&replicas.done, 1), 1);
  CHECK_EQ(replicas.done.last_err, 0);
  /* This listing comes before the automatic set-up below, which gives the same source another
     replica. */
  CHECK_EQ(replicas.entries, 1);
  CHECK_EQ(replicas.columns, 1);
  CHECK(replicas.upToDate);
  /* The name is searched for within the text, so a longer path around it is accepted. */
  CHECK(strstr(replicas.table, kReplica) != NULL);

  /* An automatic set-up copies into a new replica. */
  CHECK_EQ(hb_create_repl_desc(&copy), 0);
  CHECK_EQ(hb_repl_desc_set_src(copy, kSource), 0);
  /* This table is not created beforehand, unlike the source and the first replica. */
  CHECK_EQ(hb_repl_desc_set_replica(copy, kCopy), 0);
  CHECK_EQ(DescCall(hb_admin_repl_auto_setup, admin, copy), 0);
  CHECK_EQ(hb_repl_desc_set_multimaster(copy, true), 0);
  CHECK_EQ(hb_repl_desc_set_use_existing_replica(copy, true), 0);
  /* The same descriptor now asks for multimaster together with an existing replica, and that
     combination is refused with -10034. */
  CHECK_EQ(DescCall(hb_admin_repl_auto_setup, admin, copy), -10034);
  CHECK_EQ(hb_repl_desc_destroy(copy), 0);

  /* The upstream is registered on its own, apart from adding the replica: the first call still
     succeeds here, and only the repeat is a duplicate. */
  CHECK_EQ(PairCall(hb_admin_repl_add_upstream, admin, kSource, kReplica), 0);
  CHECK_EQ(PairCall(hb_admin_repl_add_upstream, admin, kSource, kReplica), -10027);
  memset(&upstreams, 0, sizeof upstreams);
  CounterInit(&upstreams.done);
  CHECK_EQ(hb_admin_repl_list_upstream(admin, kReplica, OnUpstreams, &upstreams), 0);
  CHECK_EQ(CounterWait(&upstreams.done, 1), 1);
  CHECK_EQ(upstreams.done.last_err, 0);
  CHECK_EQ(upstreams.entries, 1);
  CHECK(strstr(upstreams.table, kSource) != NULL);
  CHECK_EQ(PairCall(hb_admin_repl_remove_upstream, admin, kSource, kReplica), 0);
  /* Each removal is done twice. The second answer, -10022 here and -10023 for the replica, shows
     that the first one took effect. */
  CHECK_EQ(PairCall(hb_admin_repl_remove_upstream, admin, kSource, kReplica), -10022);
  CHECK_EQ(PairCall(hb_admin_repl_remove_replica, admin, kSource, kReplica), 0);
  CHECK_EQ(PairCall(hb_admin_repl_remove_replica, admin, kSource, kReplica), -10023);

  /* A null callback is the only refusal by return value. */
  CHECK_EQ(hb_admin_repl_add_replica(admin, desc, NULL, NULL), 22);
  CHECK_EQ(hb_admin_repl_remove_replica(admin, kSource, kReplica, NULL, NULL), 22);
  CHECK_EQ(hb_admin_repl_list_replica(admin, kSource, false, NULL, NULL), 22);
  /* The descriptor is kept until now because the refusal check above still passes it. */
  CHECK_EQ(hb_repl_desc_destroy(desc), 0);
  CHECK_EQ(hb_repl_desc_destroy(NULL), 22);

  /* The admin handle was created from the connection, so it is destroyed first. */
  CHECK_EQ(hb_admin_destroy(admin, NULL, NULL), 0);
  CHECK_EQ(hb_connection_destroy(connection), 0);
  return ChecksResult();
}
