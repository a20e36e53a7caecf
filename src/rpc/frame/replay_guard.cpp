/*
 * Checks secure requests against the state of their connection, first the id and then the sequence
 * number, and replies against the binding's epoch alone.
 */
#include "rpc/frame/replay_guard.h"

namespace tesk {

ReplayVerdict CheckReplay(const fs::RpcHeader &header, bool secure_call, ReplayState *state,
                          const std::vector<const ReplayState *> &siblings) {
  ReplayVerdict verdict;
  if (!secure_call || !header.isrequest()) return verdict;
  if (!header.has_connid()) {
    verdict.error = FrameError::kConnectionIdMissing;
    return verdict;
  }
  const uint32_t id = header.connid();
  if (state->has_connection_id) {
    if (id != state->connection_id) {
      verdict.error = FrameError::kConnectionIdIncorrect;
      verdict.expected_connection_id = state->connection_id;
      return verdict;
    }
  } else {
    for (size_t i = 0; i < siblings.size(); ++i) {
      const ReplayState *other = siblings[i];
      // Null entries, the connection's own state and connections without a recorded id are
      // skipped, so the list may contain them.
      if (other != nullptr && other != state && other->has_connection_id &&
          other->connection_id == id) {
        verdict.error = FrameError::kConnectionIdReplayed;
        verdict.sibling = i;
        return verdict;
      }
    }
    state->has_connection_id = true;
    state->connection_id = id;
  }
  // last_sequence starts at 0, so a first request needs at least 1. After 7, another 7 is refused
  // and 9 passes, as gaps are allowed.
  if (header.seqno() <= state->last_sequence) {
    verdict.error = FrameError::kSequenceWentBack;
    verdict.last_sequence = state->last_sequence;
    return verdict;
  }
  state->last_sequence = header.seqno();
  return verdict;
}

FrameError CheckReplyEpoch(const fs::RpcHeader &header, uint32_t binding_epoch) {
  if (header.isrequest() || header.epoch() == binding_epoch) return FrameError::kNone;
  return FrameError::kStaleEpoch;
}

}  // namespace tesk
