#include "testcluster/fault_frames.h"

#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"

namespace tesk {
namespace testcluster {

namespace {

// Program 1 carries the transport's error replies.
constexpr uint32_t kErrorReplyProgram = 1;
// Control replies of a server that could not read a call: it sends them
// in plain, having no key the caller would accept.
constexpr uint32_t kTicketRefusedReply = 3;
constexpr uint32_t kServerKeyMissingReply = 4;
// Half the call-id space away: no outstanding call has that id.
constexpr uint32_t kFarCallIdOffset = 0x80000000u;
// Bytes that cannot start a message: a varint tag that never ends.
const char kGarbage[] = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff";

}  // namespace

bool IsFrameFault(Fault fault) {
  switch (fault) {
    case Fault::kCutFrame:
    case Fault::kGarbledBody:
    case Fault::kWrongCallId:
    case Fault::kWrongSeqNo:
    case Fault::kOldEpoch:
    case Fault::kControlReply:
    case Fault::kPeerIdChange:
      return true;
    default:
      return false;
  }
}

bool BuildFaultFrame(const Outcome &outcome, const fs::RpcHeader &request, FrameLayout layout,
                     const fs::Key *key, uint64_t server_id, const std::string &message,
                     FaultFrame *out, const std::string &bulk) {
  if (!IsFrameFault(outcome.fault)) return false;
  fs::RpcHeader header;
  FillReplyHeader(request, 0, false, false, nullptr, &header);
  std::string body = message;
  switch (outcome.fault) {
    case Fault::kGarbledBody:
      body.assign(kGarbage, sizeof kGarbage - 1);
      break;
    case Fault::kWrongCallId:
      header.set_callid(request.callid() +
                        (outcome.value ? static_cast<uint32_t>(outcome.value) : kFarCallIdOffset));
      break;
    case Fault::kWrongSeqNo:
      header.set_seqno(request.seqno() + 1);
      break;
    case Fault::kOldEpoch:
      header.set_epoch(request.epoch() - 1);
      break;
    case Fault::kControlReply:
      header.set_progproc(kErrorReplyProgram << 16 |
                          (static_cast<uint32_t>(outcome.value) & 0xffff));
      body.clear();
      break;
    case Fault::kPeerIdChange:
      header.set_peerid(~server_id);
      break;
    default:
      break;
  }
  OutgoingFrame frame;
  frame.layout = layout;
  frame.message = body;
  const uint32_t control = outcome.fault == Fault::kControlReply
                               ? static_cast<uint32_t>(outcome.value) & 0xffff
                               : 0;
  const bool unreadable_call =
      control == kTicketRefusedReply || control == kServerKeyMissingReply;
  if (key && layout == FrameLayout::kSecure && !unreadable_call) {
    frame.secure_call = true;
    frame.key = key;
  }
  const bool withBulk = outcome.fault == Fault::kPeerIdChange;
  if (withBulk) frame.data_length = bulk.size();
  if (EncodeFrame(frame, &header, &out->bytes) != 0) return false;
  if (withBulk) out->bytes += bulk;
  out->send_length = out->bytes.size();
  out->close_after = false;
  if (outcome.fault == Fault::kCutFrame) {
    out->send_length = out->bytes.size() / 2;
    out->close_after = true;
  }
  return true;
}

}  // namespace testcluster
}  // namespace tesk
