// Conditional updates of JSON table rows: one row of a key, one encoded
// record per family and an encoded condition, sent until every row of the
// answer succeeded, 15 row-level retries ran out or an error ended it.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "dbserver.pb.h"
#include "table/common/api_common_rows.h"
#include "table/rpc/tablet_entry.h"

namespace tesk {

class FennClient;
class TableHandle;

constexpr int kCondUpdateMaxRetries = 15;

struct CondBytes {
  const uint8_t *data = nullptr;
  uint64_t length = 0;
};

// `records[i]` is family `familyIds[i]`'s record (an empty one deletes the
// family unless the row is deleted); `rowConstraint` (may be empty) is a
// serialised RowConstraint. Returns the final status, which the result
// object also hears (SetStatus): 0, 22 for neither records nor condition
// or an unreadable row constraint, or the error that ended the update.
int apiCommonCondUpdateRPC(ApiCommonUpdateAndGet *result, TableHandle *table, FennClient *client,
                           bool flushFirst, KeyBytes key, const CondBytes *records,
                           const int32_t *familyIds, int familyCount, CondBytes rowConstraint,
                           CondBytes condition, bool deleteRow, bool mutation, bool requestFlag);

// The send-and-retry loop of one prepared request (`pages` hold the
// payload): the final status.
int UpdateAndGet(ApiCommonUpdateAndGet *result, TableHandle *table, FennClient *client,
                 TabletEntry *tablet, KeyBytes key, fs::UpdateAndGetRequest *request,
                 const std::vector<iovec> &pages);

}  // namespace tesk
