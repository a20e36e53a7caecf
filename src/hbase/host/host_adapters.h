// The adapters of the host table: the table C API with names by
// reference, byte strings as HostBytes, mutation creation under the
// process-wide non-bufferable switch, and the sends that report to the
// host's completion functions. Each returns what it forwards to.
#pragma once

#include <cstdint>

#include "hbase/host/host_table.h"
#include "hbase/multiget_api.h"

namespace tesk {

int32_t TdbConnect(const char *cluster, void *unused, hb_connection_t *connection,
                   uint64_t *fennClient);
int32_t TdbColDescCreate(const HostBytes *family, hb_coldesc_t *coldesc);
int32_t TdbTableCreate(hb_admin_t admin, const char *const *nameSpace, const char *const *table,
                       hb_coldesc_t families[], size_t count);
int32_t TdbTableExists(hb_admin_t admin, const char *const *nameSpace, const char *const *table);
int32_t TdbTableDelete(hb_admin_t admin, const char *const *nameSpace, const char *const *table);
int32_t TdbTableForget(hb_admin_t admin, const char *const *nameSpace, const char *const *table);
int32_t TdbTableIsOlt(hb_admin_t admin, const char *const *nameSpace, const char *const *table);
int32_t TdbTableAddFamily(hb_admin_t admin, const char *const *nameSpace,
                          const char *const *table, hb_coldesc_t family);
int32_t TdbTableModifyFamily(hb_admin_t admin, const char *const *nameSpace,
                             const char *const *table, hb_coldesc_t family);

// Object-store tables: the attributes of a table by file id (serialised
// for the host's completion, on the calling thread; `out` is cleared again
// when the completion returns), their updates from serialised messages
// (52 for bytes that do not parse), and the isOLT flag by name.
int32_t TdbGetObjStoreAttrs(hb_client_t client, const HostFid *fid, uint64_t context,
                            HostBytes *out, int32_t refresh);
int32_t TdbUpdateObjStoreAttrs(hb_client_t client, const HostFid *fid, const void *attrs,
                               uint32_t length);
int32_t TdbUpdateS3BucketVn(hb_client_t client, const HostFid *fid, const void *versions,
                            uint32_t versionsLength, const void *verify, uint32_t verifyLength);
int32_t TdbSetTableOLT(hb_admin_t admin, const char *const *nameSpace, const char *const *table);

// Mutations: creation applies the non-bufferable switch.
void TdbSetNonBufferable();
int32_t TdbPutCreate(const HostBytes *key, hb_put_t *put);
int32_t TdbDeleteCreate(const HostBytes *key, hb_delete_t *del);
int32_t TdbObjPutCreate(const HostBytes *key, hb_put_t *put);
int32_t TdbObjDeleteCreate(const HostBytes *key, hb_delete_t *del);
int32_t ObjStorePutSetGenerateVersionId(hb_put_t put, bool generate);
int32_t ObjStorePutSetValue(hb_put_t put, uint64_t value);
int32_t TdbMutationSetTable(hb_mutation_t mutation, const HostBytes *table);
int32_t TdbPutAddColumn(hb_put_t put, const HostBytes *family, const HostBytes *qualifier,
                        const HostBytes *value);
int32_t TdbPutAddTsColumn(hb_put_t put, const HostBytes *family, const HostBytes *qualifier,
                          const HostBytes *value, int64_t ts);
// The column at the largest time stamp (9223372036854775807).
int32_t TdbPutAddLatestColumn(hb_put_t put, const HostBytes *family, const HostBytes *qualifier,
                              const HostBytes *value);
int32_t TdbDeleteAddColumn(hb_delete_t del, const HostBytes *family, const HostBytes *qualifier,
                           int64_t ts);

// Gets, multigets and scanners.
int32_t TdbGetCreate(const HostBytes *key, hb_get_t *get);
int32_t TdbGetSetTable(hb_get_t get, const HostBytes *table);
int32_t TdbGetSetFilter(hb_get_t get, const HostBytes *filter);
int32_t TdbGetAddColumn(hb_get_t get, const HostBytes *family, const HostBytes *qualifier);
int32_t TdbMultigetCreate(const HostBytes *keys, uint32_t count, hb_multiget_t *multiget);
int32_t TdbMultigetSetTable(hb_multiget_t multiget, const HostBytes *table);
int32_t TdbMultigetAddColumn(hb_multiget_t multiget, uint32_t index, const HostBytes *family,
                             const HostBytes *qualifier);
int32_t TdbMultigetSetFilter(hb_multiget_t multiget, uint32_t index, const HostBytes *filter);
int32_t TdbScannerSetTable(hb_scanner_t scanner, const HostBytes *table);
int32_t TdbScannerSetFilter(hb_scanner_t scanner, const HostBytes *filter);
int32_t TdbScannerAddColumn(hb_scanner_t scanner, const HostBytes *family,
                            const HostBytes *qualifier);
int32_t TdbScannerSetStartRow(hb_scanner_t scanner, const HostBytes *row);
int32_t TdbScannerSetEndRow(hb_scanner_t scanner, const HostBytes *row);
int32_t TdbScannerSetNextRow(hb_scanner_t scanner, const HostBytes *row);

// Calls the host's function of `slot` (40 or 110) with (context, error),
// from the host table or else from the table pair; an empty slot is logged.
void CallHost(int slot, uint64_t context, int32_t error);

// Sends: the host context goes into the record, the completion fills the
// record and calls the host's function once; the operation handle (not a
// scanner) is destroyed after it.
int32_t TdbMutationSend(hb_client_t client, hb_mutation_t mutation, uint64_t context,
                        HostResultRecord *record);
int32_t TdbGetSend(hb_client_t client, hb_get_t get, uint64_t context, HostResultRecord *record);
int32_t TdbMultigetSend(hb_client_t client, hb_multiget_t multiget, uint64_t context,
                        HostResultRecord *record);
int32_t TdbScannerNext(hb_scanner_t scanner, uint64_t context, HostResultRecord *record);
int32_t TdbObjMutationSend(hb_client_t client, hb_mutation_t mutation,
                           HostResultRecord *record, uint64_t context);

}  // namespace tesk
