/*
 * Passes transport events and requests to an optional table of functions, with a fixed answer when
 * the table or the entry is null. Notifications are then dropped, the int hooks give 0, the
 * yes-or-no query gives false, and requests with a continuation get kNoTransport. The last two
 * functions run the peer hooks over an array of peers.
 */
#include "rpc/runtime/transport_hooks.h"

#include <atomic>

namespace tesk {

namespace {

std::atomic<const RdmaTransportHooks *> g_hooks{nullptr};

// Limits a count to 0 through kMaxIps, so a negative count visits no peers and a too large one
// stops at kMaxIps.
int Bounded(int count) { return count < 0 ? 0 : count > kMaxIps ? kMaxIps : count; }

}  // namespace

// Only the pointer is kept, so the table has to stay alive and in place while hooks can run. Null
// brings back the default answers.
void SetRdmaTransportHooks(const RdmaTransportHooks *hooks) { g_hooks.store(hooks); }

const RdmaTransportHooks *GetRdmaTransportHooks() { return g_hooks.load(); }

// Each call reads the slot once; a missing table or slot gives the default.
#define TESK_HOOK(slot) \
  const RdmaTransportHooks *hooks = g_hooks.load(); \
  auto hook = hooks != nullptr ? hooks->slot : nullptr

void HookServerStarted(RpcServer *server) {
  TESK_HOOK(server_started);
  if (hook != nullptr) hook(server);
}

void HookFrameContext(RpcWorkArea *work_area) {
  TESK_HOOK(frame_context);
  if (hook != nullptr) hook(work_area);
}

// Without a hook, done runs on the calling thread before this returns, so the caller must have
// data ready beforehand. With one, calling done is left to the hook. The other functions that take
// a continuation work the same way.
void HookDumpServerInfo(const void *request, TransportContinuation done, void *data) {
  TESK_HOOK(dump_server_info);
  if (hook != nullptr) hook(request, done, data);
  else done(data, kNoTransport);
}

void HookListEndPoints(const void *request, TransportContinuation done, void *data) {
  TESK_HOOK(list_end_points);
  if (hook != nullptr) hook(request, done, data);
  else done(data, kNoTransport);
}

void HookPeerAddressSet(RpcPeer *peer) {
  TESK_HOOK(peer_address_set);
  if (hook != nullptr) hook(peer);
}

void HookPeerRemoved(RpcPeer *peer) {
  TESK_HOOK(peer_removed);
  if (hook != nullptr) hook(peer);
}

int HookPeerActivate(RpcPeer *peer) {
  TESK_HOOK(peer_activate);
  // A missing hook and a hook that returns 0 look the same to the caller.
  return hook != nullptr ? hook(peer) : 0;
}

int HookPeerClosed(RpcPeer *peer) {
  TESK_HOOK(peer_closed);
  return hook != nullptr ? hook(peer) : 0;
}

void HookAccessDataReceived(RpcBinding *binding, const fs::RdmaAccessInfo &info) {
  TESK_HOOK(access_data_received);
  if (hook != nullptr) hook(binding, info);
}

void HookFillAccessData(RpcPeer *peer, fs::RdmaAccessInfo *info) {
  TESK_HOOK(fill_access_data);
  // Without a hook, info keeps the contents the caller gave it.
  if (hook != nullptr) hook(peer, info);
}

void HookGetDataExact(RpcCallContext *context, const iovec *buffers, int count,
                      TransportContinuation done, void *data) {
  TESK_HOOK(get_data_exact);
  if (hook != nullptr) hook(context, buffers, count, done, data);
  else done(data, kNoTransport);
}

bool HookDataThroughTransport(RpcBinding *binding) {
  TESK_HOOK(data_through_transport);
  return hook != nullptr && hook(binding);
}

void HookBindingStatistics(RpcBinding *binding, void *record) {
  TESK_HOOK(binding_statistics);
  if (hook != nullptr) hook(binding, record);
}

void HookSendPreparedReply(const iovec *buffers, int count,
                           TransportContinuation done, void *data) {
  TESK_HOOK(send_prepared_reply);
  if (hook != nullptr) hook(buffers, count, done, data);
  else done(data, kNoTransport);
}

void HookGetDataExactDirect(RpcCallContext *context, const iovec *buffers,
                            int count, TransportContinuation done, void *data) {
  TESK_HOOK(get_data_exact_direct);
  if (hook != nullptr) hook(context, buffers, count, done, data);
  else done(data, kNoTransport);
}

#undef TESK_HOOK

// Uses two passes so that the closed hook has run for the whole array before the first activation:
// two peers give closed 0, closed 1, activate 0, activate 1. The hooks' results are ignored.
void RunTransportHooksAllIps(RpcPeer *const *peers, int count) {
  const int n = Bounded(count);
  for (int i = 0; i < n; ++i) HookPeerClosed(peers[i]);
  for (int i = 0; i < n; ++i) HookPeerActivate(peers[i]);
}

bool SetTransportPortOnce(uint16_t *transport_port, uint16_t port,
                          RpcPeer *const *peers, int count) {
  // A nonzero port is kept: later calls change nothing, run no hooks and return false.
  if (*transport_port != 0) return false;
  *transport_port = port;
  // The port is stored before the hooks run, so a hook that reads it finds the new value.
  const int n = Bounded(count);
  for (int i = 0; i < n; ++i) HookPeerAddressSet(peers[i]);
  return true;
}

}  // namespace tesk
