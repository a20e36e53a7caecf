// What the client's own threads share: one start lock, and a wait on the
// library's clock that ends at once when the client stops.
#pragma once

#include <mutex>

#include "platform/stop_signal.h"

namespace tesk {

class FennClient;

std::mutex &ClientThreadStartLock();
// Waits up to `seconds` unless `stop` is raised.
void WaitInterval(StopSignal &stop, int seconds);

// One pass of each table-side thread of a client, installed by the table
// layer (until then the threads only wait): flush the put buffers older
// than the flush interval; wake the waiters of index sync-state entries
// that are due.
struct TableThreadPasses {
  void (*flushPutBuffers)(FennClient *client, int intervalSec) = nullptr;
  void (*trackIndexSyncState)(FennClient *client) = nullptr;
};
void SetTableThreadPasses(const TableThreadPasses &passes);
// Installs only the put-flusher pass.
void SetPutFlushPass(void (*pass)(FennClient *client, int intervalSec));
// Installs only the index sync-state pass.
void SetIndexSyncTrackPass(void (*pass)(FennClient *client));

}  // namespace tesk
