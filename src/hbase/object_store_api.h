// Table C API entry points with C linkage that are not exported: the
// library's object-store table code and the host tables call them to make
// object-store puts and deletes, to read what the server returned for
// them, and to move a scanner on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "tesk/hbase.h"

#ifdef __cplusplus
extern "C" {
#endif

// Mutations of a given type: 5 an object-store put, 7 an object-store
// delete (both carry object-store row information), or a type of the API.
int32_t hb_put_create_with_type(const unsigned char *rowkey, size_t rowkey_len, hb_put_t *put,
                                int32_t type);
int32_t hb_delete_create_with_type(const unsigned char *rowkey, size_t rowkey_len,
                                   hb_delete_t *del, int32_t type);
// A delete cell (no value) for the column at `ts`, carried by a put.
int32_t hb_put_delete_column(hb_put_t put, const unsigned char *family, size_t family_len,
                             const unsigned char *qualifier, size_t qualifier_len, int64_t ts);
// A 64-bit option the delete's row carries in its request when not 0.
int32_t hb_delete_set_row_option(hb_delete_t del, uint64_t value);

// The schema version of the table when the row was read or written.
int32_t HbResultGetSchemaVersion(hb_result_t result, int64_t *schemaVn);
// The version id an object-store put got from the server: null and 0 when
// there is none.
int32_t HbResultGetVersionId(hb_result_t result, const unsigned char **versionId,
                             size_t *versionIdLength);

// The scanner goes on from `row` (copied) with its next fetch.
int32_t hb_scanner_set_next_row(hb_scanner_t scanner, const unsigned char *row, size_t row_len);

#ifdef __cplusplus
}
#endif
