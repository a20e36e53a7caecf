// Calls received on a connection: handed to the server's program, inline on
// the RPC CPU or on the program's CPU slot.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message_lite.h>

#include "rpc/runtime/dispatch.h"

namespace tesk {

class RpcBinding;
class RpcProgram;
class RpcServer;
struct RpcCallContext;

// Serves a received call whose request (context->request, context->expected
// bytes) and bulk data (context->data, context->received bytes) are whole.
void DispatchIncomingCall(RpcBinding *binding, RpcServer *server, RpcCallContext *context);
// The same for a call whose program was found already (`procedure` of it).
void DispatchCallToProgram(RpcBinding *binding, RpcServer *server, RpcCallContext *context,
                           RpcProgram *program, uint16_t procedure);
// The entry through which a transport hands over an ONC call it received
// on `socket`: the call goes to the program of the server of (instance,
// thread_index) that serves it (RpcServer::OncRdmaCall). 0, or -1 when no
// server or no program serves it.
int DataArrivedOncRdma(int instance, int thread_index, int socket, const uint8_t *receive_buffer,
                       int32_t receive_length, uint8_t *reply_buffer, int32_t rdma_header_size,
                       uint64_t transport_value, void *rdma_work_area);
// The dispatch callback of program 1, the server itself: answers with the
// unknown-procedure control reply.
int UnrecognizedProgram(RpcBinding *binding, RpcCallContext *context, RpcProgram *program);
// Whether each call also prints the traffic row of its peer ("ipstat").
void SetRpcPeerStatsPrinting(bool on);

// A reply on its way out.
struct OutgoingReply {
  uint32_t progproc = 0;  // 0: the request's
  // Sealed on a secure binding (a control reply of a side that could not
  // read the call goes in plain).
  bool encrypt = true;
  const google::protobuf::MessageLite *message = nullptr;
  std::string_view raw_message;  // without `message`: bytes sent as they are
  // `raw_message` stays valid until the completion has run (until the call
  // returns without one): it is framed from where it is, not copied.
  bool borrowed = false;
  std::string data;              // bulk data after the message
  bool prepared = false;         // `data` is a whole frame built by the caller
  // Without it the message of a secure reply may go in plain when the
  // peer accepts that (a message carrying secrets never does).
  bool encrypt_message = true;
  // Runs on the connection's RPC thread with 0 (handed to the connection),
  // -3 or -7 (frame not built) or -126 (connection gone).
  WorkItemCallback completion = nullptr;
  void *user_data = nullptr;
};
// Frames `reply` on the RPC CPU of the call's connection and queues it;
// the context is released. 0: a reply that cannot be framed ends through
// its completion with -7.
int QueueReply(RpcCallContext *context, OutgoingReply reply);

// The work areas of control replies made on (instance, CPU slot): how many
// were ever made, and how many wait on its free list.
struct ControlReplyFigures {
  size_t made = 0;
  size_t free = 0;
};
ControlReplyFigures GetControlReplyFigures(int instance, int cpu);

// The bytes of `buffers`, one after the other.
std::string GatherBuffers(const std::vector<iovec> &buffers);

}  // namespace tesk
