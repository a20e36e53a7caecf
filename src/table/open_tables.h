// The table handles a client has open, by table file id, so that calls
// given only a table's file id work on what an open handle of it caches.
// A handle is registered by whoever opened it and forgotten before it is
// destroyed; forgetting waits for the calls that are using it.
#pragma once

#include <cstdint>
#include <functional>

#include "fs/cache/plain_fid.h"

namespace tesk {

class FennClient;
class TableHandle;

void RegisterOpenTable(FennClient *client, TableHandle *table);
void ForgetOpenTable(FennClient *client, TableHandle *table);

// Runs `fn` with one of the client's open handles of `fid`, or, when the
// client has none open, with a handle made for this call only.
void WithTableHandle(FennClient *client, const PlainFid &fid,
                     const std::function<void(TableHandle *)> &fn);

}  // namespace tesk
