/* The table API of libTeskClient for C programs (C99): connections and
 * clients, asynchronous gets and mutations (puts, deletes, increments,
 * appends) whose outcome arrives through a callback on a library thread,
 * results and their cells, scanners, table administration and the
 * administration of table replication.
 *
 * Every object is an opaque handle. Byte strings given to gets, mutations
 * and scanners (row keys, cells, table names, namespaces, families,
 * qualifiers, values) are referenced, never copied: the library reads them
 * until the operation's callback has run, and again each time the handle
 * is sent, so keep them valid until the handle is destroyed. Functions
 * return 0 or an error number (22 for a rejected argument). Functions that
 * answer through a callback (sends, hb_scanner_next, the flush and destroy
 * of clients, scanners and admin handles) return 22 only for a null
 * callback; every other outcome, a null handle included (22, with a null
 * handle), reaches the callback while they return 0.
 *
 * Tables are named by their path in the file system ("/apps/orders"); a
 * name without a leading '/' is taken only when core-site.xml maps it
 * (property "hbase.table.namespace.mappings", whose "*:FOLDER" item puts
 * such names in FOLDER), else refused with 22. The namespace of an
 * operation does not change the table it reaches.
 *
 * Threads: a connection, a client and an admin handle may be used by any
 * number of threads at once. An operation handle (get, mutation, scanner)
 * is one operation: change or send it again only after its callback ran.
 * Handles are checked for null only: a destroyed handle must not be used
 * again, except that the clients and admin handles of a destroyed
 * connection answer 22. */
#ifndef TESK_HBASE_H
#define TESK_HBASE_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stddef.h>
#include <stdint.h>

#include "tesk/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hb_connection_s *hb_connection_t;
typedef struct hb_client_s *hb_client_t;
typedef struct hb_get_s *hb_get_t;
typedef struct hb_mutation_s *hb_mutation_t;
typedef hb_mutation_t hb_put_t;
typedef hb_mutation_t hb_delete_t;
typedef hb_mutation_t hb_increment_t;
typedef hb_mutation_t hb_append_t;
typedef struct hb_result_s *hb_result_t;
typedef struct hb_admin_s *hb_admin_t;
typedef struct hb_scanner_s *hb_scanner_t;
typedef struct hb_coldesc_s *hb_coldesc_t;
typedef struct hb_repl_s *hb_repl_t;
typedef struct hb_repl_list_s *hb_repl_list_t;
typedef struct hb_repl_column_s *hb_repl_column_t;
typedef struct hb_repl_stats_s *hb_repl_stats_t;

/* The "no" answer of the yes-or-no questions of administration. */
#define HB_ANSWER_NO (-10001)

/* One cell: filled by the program for mutations (family, qualifier, value
 * and time stamp are read), by the library for results (valid until the
 * result is destroyed). */
typedef struct hb_cell_type {
  const unsigned char *row;
  uint64_t row_len;
  const unsigned char *family;
  uint64_t family_len;
  const unsigned char *qualifier;
  uint64_t qualifier_len;
  const unsigned char *value;
  uint64_t value_len;
  int64_t ts;
  uint64_t reserved1;
  uint64_t reserved2;
} hb_cell_t;

/* The latest time: a cell added without a time stamp carries it. */
#define HB_LATEST_TIMESTAMP INT64_MAX

typedef void (*hb_client_flush_cb)(int32_t err, hb_client_t client, void *extra);
typedef void (*hb_client_destroy_cb)(int32_t err, hb_client_t client, void *extra);
typedef void (*hb_scanner_cb)(int32_t err, hb_scanner_t scanner, hb_result_t *results,
                              size_t num_results, void *extra);
typedef void (*hb_scanner_destroy_cb)(int32_t err, hb_scanner_t scanner, void *extra);
typedef void (*hb_admin_destroy_cb)(int32_t err, hb_admin_t admin, void *extra);
typedef void (*hb_get_cb)(int32_t err, hb_client_t client, hb_get_t get, hb_result_t result,
                          void *extra);
typedef void (*hb_mutation_cb)(int32_t err, hb_client_t client, hb_mutation_t mutation,
                               hb_result_t result, void *extra);

/* Connections: a null cluster name is the default cluster; the second
 * string is not used. With a user name every operation runs as that user
 * (when the cluster allows impersonation). */
TESK_EXPORT int32_t hb_connection_create(const char *cluster, const char *unused,
                                         hb_connection_t *connection);
