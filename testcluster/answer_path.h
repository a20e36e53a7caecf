// How a node answers: through the library's reply path (ReplyRaw: the
// program's bytes as they are), and, for the faults, through the reply-send
// hook, which swaps the good frame of a marked call for the spoilt one (or
// drops it, or closes the connection) before it is queued on the connection.
#pragma once

#include "testcluster/program_module.h"
#include "testcluster/switchboard.h"

namespace tesk {

struct RpcCallContext;

namespace testcluster {

class Node;

// Sends `answer` (message and bulk data) as the reply to the call of
// `context`. 0 or an error number.
int SendAnswer(RpcCallContext *context, Answer answer);

// Carries out `outcome` (a frame fault, no answer or a closed connection)
// for the call of `context`; `answer` is the reply the fault spoils. The
// first fault installs the reply-send hook: good replies go out without it.
int SendFault(Node *node, RpcCallContext *context, const Outcome &outcome, Answer answer);

}  // namespace testcluster
}  // namespace tesk
