// The administrative form of the table call frame for table-level
// procedures: credentials from the client, the frame's own no-server and
// slow-call lines.
#pragma once

#include "table/table_call.h"

namespace tesk {

// Fills `call` for an administrative call on `fid` of `program`.`procedure`.
void PrepareAdminCall(TableCall *call, FennClient *client, const PlainFid &fid, uint16_t program,
                      uint16_t procedure);

}  // namespace tesk