TESK_EXPORT int32_t hb_connection_create_as_user(const char *cluster, const char *unused,
                                                 const char *user, hb_connection_t *connection);
TESK_EXPORT int32_t hb_connection_destroy(hb_connection_t connection);

/* Clients: flush and destroy write the mutations sent before them and
 * return once the server has answered them; the callback comes behind
 * those mutations' callbacks, at once or on the thread that ends the last
 * of them. A destroyed client is freed after its callback returns. */
TESK_EXPORT int32_t hb_client_create(hb_connection_t connection, hb_client_t *client);
TESK_EXPORT int32_t hb_client_flush(hb_client_t client, hb_client_flush_cb cb, void *extra);
TESK_EXPORT int32_t hb_client_destroy(hb_client_t client, hb_client_destroy_cb cb, void *extra);

/* Column descriptors: a family name (copied) and the settings made. */
TESK_EXPORT int32_t hb_coldesc_create(const unsigned char *family, size_t family_len,
                                      hb_coldesc_t *coldesc);
TESK_EXPORT int32_t hb_coldesc_destroy(hb_coldesc_t coldesc);
TESK_EXPORT int32_t hb_coldesc_set_maxversions(hb_coldesc_t coldesc, int32_t max_versions);
TESK_EXPORT int32_t hb_coldesc_set_minversions(hb_coldesc_t coldesc, int32_t min_versions);
TESK_EXPORT int32_t hb_coldesc_set_ttl(hb_coldesc_t coldesc, int32_t ttl_seconds);
TESK_EXPORT int32_t hb_coldesc_set_inmemory(hb_coldesc_t coldesc, int32_t in_memory);

/* Table administration, on the calling thread (the namespace is not
 * used). Creating a table that exists adds the given families to it.
 * hb_admin_table_enabled answers 0 for yes and HB_ANSWER_NO for no. The
 * admin handle is destroyed on a library thread, then the callback runs. */
TESK_EXPORT int32_t hb_admin_create(hb_connection_t connection, hb_admin_t *admin);
TESK_EXPORT int32_t hb_admin_destroy(hb_admin_t admin, hb_admin_destroy_cb cb, void *extra);
TESK_EXPORT int32_t hb_admin_table_create(hb_admin_t admin, const char *name_space,
                                          const char *table, hb_coldesc_t families[],
                                          size_t num_families);
TESK_EXPORT int32_t hb_admin_table_delete(hb_admin_t admin, const char *name_space,
                                          const char *table);
TESK_EXPORT int32_t hb_admin_table_exists(hb_admin_t admin, const char *name_space,
                                          const char *table);
TESK_EXPORT int32_t hb_admin_table_enable(hb_admin_t admin, const char *name_space,
                                          const char *table);
TESK_EXPORT int32_t hb_admin_table_disable(hb_admin_t admin, const char *name_space,
                                           const char *table);
TESK_EXPORT int32_t hb_admin_table_enabled(hb_admin_t admin, const char *name_space,
                                           const char *table);
TESK_EXPORT int32_t hb_admin_table_add_column_family(hb_admin_t admin, const char *name_space,
                                                     const char *table, hb_coldesc_t family);
TESK_EXPORT int32_t hb_admin_table_modify_column_family(hb_admin_t admin,
                                                        const char *name_space,
                                                        const char *table, hb_coldesc_t family);

/* Gets. A time range is [min_ts, max_ts); an empty one reads no cell. */
TESK_EXPORT int32_t hb_get_create(const unsigned char *rowkey, size_t rowkey_len, hb_get_t *get);
TESK_EXPORT int32_t hb_get_destroy(hb_get_t get);
TESK_EXPORT int32_t hb_get_add_column(hb_get_t get, const unsigned char *family,
                                      size_t family_len, const unsigned char *qualifier,
                                      size_t qualifier_len);
TESK_EXPORT int32_t hb_get_set_row(hb_get_t get, const unsigned char *rowkey, size_t rowkey_len);
TESK_EXPORT int32_t hb_get_set_table(hb_get_t get, const char *table, size_t table_len);
TESK_EXPORT int32_t hb_get_set_namespace(hb_get_t get, const char *name_space,
                                         size_t name_space_len);
