// Work that a completion running on an RPC loop hands to its own thread:
// the thread first passes the loop to its server's second thread, so the
// work may block or make synchronous calls while replies are still served,
// and whoever waits for the work is woken by the thread that read the reply
// instead of by a pool worker it woke first.
#pragma once

namespace tesk {

// From a completion on the thread serving an RPC loop: `run(arg)` runs on
// this same thread right after the current step of the loop, the loop
// passed on meanwhile (taken back afterwards when the other thread has not
// taken it yet); true. False, with nothing done, on any other thread, when
// the other thread is itself running handed work, or when it cannot start.
bool RunAfterPassingRpcLoop(void (*run)(void *), void *arg);

}  // namespace tesk
