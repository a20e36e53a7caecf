// table/get: reading rows by key through the common table layer. A get
// list is cut into batches of at most 100 consecutive rows of one tablet,
// run side by side on the calling thread and the writer/flusher threads;
// a multi-tablet get groups the rows per server. Uses table/rpc,
// table/common and the put buffers' flush of one key (table/put).
#pragma once

#include <cstdint>
#include <vector>

#include "table/common/api_common_rows.h"

namespace tesk {

class Arena;
class FennClient;
class TableHandle;

constexpr int kMaxRowsPerGetBatch = 100;

// Fetches every get's row and decodes it into the get (with `arena` when
// given). With `flushPuts` the buffered puts of each key are flushed first
// (a failure is only logged). `getOption` goes into every request;
// `releaseRowParts` gives each row's constraint, filter and key back as
// soon as they are copied. On success the result arenas go to the first
// get (SetArena); the caller frees them with apiCommonFreeArenas. 0, or
// the error of the operation (row failures negated, see the .cpp).
int apiCommonGet(const std::vector<ApiCommonGet *> &gets, bool flushPuts, TableHandle *table,
                 FennClient *client, Arena *arena, bool getOption, bool releaseRowParts);

// The same through one multi-tablet request per server and per 100 rows.
// Rows that fail on this road go through apiCommonGet. -130 on a stream
// table (the gets are left untouched).
int apiCommonMultiTabletGetRPC(const std::vector<ApiCommonGet *> &gets, bool flushPuts,
                               TableHandle *table, FennClient *client, Arena *arena);

// Process-wide: batches and multi-tablet request nodes alive now (the rows
// both receive are counted in the client counters).
int64_t LiveGetBatches();
int64_t LiveMultiTabletGetNodes();

}  // namespace tesk