/* Filters of gets and scanners are texts such as
 * "PrefixFilter('row1') AND PageFilter(10)": calls of ColumnCountGetFilter,
 * ColumnPaginationFilter, ColumnPrefixFilter, ColumnRangeFilter,
 * DependentColumnFilter, FamilyFilter, FirstKeyOnlyFilter,
 * FirstKeyValueMatchingQualifiersFilter, FuzzyRowFilter,
 * InclusiveStopFilter, KeyOnlyFilter, MultipleColumnPrefixFilter,
 * PageFilter, PrefixFilter, QualifierFilter, RandomRowFilter, RowFilter,
 * SingleColumnValueExcludeFilter, SingleColumnValueFilter,
 * TimestampsFilter, UniquePrefixLenFilter and ValueFilter, joined by AND
 * and OR, prefixed by SKIP or WHILE, grouped by parentheses. Compare
 * arguments are <, <=, =, !=, >= and >; comparators are 'binary:V',
 * 'binaryprefix:V', 'regexstring:V' and 'substring:V'. A text that does
 * not parse is refused when set. */
TESK_EXPORT int32_t hb_get_set_filter(hb_get_t get, const char *filter, int32_t filter_len);
TESK_EXPORT int32_t hb_get_set_num_versions(hb_get_t get, int32_t versions);
TESK_EXPORT int32_t hb_get_set_timerange(hb_get_t get, int64_t min_ts, int64_t max_ts);
TESK_EXPORT int32_t hb_get_set_timestamp(hb_get_t get, int64_t ts);
TESK_EXPORT int32_t hb_get_send(hb_client_t client, hb_get_t get, hb_get_cb cb, void *extra);

/* Mutations. */
TESK_EXPORT int32_t hb_put_create(const unsigned char *rowkey, size_t rowkey_len, hb_put_t *put);
TESK_EXPORT int32_t hb_put_add_cell(hb_put_t put, const hb_cell_t *cell);
TESK_EXPORT int32_t hb_put_add_column(hb_put_t put, const unsigned char *family, size_t family_len,
                                      const unsigned char *qualifier, size_t qualifier_len,
                                      const unsigned char *value, size_t value_len);
TESK_EXPORT int32_t hb_put_add_ts_column(hb_put_t put, const unsigned char *family,
                                         size_t family_len, const unsigned char *qualifier,
                                         size_t qualifier_len, const unsigned char *value,
                                         size_t value_len, int64_t ts);
TESK_EXPORT int32_t hb_delete_create(const unsigned char *rowkey, size_t rowkey_len,
                                     hb_delete_t *del);
TESK_EXPORT int32_t hb_delete_add_column(hb_delete_t del, const unsigned char *family,
                                         size_t family_len, const unsigned char *qualifier,
                                         size_t qualifier_len, int64_t ts);
TESK_EXPORT int32_t hb_delete_add_column_exact(hb_delete_t del, const unsigned char *family,
                                               size_t family_len, const unsigned char *qualifier,
                                               size_t qualifier_len, int64_t ts);
TESK_EXPORT int32_t hb_delete_set_timestamp(hb_delete_t del, int64_t ts);
TESK_EXPORT int32_t hb_increment_create(const unsigned char *rowkey, size_t rowkey_len,
                                        hb_increment_t *increment);
TESK_EXPORT int32_t hb_increment_add_column(hb_increment_t increment, const hb_cell_t *cell,
                                            int32_t amount);
TESK_EXPORT int32_t hb_append_create(const unsigned char *rowkey, size_t rowkey_len,
                                     hb_append_t *append);
TESK_EXPORT int32_t hb_append_add_column(hb_append_t append, const hb_cell_t *cell);
TESK_EXPORT int32_t hb_mutation_set_table(hb_mutation_t mutation, const char *table,
                                          size_t table_len);
TESK_EXPORT int32_t hb_mutation_set_namespace(hb_mutation_t mutation, const char *name_space,
                                              size_t name_space_len);
TESK_EXPORT int32_t hb_mutation_set_row(hb_mutation_t mutation, const unsigned char *rowkey,
                                        size_t rowkey_len);
/* Puts and deletes are bufferable unless set otherwise (see
 * hb_mutation_send); increments and appends never are. */
TESK_EXPORT int32_t hb_mutation_set_bufferable(hb_mutation_t mutation, bool bufferable);
/* Durability cannot be chosen: always 129. */
TESK_EXPORT int32_t hb_mutation_set_durability(hb_mutation_t mutation, int32_t durability);
/* A bufferable mutation waits in its table's buffer and is written, and
 * its callback called, when the client is flushed (hb_client_flush, or
 * its destroy), when the buffer fills, or when a periodic flusher finds
 * the buffer 3 seconds old ("db.tesk.putbuffer.threshold.sec" in
 * core-site.xml): it looks every 3 seconds, so an unflushed put waits 3 to
 * 6 seconds. To write many rows, send them all and then flush, rather
 * than wait for each callback. Other mutations are written at once. */
