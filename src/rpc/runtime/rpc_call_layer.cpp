/*
 * Keeps the installed table by value, so the caller's own table need not outlive the call.
 */
#include "rpc/runtime/rpc_call_layer.h"

namespace tesk {

namespace {
RpcCallLayer g_layer{};
}  // namespace

void SetRpcCallLayer(const RpcCallLayer *layer) {
  g_layer = layer ? *layer : RpcCallLayer{};
}

const RpcCallLayer &GetRpcCallLayer() { return g_layer; }

}  // namespace tesk
