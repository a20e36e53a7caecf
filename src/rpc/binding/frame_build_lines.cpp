/*
 * Turns the outcome of one frame build into trace lines, at level 1 for a failure and at levels 3
 * and 5 for a finished frame. The causes are tested in turn and each ends the call, so the frame's
 * prefix is read only when nothing failed.
 */
#include "rpc/binding/frame_build_lines.h"

namespace tesk {

void LogBuiltFrame(const BuiltFrame &f) {
  const int program = int(f.program);
  const int procedure = int(f.procedure);
  // Comes before the tests of error, so this cause is the one logged whatever error holds.
  if (f.message_unserializable) {
    RPC_LOG_TO(f.target, 1,
               "rpcbinding: body serialize failed - RPC to %s program %d, procedure %d msglen %d "
               "\n",
               f.peer, program, procedure, int(f.message_size));
    return;
  }
  if (f.error == kFrameHeaderNotSerializable) {
    RPC_LOG_TO(f.target, 1, "hdr serialize failed\n");
    return;
  }
  if (f.error == kFrameMessageTooBig) {
    // A buffer's line gives the size limit but neither peer nor procedure; any other message's
    // line names the call instead.
    if (f.message_is_buffer) {
      RPC_LOG_TO(f.target, 1, "rpcbinding: serialize failed, len %d too large, max %d allowed\n",
                 int(f.message_size), int(kMaxFrameLength24));
    } else {
      RPC_LOG_TO(f.target, 1,
                 "rpcbinding: message too big - RPC to %s program %d, procedure %d msglen %d \n",
                 f.peer, program, procedure, int(f.message_size));
    }
    return;
  }
  // Catches every remaining error; a failed_part other than 1 or 2 returns without a line.
  if (f.error != 0) {
    if (f.report.failed_part == 1) {
      RPC_LOG_TO(f.target, 1, "Encryption of hdr failed\n");
    } else if (f.report.failed_part == 2) {
      RPC_LOG_TO(f.target, 1, "Encryption of msg failed\n");
    }
    return;
  }
  const FramePrefix &p = f.report.prefix;
  RPC_LOG_TO(f.target, 3, "Peer %s program %d, procedure %d flags %u msgxor %u \n", f.peer,
             program, procedure, f.header_flags, unsigned(p.message_check));
  RPC_LOG_TO(f.target, 5,
             "-->totalLen %d, ticketLen %d, hdrLen %d, reqLen %d, callid:%lld, seq:%lld, "
             "secure:%d\n",
             int(p.total_length), int(p.ticket_length), int(p.header_length),
             int(p.message_length), static_cast<long long>(f.call_id),
             static_cast<long long>(f.seq_no), f.secure ? 1 : 0);
}

}  // namespace tesk