TESK_EXPORT int32_t hb_mutation_send(hb_client_t client, hb_mutation_t mutation,
                                     hb_mutation_cb cb, void *extra);
TESK_EXPORT int32_t hb_mutation_destroy(hb_mutation_t mutation);

/* Scanners: rows in key order, delivered in batches (at most 100 a call)
 * to the callback of hb_scanner_next; the array lives during the callback,
 * the result handles until hb_result_destroy. Setters refuse once the
 * first hb_scanner_next was accepted. */
TESK_EXPORT int32_t hb_scanner_create(hb_client_t client, hb_scanner_t *scanner);
TESK_EXPORT int32_t hb_scanner_set_table(hb_scanner_t scanner, const char *table,
                                         size_t table_len);
TESK_EXPORT int32_t hb_scanner_set_namespace(hb_scanner_t scanner, const char *name_space,
                                             size_t name_space_len);
TESK_EXPORT int32_t hb_scanner_set_start_row(hb_scanner_t scanner, const unsigned char *start_row,
                                             size_t start_row_len);
TESK_EXPORT int32_t hb_scanner_set_end_row(hb_scanner_t scanner, const unsigned char *end_row,
                                           size_t end_row_len);
TESK_EXPORT int32_t hb_scanner_add_column(hb_scanner_t scanner, const unsigned char *family,
                                          size_t family_len, const unsigned char *qualifier,
                                          size_t qualifier_len);
TESK_EXPORT int32_t hb_scanner_set_num_versions(hb_scanner_t scanner, int8_t versions);
TESK_EXPORT int32_t hb_scanner_set_num_max_rows(hb_scanner_t scanner, uint32_t max_rows);
TESK_EXPORT int32_t hb_scanner_set_timerange(hb_scanner_t scanner, int64_t min_ts,
                                             int64_t max_ts);
TESK_EXPORT int32_t hb_scanner_set_timestamp(hb_scanner_t scanner, int64_t ts);
TESK_EXPORT int32_t hb_scanner_set_filter(hb_scanner_t scanner, const char *filter,
                                          int32_t filter_len);
TESK_EXPORT int32_t hb_scanner_next(hb_scanner_t scanner, hb_scanner_cb cb, void *extra);
TESK_EXPORT int32_t hb_scanner_destroy(hb_scanner_t scanner, hb_scanner_destroy_cb cb,
                                       void *extra);

/* Results: every cell and array handed out belongs to the result. */
TESK_EXPORT int32_t hb_result_destroy(hb_result_t result);
TESK_EXPORT int32_t hb_result_get_key(hb_result_t result, const unsigned char **key,
                                      size_t *key_len);
TESK_EXPORT int32_t hb_result_get_table(hb_result_t result, const char **table,
                                        size_t *table_len);
TESK_EXPORT int32_t hb_result_get_namespace(hb_result_t result, const char **name_space,
                                            size_t *name_space_len);
TESK_EXPORT int32_t hb_result_get_cell_count(hb_result_t result, size_t *count);
TESK_EXPORT int32_t hb_result_get_cell(hb_result_t result, const unsigned char *family,
                                       size_t family_len, const unsigned char *qualifier,
                                       size_t qualifier_len, const hb_cell_t **cell);
TESK_EXPORT int32_t hb_result_get_cell_at(hb_result_t result, size_t index,
                                          const hb_cell_t **cell);
TESK_EXPORT int32_t hb_result_get_cells(hb_result_t result, const hb_cell_t ***cells,
                                        size_t *count);

/* Replication descriptors: one replication (source table, replica table,
 * options, the columns replicated), built by the program for the add,
 * edit and auto-setup calls, or read from a list. Table texts are
 * referenced, not copied: keep them valid while the descriptor is used.
 * Getters write their output only when they return 0. */
