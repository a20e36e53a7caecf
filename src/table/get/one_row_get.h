// The one-row get without a waiting thread: one request started on the
// calling thread, its reply checked and decoded on the RPC thread. Only
// the plain case goes this way (the row's tablet cached, no put of its key
// buffered or in flight, a table whose replies are not encrypted, one try
// answered with the row); anything else is left to apiCommonGet, which
// retries, refreshes, flushes and decrypts.
#pragma once

#include "table/common/api_common_rows.h"

namespace tesk {

class FennClient;
class TableHandle;

// (user argument, result): 0 with the row decoded into the get and the
// result arenas on it (SetArena), or nonzero with the get as it was before
// the start (then read it with apiCommonGet).
using OneRowGetCompletion = void (*)(void *arg, int result);

// Starts reading `get`'s row: true when started (`completion` then runs
// exactly once, on an RPC thread), false when the row cannot be read this
// way now (nothing was started). The get, its table and the client stay
// alive until the completion has run.
bool apiCommonGetOneAsync(ApiCommonGet *get, TableHandle *table, FennClient *client,
                          OneRowGetCompletion completion, void *arg);

}  // namespace tesk
