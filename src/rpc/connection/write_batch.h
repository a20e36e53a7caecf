// Frames queued on an idle connection while the RPC thread runs a pass of
// its queued work wait for the end of the pass, so that the calls posted
// together (and the binding's calls that queued behind them) leave in one
// gather write rather than one write each. Outside a pass, and on threads
// that do not run a select loop, frames are written at once. RPC thread
// only: the batch is the calling thread's.
#pragma once

namespace tesk {

class RpcPeer;

// Opens the batch of this thread's pass.
void BeginWriteBatch();
// Whether `connection` waits for the end of the pass (false: write now).
bool DeferWrite(RpcPeer *connection);
// A connection that goes away leaves the batch.
void ForgetDeferredWrite(RpcPeer *connection);
// Closes the batch and writes every connection that waits.
void EndWriteBatch();

}  // namespace tesk
