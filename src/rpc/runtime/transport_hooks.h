// The optional hooks through which an alternative (RDMA) transport attaches
// to servers, bindings and peers. No transport in this library installs
// them: every slot is null and every call below takes its default.
#pragma once

#include "platform/error_numbers.h"

#include <sys/uio.h>

#include <cstdint>

#include <google/protobuf/message_lite.h>

namespace tesk {
namespace fs {
class RdmaAccessInfo;
}  // namespace fs

class RpcBinding;
class RpcPeer;
class RpcServer;
class RpcWorkArea;
struct RpcCallContext;

// Status of a request a transport cannot serve.
constexpr int32_t kNoTransport = kKeyRejected;
// At most this many addresses (peers) per binding.
constexpr int kMaxIps = 16;

// Runs a caller's continuation with the hook's result.
using TransportContinuation = void (*)(void *data, int32_t result);

// What the RPC administration program hands its RDMA hooks (slots 2 and 3)
// as their request: the parsed request and the response the hook fills;
// the result the continuation gets becomes the response's status.
struct RdmaAdminCall {
  const google::protobuf::MessageLite *request = nullptr;
  google::protobuf::MessageLite *response = nullptr;
};

// One slot per hook; slots 4, 5, 13 and 16 are not called by this library.
struct RdmaTransportHooks {
  void (*server_started)(RpcServer *server);                            // 0
  void (*frame_context)(RpcWorkArea *work_area);                        // 1
  void (*dump_server_info)(const void *request, TransportContinuation done,
                           void *data);                                 // 2
  void (*list_end_points)(const void *request, TransportContinuation done,
                          void *data);                                  // 3
  void *unused4;
  void *unused5;
  void (*peer_address_set)(RpcPeer *peer);                              // 6
  void (*peer_removed)(RpcPeer *peer);                                  // 7
  int (*peer_activate)(RpcPeer *peer);                                  // 8
  int (*peer_closed)(RpcPeer *peer);                                    // 9
  void (*access_data_received)(RpcBinding *binding,
                               const fs::RdmaAccessInfo &info);         // 10
  void (*fill_access_data)(RpcPeer *peer, fs::RdmaAccessInfo *info);    // 11
  void (*get_data_exact)(RpcCallContext *context, const iovec *buffers,
                         int count, TransportContinuation done,
                         void *data);                                   // 12
  void *unused13;
  bool (*data_through_transport)(RpcBinding *binding);                  // 14
  void (*binding_statistics)(RpcBinding *binding, void *record);        // 15
  void *unused16;
  void (*send_prepared_reply)(const iovec *buffers, int count,
                              TransportContinuation done, void *data);  // 17
  void (*get_data_exact_direct)(RpcCallContext *context, const iovec *buffers,
                                int count, TransportContinuation done,
                                void *data);                            // 18
};

// The installed table (null: none).
void SetRdmaTransportHooks(const RdmaTransportHooks *hooks);
const RdmaTransportHooks *GetRdmaTransportHooks();

// Calls of the hooks with the defaults that apply without them.
void HookServerStarted(RpcServer *server);
void HookFrameContext(RpcWorkArea *work_area);
void HookDumpServerInfo(const void *request, TransportContinuation done, void *data);
void HookListEndPoints(const void *request, TransportContinuation done, void *data);
void HookPeerAddressSet(RpcPeer *peer);
void HookPeerRemoved(RpcPeer *peer);
int HookPeerActivate(RpcPeer *peer);
int HookPeerClosed(RpcPeer *peer);
void HookAccessDataReceived(RpcBinding *binding, const fs::RdmaAccessInfo &info);
void HookFillAccessData(RpcPeer *peer, fs::RdmaAccessInfo *info);
void HookGetDataExact(RpcCallContext *context, const iovec *buffers, int count,
                      TransportContinuation done, void *data);
bool HookDataThroughTransport(RpcBinding *binding);
void HookBindingStatistics(RpcBinding *binding, void *record);
void HookSendPreparedReply(const iovec *buffers, int count,
                           TransportContinuation done, void *data);
void HookGetDataExactDirect(RpcCallContext *context, const iovec *buffers,
                            int count, TransportContinuation done, void *data);

// For each of a binding's peers (in its order, at most 16): the peer-closed
// hook, then for each the peer-activate hook.
void RunTransportHooksAllIps(RpcPeer *const *peers, int count);
// Stores `port` in `*transport_port` when that is still 0 and announces each
// peer (at most 16) to the peer-address hook; false when a port was set.
bool SetTransportPortOnce(uint16_t *transport_port, uint16_t port,
                          RpcPeer *const *peers, int count);

}  // namespace tesk