TESK_EXPORT int32_t hb_create_repl_desc(hb_repl_t *desc);
TESK_EXPORT int32_t hb_repl_desc_destroy(hb_repl_t desc);
TESK_EXPORT int32_t hb_repl_desc_set_src(hb_repl_t desc, const char *src);
TESK_EXPORT int32_t hb_repl_desc_set_replica(hb_repl_t desc, const char *replica);
TESK_EXPORT int32_t hb_repl_desc_set_newreplica(hb_repl_t desc, const char *new_replica);
TESK_EXPORT int32_t hb_repl_desc_set_pause(hb_repl_t desc, bool paused);
TESK_EXPORT int32_t hb_repl_desc_set_synchronous(hb_repl_t desc, bool synchronous);
TESK_EXPORT int32_t hb_repl_desc_set_throttle(hb_repl_t desc, bool throttle);
TESK_EXPORT int32_t hb_repl_desc_set_multimaster(hb_repl_t desc, bool multi_master);
TESK_EXPORT int32_t hb_repl_desc_set_encryption(hb_repl_t desc, bool encryption);
TESK_EXPORT int32_t hb_repl_desc_set_use_existing_replica(hb_repl_t desc, bool use_existing);
/* 0 off, 2 LZF, 3 LZ4, 4 zlib; any other number sends no compression. */
TESK_EXPORT int32_t hb_repl_desc_set_compression(hb_repl_t desc, int32_t compression);
/* Columns: "family" or "family:qualifier" (the first len bytes, ending
 * earlier at a zero byte, at most 4095); an empty text selects every
 * column. Removing what is not selected answers -10025. */
TESK_EXPORT int32_t hb_repl_desc_add_column(hb_repl_t desc, const char *column, size_t len);
TESK_EXPORT int32_t hb_repl_desc_remove_column(hb_repl_t desc, const char *column, size_t len);
TESK_EXPORT int32_t hb_repl_desc_clear_columns(hb_repl_t desc);
/* The selected columns, in order (of a listed replica: as the server
 * lists them, with family names read from the listed table). The array
 * and the columns belong to the descriptor; a later call makes a new
 * array, and the earlier ones stay valid until the descriptor goes. */
TESK_EXPORT int32_t hb_repl_get_column_list(hb_repl_t desc, hb_repl_column_t **columns,
                                            uint64_t *count);
/* A column's family or qualifier as a zero-terminated text of the
 * descriptor; a column without qualifier gives NULL and 0. */
TESK_EXPORT int32_t hb_repl_desc_get_family(hb_repl_column_t column, const char **family,
                                            uint64_t *len);
TESK_EXPORT int32_t hb_repl_desc_get_qualifier(hb_repl_column_t column, const char **qualifier,
                                               uint64_t *len);
/* The table ("/tesk/" cluster path for a listed entry) and the uuid text,
 * both in buffers of the descriptor that the next call rewrites. A
 * descriptor without a 16-byte uuid (one the program built) answers 22. */
TESK_EXPORT int32_t hb_repl_desc_get_table(hb_repl_t desc, const char **table);
TESK_EXPORT int32_t hb_repl_desc_get_uuid(hb_repl_t desc, const char **uuid);
TESK_EXPORT int32_t hb_repl_desc_get_ispaused(hb_repl_t desc, bool *paused);
/* A listed upstream has no throttle, encryption, synchronous or
 * statistics: 22. */
TESK_EXPORT int32_t hb_repl_desc_get_isthrottled(hb_repl_t desc, bool *throttled);
TESK_EXPORT int32_t hb_repl_desc_get_isencrpted(hb_repl_t desc, bool *encrypted);
TESK_EXPORT int32_t hb_repl_desc_get_issynchronous(hb_repl_t desc, bool *synchronous);
/* The public compression number; unchanged when the replica names none. */
TESK_EXPORT int32_t hb_repl_desc_get_compression(hb_repl_t desc, int32_t *compression);
/* 1 while replicating, else 0. */
TESK_EXPORT int32_t hb_repl_desc_get_replication_state(hb_repl_t desc, int32_t *state);
TESK_EXPORT int32_t hb_repl_get_stats(hb_repl_t desc, hb_repl_stats_t *stats);
/* The next entry of a list as a new descriptor for the program to destroy,
 * or NULL at the end. */
