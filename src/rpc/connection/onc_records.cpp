// ONC RPC records on a connection accepted on the server's ONC listening
// port: a record mark, then a call whose first piece (at most 1536 bytes)
// goes to its program as the message; the rest of an NFS version 3 write
// waits on the socket as bulk data.
#include <algorithm>
#include <cstring>

#include "rpc/binding/binding_table.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/frame/frame.h"
#include "rpc/frame/frame_log.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/server/rpc_server.h"

namespace tesk {

namespace {

// Receive states of a record, as the trace lines name them.
constexpr int kReadingRecordMark = 17;
constexpr int kRecordMarkRead = 18;
constexpr int kReadingCall = 19;
constexpr int kCallRead = 20;

}  // namespace

bool RpcPeer::ReadOncRecord() {
  size_t got = 0;
  if (onc_.discard > 0) {
    uint8_t dropped[kFrameReadPiece];
    const size_t want = static_cast<size_t>(std::min<uint64_t>(onc_.discard, sizeof dropped));
    if (!Receive(dropped, want, &got)) return false;
    onc_.discard -= got;
    return true;
  }
  uint8_t *into = onc_.in_call ? onc_.call.data() : onc_.mark;
  const size_t size = onc_.in_call ? onc_.call.size() : kOncRecordMarkSize;
  if (!Receive(into + onc_.filled, size - onc_.filled, &got)) return false;
  onc_.filled += got;
  if (onc_.filled < size) return true;
  onc_.filled = 0;
  return onc_.in_call ? OncCallRead() : OncRecordMarkRead();
}

bool RpcPeer::OncRecordMarkRead() {
  RPC_LOG_TO(server_->log_target(), 6, "state %d ---> %d\n", kReadingRecordMark, kRecordMarkRead);
  const FrameError error = ParseOncRecordMark(onc_.mark, &onc_.length);
  if (error != FrameError::kNone) return RefuseOncRecord(error, OncCallHeader());
  onc_.call.resize(OncFirstPieceLength(onc_.length));
  onc_.in_call = true;
  return true;
}

bool RpcPeer::OncCallRead() {
  const RpcLogTarget target = server_->log_target();
  RPC_LOG_TO(target, 6, "state %d ---> %d\n", kReadingCall, kCallRead);
  onc_.in_call = false;
  OncCallHeader call;
  const FrameError error = ParseOncCall(onc_.call.data(), onc_.length, &call);
  RPC_LOG_TO(target, 5, "ONC: len %d, msgtype %d, rpcvers %d, prog %d, proc %d\n", int(onc_.length),
             int(call.message_type), int(call.rpc_version), int(call.program), int(call.procedure));
  if (error == FrameError::kOncBadCall) return RefuseOncRecord(error, call);
  RpcProgram *program = server_->FindProgram(static_cast<int32_t>(call.program));
  if (!program) {
    RPC_LOG_TO(target, 0,
               "***ONC prog not found, len %d, msgtype %d, rpcvers %d, prog %d, proc %d\n",
               int(onc_.length), int(call.message_type), int(call.rpc_version), int(call.program),
               int(call.procedure));
    Close(kRpcErrorReply);
    return false;
  }
  if (error != FrameError::kNone) return RefuseOncRecord(error, call);
  DispatchOncCall(program, call);
  // Its data stays on the socket until the program asks for it.
  if (data_context_ && state_ == State::kConnected) server_->StopRead(socket_);
  // One record per readiness report, as for frames.
  return false;
}

bool RpcPeer::RefuseOncRecord(FrameError error, const OncCallHeader &call) {
  const FrameLogLine line = DescribeOncRefusal(error, onc_.length, call);
  RPC_LOG_TO(server_->log_target(), line.level, "%s", line.text.c_str());
  Close(FrameErrorCloseErrno(error));
  return false;
}

void RpcPeer::DispatchOncCall(RpcProgram *program, const OncCallHeader &call) {
  RpcCallContext *context = RpcCallContext::Acquire(binding_->instance(), binding_->slot());
  const size_t length = onc_.call.size();
  context->socket = socket_;
  context->connection = this;
  context->header.set_isrequest(true);
  context->header.set_epoch(binding_->epoch_);
  context->client_address = peer_;
  context->arrival_ms = BindingNowMs();
  context->SetRequestBuffer(length);
  std::memcpy(context->request, onc_.call.data(), length);
  context->expected = static_cast<uint32_t>(length);
  context->SetDataBuffer(0);
  context->received = 0;
  context->state = RpcCallContext::MessageComplete;
  if (onc_.length > length) {
    // An NFS version 3 write: the program reads the rest itself.
    context->state = RpcCallContext::WaitingForDataRead;
    context->data_pending = onc_.length - length;
    data_context_ = context;
  }
  context->binding = binding_;
  context->binding_epoch = binding_->epoch_;
  GetRpcInstanceStats(server_->instance())
      .requests_received.fetch_add(1, std::memory_order_relaxed);
  DispatchCallToProgram(binding_, server_, context, program, static_cast<uint16_t>(call.procedure));
}

}  // namespace tesk
