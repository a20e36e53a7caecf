// Replay checks of secure requests and the epoch check of replies.
#include <gtest/gtest.h>

#include "rpc/frame_test_support.h"
#include "rpc/frame/replay_guard.h"

namespace tesk {
namespace {

// Callid 5 and epoch 3 stay fixed, so the tests vary only what the replay check looks at.
fs::RpcHeader Request(uint32_t connid, uint64_t seqno) {
  return testing::RequestHeader(28, 1, seqno, 5, 3, connid);
}

TEST(FrameReplay, ConnectionIdIsRecordedOnceAndMustRepeat) {
  ReplayState state;
  EXPECT_EQ(CheckReplay(Request(7, 1), true, &state, {}).error, FrameError::kNone);
  EXPECT_TRUE(state.has_connection_id);
  // Sequence 2 is above 1, so the changed id alone causes the refusal. The recorded 7 must survive
  // it, or a refused request could replace the connection's id.
  ReplayVerdict verdict = CheckReplay(Request(8, 2), true, &state, {});
  EXPECT_EQ(verdict.error, FrameError::kConnectionIdIncorrect);
  EXPECT_EQ(verdict.expected_connection_id, 7u);
  EXPECT_EQ(state.connection_id, 7u);
}

TEST(FrameReplay, SequenceNumbersMustIncrease) {
  struct Case {
    std::vector<uint64_t> seqnos;
    FrameError last;
  };
  // A number must be strictly above the last one accepted, so a repeat fails, but gaps are fine,
  // as 1, 5, 1000 shows.
  const std::vector<Case> cases = {
      {{10, 11}, FrameError::kNone},
      {{10, 10}, FrameError::kSequenceWentBack},
      {{10, 9}, FrameError::kSequenceWentBack},
      {{0}, FrameError::kSequenceWentBack},  // nothing is below a fresh connection's 0
      {{1, 5, 1000}, FrameError::kNone},
  };
  for (const Case &c : cases) {
    ReplayState state;
    ReplayVerdict verdict;
    for (uint64_t seqno : c.seqnos) verdict = CheckReplay(Request(7, seqno), true, &state, {});
    EXPECT_EQ(verdict.error, c.last);
    // In the two-number cases the first was accepted and is thus the last one seen. The single 0
    // is refused itself, so there is no accepted number to compare with.
    if (c.last == FrameError::kSequenceWentBack && c.seqnos.size() > 1) {
      EXPECT_EQ(verdict.last_sequence, c.seqnos[0]);
    }
  }
}

TEST(FrameReplay, IdOfAnotherConnectionOfTheBindingIsRefused) {
  ReplayState first;
  ReplayState unrelated;
  ASSERT_EQ(CheckReplay(Request(7, 1), true, &first, {}).error, FrameError::kNone);
  ReplayState second;
  // The sibling in the verdict is an index into the list passed here: entry 0 has recorded no id,
  // entry 1 holds 7. The refusal leaves the second state empty, so it can still take id 9 below.
  ReplayVerdict verdict = CheckReplay(Request(7, 2), true, &second, {&unrelated, &first});
  EXPECT_EQ(verdict.error, FrameError::kConnectionIdReplayed);
  EXPECT_EQ(verdict.sibling, 1u);
  EXPECT_FALSE(second.has_connection_id);
  EXPECT_EQ(CheckReplay(Request(9, 2), true, &second, {&unrelated, &first}).error,
            FrameError::kNone);
}

TEST(FrameReplay, OnlySecureRequestsAreChecked) {
  ReplayState state;
  fs::RpcHeader no_connid = Request(7, 1);
  no_connid.clear_connid();
  EXPECT_EQ(CheckReplay(no_connid, true, &state, {}).error, FrameError::kConnectionIdMissing);
  EXPECT_EQ(CheckReplay(no_connid, false, &state, {}).error, FrameError::kNone);
  // As a secure request this would fail on its sequence number 0. As a reply it passes and leaves
  // no id behind.
  fs::RpcHeader reply = Request(99, 0);
  reply.set_isrequest(false);
  EXPECT_EQ(CheckReplay(reply, true, &state, {}).error, FrameError::kNone);
  EXPECT_FALSE(state.has_connection_id);
  for (FrameError e : {FrameError::kConnectionIdMissing, FrameError::kConnectionIdIncorrect,
                       FrameError::kConnectionIdReplayed, FrameError::kSequenceWentBack}) {
    EXPECT_EQ(FrameErrorCloseErrno(e), 14);
  }
}

TEST(FrameReplay, RepliesOfAnOldEpochAreDropped) {
  fs::RpcHeader reply = Request(7, 1);
  reply.set_isrequest(false);
  reply.set_epoch(3);
  EXPECT_EQ(CheckReplyEpoch(reply, 3), FrameError::kNone);
  // A reply from epoch 3 on a binding now at 4 is dropped. The same header marked as a request
  // passes, since this check concerns replies alone.
  EXPECT_EQ(CheckReplyEpoch(reply, 4), FrameError::kStaleEpoch);
  EXPECT_EQ(FrameErrorAction(FrameError::kStaleEpoch), FrameAction::kDrop);
  reply.set_isrequest(true);
  EXPECT_EQ(CheckReplyEpoch(reply, 4), FrameError::kNone);
}

}  // namespace
}  // namespace tesk
