// Program 4001 of a secure node: every authentication and ticket refresh is
// logged on the switchboard and takes its scripted outcome; a normal answer
// comes from the transport's own secure server program.
#pragma once

#include <cstdint>

#include "rpc/programs/rpc_program.h"

namespace tesk {
namespace testcluster {

class Node;

class SecureServerTap : public RpcProgram {
 public:
  SecureServerTap(Node *node, RpcServer *server, int instance);
  int HandleCall(RpcBinding *binding, RpcCallContext *context, uint16_t procedure,
                 int32_t request_length, const uint8_t *request) override;

 private:
  Node *node_;
  SecureServer builtin_;
};

}  // namespace testcluster
}  // namespace tesk
