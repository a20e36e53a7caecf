// Log lines of frame refusals, with their texts and trace levels.
#include <gtest/gtest.h>

#include "rpc/frame_test_support.h"
#include "rpc/frame/frame_log.h"

namespace tesk {
namespace {

FramePeerText Peer() {
  FramePeerText peer;
  peer.address = "10.1.2.3";
  peer.port = 5660;
  peer.socket = 17;
  return peer;
}

// Takes the wire bytes as far as the decoder accepts them: prefix, then header, then message. Each
// stage runs only if the one before it succeeded, and the returned errors may be ignored because
// the decoder keeps the refusal for DescribeFrameError to read.
FrameDecoder *Failed(FrameDecoder *decoder, const std::string &wire,
                     const FrameKeyContext &keys = FrameKeyContext()) {
  auto fed = testing::FeedUntilStop(decoder, wire);
  if (fed.last() == FrameStep::kHeaderReady && decoder->DecodeHeader(keys) == FrameError::kNone) {
    decoder->DecodeMessage(keys);
  }
  return decoder;
}

TEST(FrameLog, RefusalLines) {
  TicketFailureRateLimit limit;
  struct Case {
    FrameLayout layout;
    std::string wire;
    int level;
    std::string text;
  };
  std::string header = testing::RequestHeader(28, 1, 1).SerializeAsString();
  std::string bad_message_check = testing::PlainFrame(header, "abc");
  // Offset 10 is the last byte of the plain prefix (4 total, 2 header length, 3 message length, 1
  // header check, then this one). Header and lengths stay right, so the refusal can come only from
  // the message.
  bad_message_check[10] = char(bad_message_check[10] ^ 0x01);
  // In the third case 7 + 40 + 20 = 67, one more than the total of 66. In the last, the line calls
  // the byte from the wire "expected" and the computed one "found": "abc" folds to 96 and the
  // flipped byte is 97.
  const std::vector<Case> cases = {
      {FrameLayout::kPlain, testing::PlainPrefix(11, 10, 0, 0, 0), 0,
       "totalLen bad, 11, received from [10.1.2.3]:5660\n"},
      {FrameLayout::kSecure, testing::SecurePrefix(1000, 1, 0, 513, 0, 0, 0), 0,
       "hdrlen bad, 513, secure 1, received from [10.1.2.3]:5660\n"},
      {FrameLayout::kPlain, testing::PlainPrefix(66, 40, 20, 0, 0), 0,
       "lengths all wrong total=66, ticket=0, hdr=40, msg=20, received from "
       "[10.1.2.3]:5660\n"},
      {FrameLayout::kPlain, bad_message_check, 2,
       "proto xor failed, msgLen 3 expected " +
           std::to_string(uint8_t(bad_message_check[10])) + " found " +
           std::to_string(testing::Xor("abc")) + " \n"},
  };
  for (const Case &c : cases) {
    FrameDecoder decoder(c.layout);
    FrameLogLine line = DescribeFrameError(*Failed(&decoder, c.wire), Peer(), 0, &limit);
    EXPECT_EQ(line.level, c.level);
    EXPECT_EQ(line.text, c.text);
  }
}

TEST(FrameLog, TicketFailuresAreRateLimited) {
  TicketFailureRateLimit limit;
  fs::Key user_key = testing::MakeKey(0x40);
  // The ticket's descriptor names KrellUtilKey while the helper installs a key for ServerKey
  // alone, so decoding stops for want of a key.
  std::string wire = testing::SecureFrame(
      user_key,
      testing::SealTestTicket(testing::UserTicket(user_key), fs::KrellUtilKey),
      testing::RequestHeader(28, 1, 1).SerializeAsString(), "m");
  std::vector<std::string> texts;
  for (int i = 0; i < 102; ++i) {
    FrameDecoder decoder(FrameLayout::kSecure);
    Failed(&decoder, wire);
    ASSERT_EQ(decoder.error(), FrameError::kTicketServerKeyUnavailable);
    texts.push_back(DescribeFrameError(decoder, Peer(), 1000 + i, &limit).text);
  }
  const std::string base =
      "Unable to decrypt server ticket from sock 17 using serverkey, ipAddr "
      "[10.1.2.3]:5660, Err = 2";
  EXPECT_EQ(texts[0], base + "\n");
  // The limiter outlives the decoders, so the 102 failures add up. The first prints without a
  // count, the next 100 give empty texts, and the last reports 101, itself included.
  for (int i = 1; i < 101; ++i) EXPECT_EQ(texts[i], "") << i;
  EXPECT_EQ(texts[101], base + " hit 101 times\n");
}

TEST(FrameLog, ReplayAndStaleReplyLines) {
  fs::RpcHeader h = testing::RequestHeader(28, 1, 10, 5, 3, 8);
  ReplayVerdict verdict;
  verdict.error = FrameError::kConnectionIdIncorrect;
  verdict.expected_connection_id = 7;
  EXPECT_EQ(DescribeReplayRefusal(h, verdict, Peer(), Peer()).text,
            "Connection id is incorrect in Rpc header, expected 7, got 8\n");
  verdict.error = FrameError::kSequenceWentBack;
  verdict.last_sequence = 10;
  FrameLogLine line = DescribeReplayRefusal(h, verdict, Peer(), Peer());
  EXPECT_EQ(line.level, 2);
  EXPECT_EQ(line.text, "Sequence number of request went back in time, last seen 10, got 10\n");
  h.set_isrequest(false);
  // The 4 is the binding's epoch and 17 the socket; epoch 3 and connid 8 come from the header.
  // This text has no closing newline, unlike the refusal lines above.
  line = DescribeStaleReply(h, 4, 17);
  EXPECT_EQ(line.level, 1);
  EXPECT_EQ(line.text, "Dropping reply, seqno 10 binding epoch 4 hdr epoch 3 connid 8 sock 17");
}

}  // namespace
}  // namespace tesk
