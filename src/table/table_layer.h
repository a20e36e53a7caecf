// What the rest of the library calls of the common table layer and the put
// buffers: the one header for the front ends (libhdfs-style tables, hb_*,
// the JNI table tools, the stream client) and for the file-system client's
// callers of table code. Each declaration lives with its concept; this
// header gathers them and adds the small calls the front ends name.
//
// - Rows: the row interfaces and put kinds (table/common/api_common_rows.h).
// - Identity: ApiCommonSetThreadUser, ApiCommonGetUserInfo, the spoofed
//   user (table/common/api_common_user.h); the uid and gid name tables,
//   InsertUidTableEntry and ApiCommonClearIdTables
//   (fs/cache/id_name_tables.h).
// - Error texts: ApiCommonErrorString (platform/api_common_error_string.h).
// - Shared records: CompareKeys, KeyInRange, TabletEntry
//   (table/rpc/tablet_entry.h); result arenas (table/common/result_arenas.h);
//   key copies and the row-writer outputs (table/common/key_copies.h).
// - Tables: OpenTable, OpenTableWithFid, CloseTable, UseCachedOrGetSchema
//   (table/table_open.h); the table handle and its cached information
//   (table/table_handle.h, table/info/table_info.h): UpdateSchema, the
//   family lookups, the JSON layout, the serialised schema, the full
//   tablet map; InitFamilyDeleteDocument (table/info/family_delete_document.h).
// - Writes: apiCommonPutOrDeleteRPC, apiCommonAppendRPC,
//   apiCommonIncrementRPC, apiCommonCheckAndPutOrDeleteRPC
//   (table/put/api_common_writes.h); the put buffers' PutRow, PutRowMut,
//   FlushPutBuffers, FlushRange, FlushSpecificPutBuffers and the flush of
//   one stream's rows (table/put/table_puts.h); conditional rows
//   (IovBuffer, table/put/put_encode.h).
#pragma once

#include <cstdint>

#include "fs/cache/id_name_tables.h"
#include "platform/api_common_error_string.h"
#include "table/common/api_common_rows.h"
#include "table/common/api_common_user.h"
#include "table/common/key_copies.h"
#include "table/common/result_arenas.h"
#include "table/info/family_delete_document.h"
#include "table/info/table_info.h"
#include "table/put/api_common_writes.h"
#include "table/put/put_encode.h"
#include "table/put/table_puts.h"
#include "table/rpc/tablet_entry.h"
#include "table/table_handle.h"
#include "table/table_open.h"

namespace tesk {

class FennClient;

// 5 when an earlier background flush of the table failed (the flag is
// then clear), else the table's buffers are sent and waited for: 0 or the
// error of a failed flush.
int ApiCommonFlushPuts(FennClient *client, TableHandle *table);

// The latest update time the table server reported for the table's puts,
// as 32 bits.
uint32_t ApiCommonGetLastUpdateTime(TableHandle *table);

// The id of family `name` of the table's cached schema (refreshed once on
// a miss): 0, or 2 when the table has no such family.
int ApiCommonGetColumnFamilyId(FennClient *client, TableHandle *table, const char *name,
                               int32_t *id);
// The name of family `id` (malloc'ed; the caller frees it), or null.
char *ApiCommonGetColumnFamilyName(FennClient *client, TableHandle *table, int32_t id);

}  // namespace tesk
