// Replay checks of incoming frames. A connection records the connection id
// of its first secure request and the last sequence number it accepted; a
// secure request must repeat that id, must not reuse an id another
// connection of the same binding recorded, and must carry a higher
// sequence number. Replies of an earlier connection of a binding (another
// epoch) are dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "rpc/frame/frame_error.h"
#include "rpcheader.pb.h"

namespace tesk {

// What a connection remembers for the checks.
struct ReplayState {
  bool has_connection_id = false;
  uint32_t connection_id = 0;
  uint64_t last_sequence = 0;
};

// Details of a refusal, for the receive path's log line.
struct ReplayVerdict {
  FrameError error = FrameError::kNone;
  uint32_t expected_connection_id = 0;  // kConnectionIdIncorrect
  uint64_t last_sequence = 0;           // kSequenceWentBack
  // Index in `siblings` of the connection that recorded the same id
  // (kConnectionIdReplayed).
  size_t sibling = 0;
};

// Checks a decoded request. Only requests of frames with the secure-call
// bit are checked; everything else passes. `siblings` are the states of
// the binding's other connections. On success the connection's state is
// updated (id recorded, sequence number advanced).
ReplayVerdict CheckReplay(const fs::RpcHeader &header, bool secure_call, ReplayState *state,
                          const std::vector<const ReplayState *> &siblings);

// kStaleEpoch for a reply whose epoch is not the binding's; kNone for a
// request or a reply of the current epoch.
FrameError CheckReplyEpoch(const fs::RpcHeader &header, uint32_t binding_epoch);

}  // namespace tesk
