// table/json: JSON tables: the JSON record handed to users, its split into
// per-family buffers, the table client with its families, the synchronous
// and asynchronous operations and the row source of JSON scans. Its headers
// use table/common; its implementation the rows of table/c, the calls of
// table/rpc and table/admin, the gets of table/get, and src/table.
//
// Operations of the C table layer on JSON tables: insert or replace
// documents by row key (one conditional update per row), get them with an
// optional list of field paths, delete them, insert and delete
// asynchronously, and read the next document of a scan. Everything they
// make lives in the caller's arena. Messages go to standard output; row
// keys and values are never printed.
#pragma once

#include <cstdint>

#include "table/common/api_common_rows.h"
#include "table/json/json_record.h"
#include "table/json/json_table_calls.h"
#include "table/json/json_table_layout.h"

namespace google::protobuf {
class MessageLite;
}

namespace tesk {

namespace fs {
class RowConstraint;
}

// The family that serves a field path and the qualifier relative to its
// document ("v" + the rest of the path), or the default family with the
// whole path. A family path matches only where a path segment ends.
// `groupName` is the family's path (or "default").
int ResolveFieldPathFamily(JsonTableLayout *table, Arena *arena, KeyBytes path,
                           KeyBytes *qualifier, int32_t *familyId, KeyBytes *groupName);
int BuildJsonProjection(JsonTableLayout *table, Arena *arena, const KeyBytes *paths, int count,
                        fs::RowConstraint *constraint);

// Per record: `(*codes)[i]` its result and `(*applied)[i]` 1 when it was
// applied. Returns the last record's result (0 for none).
int EncodeJsonRecords(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                      const google::protobuf::MessageLite *const *conditions,
                      JsonRecord *const *records, int count, int32_t **codes, uint8_t **applied,
                      bool flag);
// The same with update mode 1.
int EncodeJsonRecordsMode1(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                           const google::protobuf::MessageLite *const *conditions,
                           JsonRecord *const *records, int count, int32_t **codes,
                           uint8_t **applied, bool flag);

// `records` must hold `keyCount` null slots; an absent row leaves its slot
// null with code 0.
int JsonGetRecords(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                   const KeyBytes *keys, int keyCount, const KeyBytes *paths, int pathCount,
                   int32_t **codes, JsonRecord **records, bool flag);
int JsonGetRecordsAllFields(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                            const KeyBytes *keys, int keyCount, int32_t **codes,
                            JsonRecord **records);
int JsonDeleteRecords(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                      const KeyBytes *keys, int count, int32_t **codes);

// Receives the outcomes of an asynchronous call in batches.
using JsonAsyncCallback = void (*)(void *userData, const int32_t *errors, const int32_t *indexes,
                                   int n);
// 0 once submitted, or the submission's error. When no record could be
// submitted the call fails with the last record's error and the callback
// is never called.
int JsonInsertRecordsAsync(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                           JsonRecord *const *records, int count, JsonAsyncCallback callback,
                           void *userData, uint8_t flag, int64_t rowTime);
int JsonDeleteRecordsAsync(JsonTableLayout *table, JsonTableCalls *calls, Arena *arena,
                           const KeyBytes *keys, int count, JsonAsyncCallback callback,
                           void *userData);

// The next row of a scan as a record, or null at the end or on an error.
JsonRecord *JsonScanNextRecord(JsonTableLayout *table, JsonRowSource *scanner, Arena *arena);

}  // namespace tesk
