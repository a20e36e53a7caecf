// The write operations of the common table layer that every front end
// calls: puts and deletes go into the table's put buffers (optionally
// flushed and waited for before the call returns); appends, increments and
// check-and-puts go straight to the row's tablet from the caller's thread,
// after the buffered puts of their key were flushed when asked. A tablet
// that moved or split (34) or went stale with a new fid (116) is looked up
// again and the row sent again.
#pragma once

#include <cstdint>
#include <vector>

#include "table/common/api_common_rows.h"

namespace tesk {

class FennClient;
class TableHandle;

// The encoded size a put is buffered with.
uint64_t PutSizeEstimate(ApiCommonPut *put);

// Buffers `puts` in the table's put buffers; with `flush` the buffers that
// took them are sent, and with `block` too the call returns when they are
// written. `rowMut`: the puts are the mutations of one row (the first
// put's key) and go into one buffer together, or none does.
//
// `*taken` (may be null) is the number of leading puts of the list the
// call took over: each is buffered (its buffer's flush completes and
// releases it), or, carrying no data, completed with 0 (asynchronous and
// buffered kinds) or destroyed (the others), or destroyed with a refused
// row mutation. The caller keeps the puts from `*taken` on. Result: the
// refusal of a put (7 too large, 5 after a failed background flush of the
// table, or the error of finding its tablet; for a row mutation 7 or 12),
// else the flush's error, else 0.
int apiCommonPutOrDeleteRPC(const std::vector<ApiCommonPut *> &puts, TableHandle *table,
                            FennClient *client, bool flush, bool block, bool rowMut,
                            size_t *taken);

// One append (a put of kind 0), returning the resulting cells into the put
// when `returnResult`: 0, -22 when the reply's cell count differs, or an
// error. The put is not taken over.
int apiCommonAppendRPC(ApiCommonPut *put, TableHandle *table, FennClient *client,
                       bool flushPuts, bool returnResult);

// One increment: 0, the error of taking the result, or an error.
int apiCommonIncrementRPC(ApiCommonIncrement *increment, TableHandle *table, FennClient *client,
                          bool flushPuts);

// One put or whole-row delete applied when the cell (`family`,
// `qualifier`, either may be null) compares as `compareOp` says
// (CompareOpProto, sent when `compareOpGiven`). 0 whether or not the
// condition held (the put's status is set to 1 when it was applied); -22
// for a buffered kind or a payload that cannot be encoded; or an error.
int apiCommonCheckAndPutOrDeleteRPC(ApiCommonPut *put, TableHandle *table, FennClient *client,
                                    bool flushPuts, int compareOp, KeyBytes rowKey,
                                    const KeyBytes *family, const KeyBytes *qualifier,
                                    bool compareOpGiven);

}  // namespace tesk