TESK_EXPORT int32_t hb_repl_next_desc(hb_repl_list_t list, hb_repl_t *desc);
/* Statistics of a listed replica; they live as long as its descriptor. */
TESK_EXPORT int32_t hb_repl_stats_get_minpendingts(hb_repl_stats_t stats, uint64_t *ts);
TESK_EXPORT int32_t hb_repl_stats_get_maxpendingts(hb_repl_stats_t stats, uint64_t *ts);
TESK_EXPORT int32_t hb_repl_stats_get_bucketspending(hb_repl_stats_t stats, uint64_t *buckets);
TESK_EXPORT int32_t hb_repl_stats_get_bytespending(hb_repl_stats_t stats, uint64_t *bytes);
TESK_EXPORT int32_t hb_repl_stats_get_putspending(hb_repl_stats_t stats, uint64_t *puts);
TESK_EXPORT int32_t hb_repl_stats_get_isuptodate(hb_repl_stats_t stats, bool *up_to_date);
TESK_EXPORT int32_t hb_repl_stats_get_copy_table_percentage(hb_repl_stats_t stats,
                                                           uint8_t *percentage);
/* The first error the replica reports; 0 when it reports none. */
TESK_EXPORT int32_t hb_repl_stats_get_error_code(hb_repl_stats_t stats, int32_t *code);

/* Replication administration: each call checks its arguments, runs on a
 * library thread and reports through its callback (also for refusals,
 * then on the calling thread); it returns 22 only for a null callback.
 * Table texts are "/tesk/" cluster path for a table of a named cluster,
 * any other path for the default cluster. The errors of replication are
 * -10020 to -10035 (see the README). The add, edit and auto-setup calls
 * take the program's descriptor, which stays the program's; a list lives
 * only during its callback. */
typedef void (*hb_repl_desc_cb)(int32_t err, hb_admin_t admin, hb_repl_t desc, void *extra);
typedef void (*hb_repl_tables_cb)(int32_t err, hb_admin_t admin, const char *src,
                                  const char *replica, void *extra);
typedef void (*hb_repl_list_replica_cb)(int32_t err, hb_admin_t admin, const char *table,
                                        hb_repl_list_t list, bool refresh_now, void *extra);
typedef void (*hb_repl_list_upstream_cb)(int32_t err, hb_admin_t admin, const char *replica,
                                         hb_repl_list_t list, void *extra);
TESK_EXPORT int32_t hb_admin_repl_add_replica(hb_admin_t admin, hb_repl_t desc,
                                              hb_repl_desc_cb cb, void *extra);
TESK_EXPORT int32_t hb_admin_repl_edit_replica(hb_admin_t admin, hb_repl_t desc,
                                               hb_repl_desc_cb cb, void *extra);
TESK_EXPORT int32_t hb_admin_repl_auto_setup(hb_admin_t admin, hb_repl_t desc,
                                             hb_repl_desc_cb cb, void *extra);
TESK_EXPORT int32_t hb_admin_repl_add_upstream(hb_admin_t admin, const char *src,
                                               const char *replica, hb_repl_tables_cb cb,
                                               void *extra);
TESK_EXPORT int32_t hb_admin_repl_remove_replica(hb_admin_t admin, const char *src,
                                                 const char *replica, hb_repl_tables_cb cb,
                                                 void *extra);
TESK_EXPORT int32_t hb_admin_repl_remove_upstream(hb_admin_t admin, const char *src,
                                                  const char *replica, hb_repl_tables_cb cb,
                                                  void *extra);
TESK_EXPORT int32_t hb_admin_repl_pause_replica(hb_admin_t admin, const char *src,
                                                const char *replica, hb_repl_tables_cb cb,
                                                void *extra);
TESK_EXPORT int32_t hb_admin_repl_resume_replica(hb_admin_t admin, const char *src,
                                                 const char *replica, hb_repl_tables_cb cb,
                                                 void *extra);
TESK_EXPORT int32_t hb_admin_repl_list_replica(hb_admin_t admin, const char *table,
                                               bool refresh_now, hb_repl_list_replica_cb cb,
                                               void *extra);
TESK_EXPORT int32_t hb_admin_repl_list_upstream(hb_admin_t admin, const char *replica,
                                                hb_repl_list_upstream_cb cb, void *extra);

/* A line logger for the calling program: levels 1 FATAL to 6 TRACE (the
 * level is the program's own filter), lines "date time,ms LEVEL
 * pid@file(function#line): text" written through the library's log. */
TESK_EXPORT void hb_log_set_level(int32_t level);
TESK_EXPORT int32_t hb_log_get_level(void);
/* The formatted text in a buffer of the calling thread, valid until its
 * next call; a text of 4096 characters or more is cut and marked. */
TESK_EXPORT const char *hb_format_log_message(const char *format, ...);
TESK_EXPORT int32_t hb_log_message(int32_t level, int32_t line, const char *file,
                                   const char *function, const char *text);
TESK_EXPORT int32_t hb_log_set_stream(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
