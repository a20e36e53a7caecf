// The reply entries whose caller learns how the reply ended: a single
// buffer in the message position, a counted reply, a frame the caller
// built, each answering a call the echo server holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "rpc/call_test_support.h"
#include "rpc/rpc_log_test.h"
#include "platform/clock.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/server/rpc_threads.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int kServerSlot = 0;
// Counters of the statistics area: rejected calls and summed latency.
constexpr int kRejected = 1;
constexpr int kLatencyMs = 2;
constexpr uint64_t kStatsCounterOffset = 264;
constexpr int kStatsProcedures = 443;

class ReplyEntriesTest : public ::testing::Test {
 protected:
  ReplyEntriesTest() : override_(clock_) {}
  // A held call of the client; its context on the server.
  RpcCallContext *Hold(Completion *done) {
    EXPECT_EQ(calls_.Binding()->SendRequest(kEchoProgram, kHold, &request_, &reply_, {}, {},
                                            Completion::Done, done),
              0);
    auto held = calls_.echo.WaitForHeld(1);
    return held.size() == 1 ? held[0] : nullptr;
  }
  static fs::RpcBindingRequest Text(const std::string &text) {
    fs::RpcBindingRequest message;
    message.set_text13(text);
    return message;
  }

  ManualClock clock_;
  ScopedClockOverride override_;
  CallFixture calls_;
  fs::RpcBindingRequest request_;
  fs::RpcBindingRequest reply_;
};

TEST_F(ReplyEntriesTest, ASingleBufferTravelsAsTheReplyMessage) {
  Completion done;
  RpcCallContext *context = Hold(&done);
  ASSERT_NE(context, nullptr);
  const std::string bytes = Text("one buffer").SerializeAsString();
  EXPECT_EQ(RpcBinding::SendReply(context, {const_cast<char *>(bytes.data()), bytes.size()}), 0);
  ASSERT_EQ(done.Wait(), 0);
  EXPECT_EQ(reply_.text13(), "one buffer");
}

// A buffer too big for a frame is not sent: a waiting sender gets -7, an
// asynchronous one 0 at once and -7 through its completion.
TEST_F(ReplyEntriesTest, AReplyTooBigForAFrameEndsWithMinusSeven) {
  const std::string bytes(0x1000000, 'x');
  for (const bool waits : {true, false}) {
    SCOPED_TRACE(waits);
    Completion done, replied;
    RpcCallContext *context = Hold(&done);
    ASSERT_NE(context, nullptr);
    CapturedRpcLog log(RpcLogTarget{calls_.instance, kServerSlot}, 1);
    const iovec buffer{const_cast<char *>(bytes.data()), bytes.size()};
    if (waits) {
      EXPECT_EQ(RpcBinding::SendReply(context, buffer), -7);
    } else {
      EXPECT_EQ(RpcBinding::SendReply(context, buffer, Completion::Done, &replied), 0);
      EXPECT_EQ(replied.Wait(), -7);
    }
    EXPECT_NE(log.Text().find("rpcbinding: serialize failed, len 16777216 too large, max 16777215 "
                              "allowed\n"),
              std::string::npos)
        << log.Text();
    // Nothing answers the caller: its call ends with its connection.
    calls_.Binding()->Close(kRpcConnectionClosed);
    EXPECT_EQ(done.Wait(), kRpcConnectionClosed);
  }
}

TEST_F(ReplyEntriesTest, AnAsynchronousReplyReportsOnTheServersRpcThread) {
  Completion done, replied;
  RpcCallContext *context = Hold(&done);
  ASSERT_NE(context, nullptr);
  const std::string bytes = Text("later").SerializeAsString();
  EXPECT_EQ(RpcBinding::SendReply(context, {const_cast<char *>(bytes.data()), bytes.size()},
                                  Completion::Done, &replied),
            0);
  EXPECT_EQ(replied.Wait(), 0);
  EXPECT_EQ(replied.cpu, RpcCpuOfThreadIndex(kServerSlot));
  ASSERT_EQ(done.Wait(), 0);
  EXPECT_EQ(reply_.text13(), "later");
}

TEST_F(ReplyEntriesTest, AWaitingReplyOnItsOwnRpcThreadIsRefused) {
  Completion done;
  RpcCallContext *context = Hold(&done);
  ASSERT_NE(context, nullptr);
  const std::string bytes = Text("x").SerializeAsString();
  int result = 0;
  RunOnSlot(calls_.instance, RpcCpuOfThreadIndex(kServerSlot), [&] {
    result = RpcBinding::SendReply(context, {const_cast<char *>(bytes.data()), bytes.size()});
  });
  EXPECT_EQ(result, EDEADLK);
  EXPECT_EQ(RpcBinding::ReplyWithMessage(context, Text("after all")), 0);
  ASSERT_EQ(done.Wait(), 0);
  EXPECT_EQ(reply_.text13(), "after all");
}

TEST_F(ReplyEntriesTest, ATimedReplyCountsItsLatencyAndARejection) {
  std::vector<uint64_t> area(kStatsCounterOffset / 8 + 4 * kStatsProcedures * 3, 0);
  SetRpcStatsArea(reinterpret_cast<uint64_t>(area.data()));
  auto counter = [&](uint32_t procedure, int which) {
    return area[kStatsCounterOffset / 8 + (kServerSlot * kStatsProcedures + procedure) * 3 + which];
  };
  Completion done;
  RpcCallContext *context = Hold(&done);
  ASSERT_NE(context, nullptr);
  clock_.Advance(250 * kMs);
  EXPECT_EQ(RpcBinding::SendReplyTimed(context, Text("timed"), {}, true), 0);
  SetRpcStatsArea(0);
  ASSERT_EQ(done.Wait(), 0);
  EXPECT_EQ(reply_.text13(), "timed");
  for (uint32_t procedure : {uint32_t{kHold}, 0u}) {
    EXPECT_EQ(counter(procedure, kLatencyMs), 250u) << procedure;
    EXPECT_EQ(counter(procedure, kRejected), 1u) << procedure;
  }
}

TEST_F(ReplyEntriesTest, APreparedFrameGoesOutAsItIs) {
  Completion done;
  RpcCallContext *context = Hold(&done);
  ASSERT_NE(context, nullptr);
  fs::RpcHeader header;
  FillReplyHeader(context->header, 0, false, false, nullptr, &header);
  OutgoingFrame frame;
  frame.layout = FrameLayout::kPlain;
  std::string bytes;
  ASSERT_EQ(EncodeMessageFrame(frame, &header, Text("prepared"), &bytes), 0);
  // In two buffers, as a caller that keeps header and message apart would.
  std::vector<iovec> buffers = {{&bytes[0], 5}, {&bytes[5], bytes.size() - 5}};
  EXPECT_EQ(RpcBinding::SendPreparedReply(context, buffers), 0);
  ASSERT_EQ(done.Wait(), 0);
  EXPECT_EQ(reply_.text13(), "prepared");
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
