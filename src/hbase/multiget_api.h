// Multigets: several rows of one table read in one asynchronous operation.
// C linkage and named like the rest of the table C API, but not exported:
// the library's own front ends (the object-store table code and the host
// tables) call them directly. Rows are addressed by their index, in the
// order of the keys given at creation; keys and names are referenced, not
// copied.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tesk/hbase.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hb_multiget_s *hb_multiget_t;

// `results` holds one entry per row (null where the row has none) or is
// null when the read failed; the array is the library's and lives only
// during the callback, each result in it is the program's.
typedef void (*hb_multiget_cb)(int32_t err, hb_client_t client, hb_multiget_t multiget,
                               hb_result_t *results, void *extra);

int32_t hb_multiget_create(const unsigned char *const *rowkeys, const uint64_t *rowkey_lens,
                           uint32_t count, hb_multiget_t *multiget);
int32_t hb_multiget_destroy(hb_multiget_t multiget);
uint32_t hb_multiget_count(hb_multiget_t multiget);
int32_t hb_multiget_add_column(hb_multiget_t multiget, uint32_t index,
                               const unsigned char *family, size_t family_len,
                               const unsigned char *qualifier, size_t qualifier_len);
int32_t hb_multiget_set_row(hb_multiget_t multiget, uint32_t index, const unsigned char *rowkey,
                            size_t rowkey_len);
int32_t hb_multiget_set_table(hb_multiget_t multiget, const char *table, size_t table_len);
int32_t hb_multiget_set_namespace(hb_multiget_t multiget, const char *name_space,
                                  size_t name_space_len);
int32_t hb_multiget_set_num_versions(hb_multiget_t multiget, uint32_t index, int32_t versions);
int32_t hb_multiget_set_timerange(hb_multiget_t multiget, uint32_t index, int64_t min_ts,
                                  int64_t max_ts);
int32_t hb_multiget_set_timestamp(hb_multiget_t multiget, uint32_t index, int64_t ts);
int32_t hb_multiget_set_filter(hb_multiget_t multiget, uint32_t index, const char *filter,
                               int32_t filter_len);
int32_t hb_multiget_send(hb_client_t client, hb_multiget_t multiget, hb_multiget_cb cb,
                         void *extra);

#ifdef __cplusplus
}
#endif
