// Frames assembled byte by byte from the layout decode; our encoder writes
// the same bytes (secure frames: the same prefix, ticket and, opened with
// OpenSSL, the same header and message).
#include <gtest/gtest.h>

#include "rpc/frame_test_support.h"
#include "rpc/frame/frame_decoder.h"
#include "rpc/frame/frame_encoder.h"

namespace tesk {
namespace {

using testing::FeedUntilStop;
using testing::GcmOpen;
using testing::MakeKey;

// Program 28, procedure 1 with a header of exactly 40 bytes.
fs::RpcHeader FortyByteHeader() {
  // The values count towards the 40 bytes as well as the fields, since protobuf varints grow with
  // the number they hold. Changing one can break the byte counts expected below.
  fs::RpcHeader h = testing::RequestHeader(28, 1, 1, 5, 3, 7);
  h.add_ipaddr(0x0A000001);
  h.set_listenport(7222);
  // The cast makes this a 64-bit shift; shifting a plain int by 48 would be undefined.
  h.set_peerid(uint64_t(1) << 48);
  return h;
}

TEST(FrameGolden, PlainRequestDecodesAndEncodesAlike) {
  fs::RpcHeader header = FortyByteHeader();
  std::string header_bytes = header.SerializeAsString();
  // The literal prefix and the frame size below hold only for 40 bytes, so the test stops here if
  // the header ever changes size.
  ASSERT_EQ(header_bytes.size(), 40u);
  std::string message(20, '\0');
  // Twenty different bytes, 0x30 to 0x43, so a shifted or swapped message cannot compare equal.
  for (size_t i = 0; i < message.size(); ++i) message[i] = char(0x30 + i);
  std::string wire = testing::PlainFrame(header_bytes, message);
  ASSERT_EQ(wire.size(), 71u);
  // The total is 0x43 = 67, the 71 bytes of the frame less the four of the total field itself. The
  // header length 0x0028 = 40 has its high byte first, the message length 14 00 00 = 20 its low
  // byte first. The size 9 is passed because the literal contains zeros, at which a plain C string
  // would end. The two check bytes that follow are covered by the comparison of the whole frame.
  const std::string expected_prefix("\x00\x00\x00\x43\x00\x28\x14\x00\x00", 9);
  EXPECT_EQ(wire.substr(0, 9), expected_prefix);

  // Fed one byte at a time: a cut frame only waits for more.
  FrameDecoder decoder(FrameLayout::kPlain);
  auto fed = FeedUntilStop(&decoder, wire, 0, 1);
  ASSERT_EQ(fed.last(), FrameStep::kHeaderReady);
  ASSERT_EQ(decoder.DecodeHeader(FrameKeyContext()), FrameError::kNone);
  ASSERT_EQ(decoder.DecodeMessage(FrameKeyContext()), FrameError::kNone);
  EXPECT_EQ(fed.used, wire.size());
  EXPECT_EQ(decoder.header().SerializeAsString(), header_bytes);
  EXPECT_EQ(decoder.message(), message);
  EXPECT_EQ(decoder.DataRemaining(), 0u);

  // The defaults give a plain frame without key or ticket.
  OutgoingFrame frame;
  frame.message = message;
  std::string encoded;
  ASSERT_EQ(EncodeFrame(frame, &header, &encoded), 0);
  EXPECT_EQ(encoded, wire);
}

TEST(FrameGolden, PlainFrameWithBulkDataInOnePiece) {
  fs::RpcHeader header = FortyByteHeader();
  std::string data(300, 'd');
  std::string wire = testing::PlainFrame(header.SerializeAsString(), "msg", data);
  FrameDecoder decoder(FrameLayout::kPlain);
  auto fed = FeedUntilStop(&decoder, wire);
  ASSERT_EQ(fed.last(), FrameStep::kHeaderReady);
  EXPECT_EQ(fed.used, wire.size());  // the whole frame fits one piece
  ASSERT_EQ(decoder.DecodeHeader({}), FrameError::kNone);
  ASSERT_EQ(decoder.DecodeMessage({}), FrameError::kNone);
  // The data arrived in the same piece as the message, so the decoder holds it and hands it out
  // from its buffer.
  EXPECT_EQ(decoder.BufferedData(), data);
  // Consuming the last data byte ends the frame; only then does the decoder ask for the next
  // prefix.
  decoder.ConsumeData(data.size());
  EXPECT_EQ(decoder.BytesWanted(), kPlainPrefixSize);

  OutgoingFrame frame;
  frame.message = "msg";
  // The encoder gets only the length, to count it in the total. It writes no data, so the caller
  // sends the data after the encoded bytes.
  frame.data_length = data.size();
  std::string encoded;
  ASSERT_EQ(EncodeFrame(frame, &header, &encoded), 0);
  EXPECT_EQ(encoded + data, wire);
}

// A rest of 1536 bytes after the prefix is read whole; one more byte and
// only ticket, header and message are read, the data left for later.
TEST(FrameGolden, ReadPlanAroundOnePiece) {
  std::string header = FortyByteHeader().SerializeAsString();
  for (size_t rest : {size_t(1536), size_t(1537)}) {
    SCOPED_TRACE(rest);
    // The rest counts header, message and data: 1536 - 40 - 3 leaves 1493 bytes of data, 1537
    // leaves 1494.
    std::string data(rest - header.size() - 3, 'd');
    std::string wire = testing::PlainFrame(header, "msg", data);
    ASSERT_EQ(wire.size(), 11 + rest);
    FrameDecoder decoder(FrameLayout::kPlain);
    auto fed = FeedUntilStop(&decoder, wire);
    ASSERT_EQ(fed.last(), FrameStep::kHeaderReady);
    ASSERT_EQ(decoder.DecodeHeader({}), FrameError::kNone);
    ASSERT_EQ(decoder.DecodeMessage({}), FrameError::kNone);
    if (rest == 1536) {
      EXPECT_EQ(fed.used, wire.size());
      EXPECT_EQ(decoder.BufferedData(), data);
    } else {
      // 11 + 40 + 3 = 54 bytes. All of the wire was offered, so the decoder itself stops before
      // the data.
      EXPECT_EQ(fed.used, 11 + header.size() + 3);
      EXPECT_TRUE(decoder.BufferedData().empty());
      EXPECT_EQ(decoder.DataRemaining(), data.size());
    }
  }
}

TEST(FrameGolden, SecureRequestWithTicketDecodes) {
  fs::Key user_key = MakeKey(0x40);
  std::string ticket = testing::SealTestTicket(testing::UserTicket(user_key, 4321));
  fs::RpcHeader header = testing::RequestHeader(28, 1, 1);
  fs::Key session = MakeKey(0x90);
  *header.mutable_sessionkey() = session;
  std::string message = "a request body";
  std::string wire = testing::SecureFrame(user_key, ticket, header.SerializeAsString(), message);

  SessionKeySlots slots;
  ASSERT_TRUE(slots.SetCurrent(session));
  FrameKeyContext keys;
  keys.session_keys = &slots;
  FrameDecoder decoder(FrameLayout::kSecure);
  // Seven bytes at a time is less than the 15-byte prefix, so the prefix and the ticket are each
  // put together from several feeds.
  ASSERT_EQ(FeedUntilStop(&decoder, wire, 0, 7).last(), FrameStep::kHeaderReady);
  ASSERT_EQ(decoder.DecodeHeader(keys), FrameError::kNone);
  ASSERT_NE(decoder.ticket(), nullptr);
  EXPECT_EQ(decoder.ticket()->usercreds().uid(), 4321u);
  // Tells which type of server key the ticket was sealed for.
  EXPECT_EQ(decoder.ticket_key_type(), fs::ServerKey);
  ASSERT_EQ(decoder.DecodeMessage(keys), FrameError::kNone);
  EXPECT_EQ(decoder.message(), message);
  EXPECT_TRUE(decoder.key_found_on_binding());
  EXPECT_EQ(decoder.header().seqno(), 1u);
}

TEST(FrameGolden, SecureSessionKeyFrameDecodes) {
  fs::Key session = MakeKey(0x70);
  fs::RpcHeader header = testing::RequestHeader(28, 22, 2);
  // The empty ticket makes the decoder take the key from the binding instead of from a ticket.
  std::string wire = testing::SecureFrame(session, "", header.SerializeAsString(), "body", "DATA");
  SessionKeySlots slots;
  ASSERT_TRUE(slots.SetCurrent(session));
  FrameKeyContext keys;
  keys.session_keys = &slots;
  FrameDecoder decoder(FrameLayout::kSecure);
  ASSERT_EQ(FeedUntilStop(&decoder, wire).last(), FrameStep::kHeaderReady);
  ASSERT_EQ(decoder.DecodeHeader(keys), FrameError::kNone);
  EXPECT_TRUE(decoder.key_found_on_binding());
  ASSERT_EQ(decoder.DecodeMessage(keys), FrameError::kNone);
  EXPECT_EQ(decoder.message(), "body");
  EXPECT_EQ(decoder.BufferedData(), "DATA");
}

TEST(FrameGolden, SecureFrameWithPlainBodyKeepsTheCheckByte) {
  fs::Key session = MakeKey(0x70);
  fs::RpcHeader header = testing::RequestHeader(28, 22, 2);
  // Without this flag the decoder would try to decrypt the body, which the last argument of
  // SecureFrame leaves in plain form.
  header.set_flags(kPlainBodyHeaderFlag);
  std::string wire =
      testing::SecureFrame(session, "", header.SerializeAsString(), "plain body", "", true);
  SessionKeySlots slots;
  ASSERT_TRUE(slots.SetCurrent(session));
  FrameKeyContext keys;
  keys.session_keys = &slots;
  FrameDecoder decoder(FrameLayout::kSecure);
  ASSERT_EQ(FeedUntilStop(&decoder, wire).last(), FrameStep::kHeaderReady);
  ASSERT_EQ(decoder.DecodeHeader(keys), FrameError::kNone);
  ASSERT_EQ(decoder.DecodeMessage(keys), FrameError::kNone);
  EXPECT_EQ(decoder.message(), "plain body");
}

// Our secure frames: prefix and ticket as laid out, header and message
// open with OpenSSL to the bytes we framed.
TEST(FrameGolden, EncoderSecureFrameOpensWithOpenSsl) {
  fs::Key user_key = MakeKey(0x40);
  // Filler is enough, because the encoder copies the ticket as it stands and does not open it.
  std::string ticket(100, 't');
  fs::RpcHeader header = testing::RequestHeader(28, 1, 1);
  std::string message(20, 'm');
  OutgoingFrame frame;
  frame.layout = FrameLayout::kSecure;
  frame.secure_call = true;
  frame.key = &user_key;
  frame.ticket = ticket;
  frame.message = message;
  std::string wire;
  ASSERT_EQ(EncodeFrame(frame, &header, &wire), 0);
  // Sealing adds 32 bytes to each part, so the 20-byte message becomes the 52 below.
  const size_t h = header.ByteSizeLong() + 32;
  // The 11 is the secure prefix without its four total bytes, which is why the wire is total + 4
  // bytes long.
  const size_t total = 100 + h + 52 + 11;
  ASSERT_EQ(wire.size(), total + 4);
  // Both check bytes are zero here, as header and message are encrypted.
  EXPECT_EQ(wire.substr(0, 15),
            testing::SecurePrefix(uint32_t(total), 1, 100, uint32_t(h), 52, 0, 0));
  EXPECT_EQ(wire.substr(15, 100), ticket);
  std::string plain_header, plain_message;
  // The sealed header starts at 15 + 100 = 115 and the message follows directly. No data was
  // announced, so the message runs to the end of the wire.
  ASSERT_TRUE(GcmOpen(user_key, wire.substr(115, h), &plain_header));
  EXPECT_EQ(plain_header, header.SerializeAsString());
  ASSERT_TRUE(GcmOpen(user_key, wire.substr(115 + h), &plain_message));
  EXPECT_EQ(plain_message, message);
}

TEST(FrameGolden, EncoderAndDecoderRoundTripLargeMessageAndData) {
  fs::Key session = MakeKey(0x21);
  SessionKeySlots slots;
  ASSERT_TRUE(slots.SetCurrent(session));
  FrameKeyContext keys;
  keys.session_keys = &slots;
  fs::RpcHeader header = testing::RequestHeader(35, 4, 9);
  // Message and data are each larger than one 1536-byte piece, so header, message and data are
  // read as three separate steps.
  std::string message(5000, 'x');
  std::string data(4000, 'y');
  OutgoingFrame frame;
  frame.layout = FrameLayout::kSecure;
  frame.secure_call = true;
  frame.key = &session;
  frame.message = message;
  frame.data_length = data.size();
  std::string wire;
  ASSERT_EQ(EncodeFrame(frame, &header, &wire), 0);
  // Bulk data follows the sealed parts unencrypted, and its size must match the data_length given
  // to the encoder.
  wire += data;

  FrameDecoder decoder(FrameLayout::kSecure);
  auto fed = FeedUntilStop(&decoder, wire);
  ASSERT_EQ(fed.last(), FrameStep::kHeaderReady);
  ASSERT_EQ(decoder.DecodeHeader(keys), FrameError::kNone);
  // The first feed stopped after the header, so the message bytes have to be fed before
  // DecodeMessage can be called.
  auto rest = FeedUntilStop(&decoder, wire, fed.used);
  ASSERT_EQ(rest.last(), FrameStep::kMessageReady);  // the message is read on its own
  ASSERT_EQ(decoder.DecodeMessage(keys), FrameError::kNone);
  EXPECT_EQ(decoder.message(), message);
  // The data stays for the caller to read into its own buffers.
  EXPECT_EQ(decoder.BytesWanted(), 0u);
  EXPECT_EQ(decoder.DataRemaining(), data.size());
  EXPECT_EQ(fed.used + rest.used + data.size(), wire.size());
  // The data never passed through Feed. This call tells the decoder that the caller has read it
  // from the connection, which ends the frame and makes it want the next 15-byte prefix.
  decoder.ConsumeData(data.size());
  EXPECT_EQ(decoder.BytesWanted(), kSecurePrefixSize);
}

}  // namespace
}  // namespace tesk
