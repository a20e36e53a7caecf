// How a node sends the answer of one of its programs to the caller.
#pragma once

#include "testcluster/program_module.h"

namespace tesk {

class RpcBinding;
struct RpcCallContext;

namespace testcluster {

class Node;

// Sends `answer` (message and bulk data) as the reply to the call of
// `context`. 0 or an error number.
int SendAnswer(Node *node, RpcBinding *binding, RpcCallContext *context, const Answer &answer);

}  // namespace testcluster
}  // namespace tesk
