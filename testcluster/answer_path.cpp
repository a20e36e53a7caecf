#include "testcluster/answer_path.h"

#include "rpc/frame_encoder.h"
#include "rpc/frame_header.h"
#include "rpc/rpc_call_context.h"
#include "testcluster/fault_frames.h"
#include "testcluster/node.h"

namespace tesk {
namespace testcluster {

namespace {
constexpr int kWriteLimitMs = 10000;
}  // namespace

int SendAnswer(Node *node, RpcBinding *, RpcCallContext *context, const Answer &answer) {
  fs::RpcHeader header;
  FillReplyHeader(context->header, 0, false, false, nullptr, &header);
  OutgoingFrame frame;
  frame.layout = node->layout();
  frame.message = answer.message;
  frame.data_length = answer.bulk.size();
  std::string bytes;
  const int error = EncodeFrame(frame, &header, &bytes);
  if (error) return -error;
  bytes += answer.bulk;
  return WriteAll(context->socket, bytes.data(), bytes.size(), kWriteLimitMs);
}

}  // namespace testcluster
}  // namespace tesk
