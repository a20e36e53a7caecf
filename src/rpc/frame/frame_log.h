// The receive path's log lines about frames: the text of each refusal of
// the frame codec and the RPC trace level from which it is written (0:
// always), ready for the RPC log.
#pragma once

#include <cstdint>
#include <string>

#include "rpc/frame/frame_decoder.h"
#include "rpc/frame/frame_onc.h"
#include "rpc/frame/frame_ticket_failure_limit.h"
#include "rpc/frame/replay_guard.h"

namespace tesk {

// Who sent the frame: address text ("Invalid IP" when unknown), port and
// socket.
struct FramePeerText {
  std::string address = "Invalid IP";
  unsigned port = 0;
  int socket = -1;
};

struct FrameLogLine {
  int level = 0;
  std::string text;  // ends with a newline where the line has one
};

// The line for the decoder's error(). Ticket refusals that the server key
// could not open go through the rate limit and may give no line (empty
// text).
FrameLogLine DescribeFrameError(const FrameDecoder &decoder, const FramePeerText &peer,
                                int64_t now_ms, TicketFailureRateLimit *limit);

// The line after the binding's keys were changed by a frame.
FrameLogLine DescribeSessionKeyChange(const FramePeerText &peer);

// The line of a replay refusal; `other` is the connection whose id was
// reused (kConnectionIdReplayed).
FrameLogLine DescribeReplayRefusal(const fs::RpcHeader &header, const ReplayVerdict &verdict,
                                   const FramePeerText &peer, const FramePeerText &other);

// The line of a dropped reply of an earlier epoch.
FrameLogLine DescribeStaleReply(const fs::RpcHeader &header, uint32_t binding_epoch,
                                int socket);

// The line of an ONC refusal.
FrameLogLine DescribeOncRefusal(FrameError error, uint32_t record_length,
                                const OncCallHeader &call);

}  // namespace tesk
