// table/update: update-and-get of binary tables through the common table
// layer: one row's puts applied when its condition holds, the answer
// recorded on the first put. Uses table/rpc, table/common and the put
// buffers' encoding and flush (table/put).
#pragma once

#include <string>
#include <vector>

#include "table/common/api_common_rows.h"

namespace tesk {

class FennClient;
class TableHandle;

// Sends the puts of row `key` with `condition` (a serialised filter, or
// null) to the row's tablet; `absent`: the condition is the absence of the
// column; `constraint` fills the projection; `requestFlag` sets the
// request's field 7. The first put's SetStatus hears whether the condition
// held (1) or not (0), also when the call failed. 0 or an error: 22 for no
// puts (no put is touched), the server's refusal (40, 130, ...), or the
// reply's own status when the server refused the row.
int apiCommonUpdateAndGetRPC(const std::vector<ApiCommonPut *> &puts, TableHandle *table,
                             FennClient *client, bool flushFirst, KeyBytes key, bool absent,
                             ApiCommonRowConstraint *constraint, const std::string *condition,
                             bool requestFlag);

}  // namespace tesk
