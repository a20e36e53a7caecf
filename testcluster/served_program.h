// The RPC program through which a node serves one program module: it logs
// each request on the switchboard, takes the scripted outcome and carries it
// out (answer, delay, silence, a closed connection or a spoilt frame).
#pragma once

#include <cstdint>

#include "rpc/programs/rpc_program.h"
#include "testcluster/program_module.h"

namespace tesk {
namespace testcluster {

class Node;

class ServedProgram : public RpcProgram {
 public:
  ServedProgram(Node *node, ProgramModule *module);
  int HandleCall(RpcBinding *binding, RpcCallContext *context, uint16_t procedure,
                 int32_t request_length, const uint8_t *request) override;

 private:

  Node *node_;
  ProgramModule *module_;
};

}  // namespace testcluster
}  // namespace tesk
