// Rules of the encoder: plain bodies, messages carrying secrets, limits.
#include <gtest/gtest.h>

#include "rpc/frame_test_support.h"
#include "rpc/rpc_log_test.h"
#include "rpc/binding/frame_build_lines.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/frame/frame_reply.h"
#include "wire/rpc_header_fields.h"

namespace tesk {
namespace {

using testing::MakeKey;

// Holds the key and request header that the tests share. EncodeFrame gets header_ by pointer and
// may change its flags, so a test reads the outcome there, and a test that encodes twice has to
// reset or copy it.
class FrameEncoder : public ::testing::Test {
 protected:
  OutgoingFrame SecureCall(std::string_view message, bool plain_body) {
    OutgoingFrame frame;
    frame.layout = FrameLayout::kSecure;
    frame.secure_call = true;
    // The frame only points at the key, so the key has to outlive the frame; key_ lives as long as
    // the fixture.
    frame.key = &key_;
    frame.message = message;
    frame.plain_body = plain_body;
    return frame;
  }
  // The message part of an encoded secure frame without a ticket.
  std::string MessagePart(const std::string &wire) {
    // Bytes 8 and 9 hold the header's length on the wire, high byte first: 0x01 0x20 gives 288, so
    // the message starts 288 bytes after the prefix.
    uint32_t h = (uint8_t(wire[8]) << 8) | uint8_t(wire[9]);
    return wire.substr(kSecurePrefixSize + h);
  }

  fs::Key key_ = MakeKey(0x21);
  fs::RpcHeader header_ = testing::RequestHeader(28, 22, 1);
};

TEST_F(FrameEncoder, PlainBodyGoesInPlainWithFlagAndCheckByte) {
  std::string wire;
  ASSERT_EQ(EncodeFrame(SecureCall("plain please", true), &header_, &wire), 0);
  EXPECT_EQ(header_.flags() & kPlainBodyHeaderFlag, kPlainBodyHeaderFlag);
  EXPECT_EQ(MessagePart(wire), "plain please");
  EXPECT_EQ(uint8_t(wire[14]), testing::Xor("plain please"));
  EXPECT_EQ(uint8_t(wire[13]), 0);  // the header stays encrypted
}

// Keys and credentials never travel in plain on a secure call, whatever
// the caller's plain-body wish.
TEST_F(FrameEncoder, MessagesWithSecretsAreAlwaysEncrypted) {
  fs::AuthenticationResp response;
  response.set_status(0);
  *response.mutable_sessionkey() = MakeKey(0x99);
  fs::TicketAndKey ticket_and_key;
  *ticket_and_key.mutable_userkey() = MakeKey(0x98);
  fs::CredentialsMsg credentials;
  credentials.set_uid(0);
  for (const google::protobuf::MessageLite *message :
       std::vector<const google::protobuf::MessageLite *>{&response, &ticket_and_key,
                                                          &credentials}) {
    SCOPED_TRACE(message->GetTypeName());
    // The flag is set before each encode because header_ is reused: the encoder has to clear a
    // flag that is already there, not merely avoid setting it.
    header_.set_flags(kPlainBodyHeaderFlag);
    std::string wire;
    // The frame's own message stays empty; the bytes come from the message object, and
    // carries_secrets is left unset, so the encoder has to recognise the secret by itself.
    ASSERT_EQ(EncodeMessageFrame(SecureCall("", true), &header_, *message, &wire), 0);
    EXPECT_EQ(header_.flags() & kPlainBodyHeaderFlag, 0u);
    std::string plain;
    ASSERT_TRUE(testing::GcmOpen(key_, MessagePart(wire), &plain));
    EXPECT_EQ(plain, message->SerializeAsString());
    EXPECT_EQ(uint8_t(wire[14]), 0);
  }
  // A raw buffer marked as secret too.
  OutgoingFrame frame = SecureCall("raw secret", true);
  // EncodeFrame sees only bytes and cannot tell what they hold, so here the caller has to declare
  // the secret for it to override the plain-body wish.
  frame.carries_secrets = true;
  std::string wire;
  ASSERT_EQ(EncodeFrame(frame, &header_, &wire), 0);
  EXPECT_NE(MessagePart(wire), "raw secret");
}

TEST_F(FrameEncoder, Limits) {
  std::string wire;
  // The limit is 0xffffff, and a message has to stay below it: the full buffer is refused, one
  // byte less passes in plain.
  std::string big(kMaxFrameLength24, 'b');
  OutgoingFrame plain;
  plain.message = std::string_view(big.data(), kMaxFrameLength24);
  EXPECT_EQ(EncodeFrame(plain, &header_, &wire), kFrameMessageTooBig);
  // 0xfffffe bytes fit in plain but not once encrypted.
  plain.message = std::string_view(big.data(), kMaxFrameLength24 - 1);
  EXPECT_EQ(EncodeFrame(plain, &header_, &wire), 0);
  // AES-GCM output is longer than its input, which takes these 0xfffffe bytes to the limit or past
  // it.
  EXPECT_EQ(EncodeFrame(SecureCall(plain.message, false), &header_, &wire),
            kFrameMessageTooBig);

  std::string ticket(kMaxSentTicketLength + 1, 't');
  OutgoingFrame with_ticket = SecureCall("m", false);
  with_ticket.ticket = ticket;
  EXPECT_EQ(EncodeFrame(with_ticket, &header_, &wire), kFrameTicketTooLong);

  fs::RpcHeader incomplete = header_;
  incomplete.clear_seqno();
  EXPECT_EQ(EncodeFrame(OutgoingFrame(), &incomplete, &wire), kFrameHeaderNotSerializable);

  // An oversized header gives the same error code as one that lacks a required field, so callers
  // cannot tell the two apart by code.
  fs::RpcHeader too_long = header_;
  too_long.set_rdmainfo(std::string(600, 'r'));
  EXPECT_EQ(EncodeFrame(OutgoingFrame(), &too_long, &wire), kFrameHeaderNotSerializable);

  OutgoingFrame too_much_data;
  // Just the length is set and no data is supplied: the encoder decides from the number alone.
  too_much_data.data_length = kMaxFrameTotalLength;
  EXPECT_EQ(EncodeFrame(too_much_data, &header_, &wire), kFrameMessageTooBig);

  // A secure call with a key that is no AES-256 key fails encryption.
  fs::Key short_key = MakeKey(1, 16);
  OutgoingFrame bad_key = SecureCall("m", false);
  bad_key.key = &short_key;
  EXPECT_LT(EncodeFrame(bad_key, &header_, &wire), 0);
  // The successful plain encode above had filled this string, so finding it empty shows that
  // failed encodes leave no old frame behind to be sent.
  EXPECT_TRUE(wire.empty());
}

// A frame that cannot be built fails its send with an error that says
// why; a header that cannot be serialised or encrypted has its line (at
// trace level 1).
TEST_F(FrameEncoder, BuildFailuresGiveTheSendErrorAndTheirLine) {
  fs::RpcHeader incomplete = header_;
  incomplete.clear_callid();
  fs::RpcHeader too_long = header_;
  too_long.set_spare9(std::string(kMaxFrameHeaderLength, 's'));
  fs::Key short_key = MakeKey(1, 16);
  OutgoingFrame bad_key = SecureCall("m", false);
  bad_key.key = &short_key;
  std::string big(kMaxFrameLength24, 'b');
  OutgoingFrame too_big;
  too_big.message = big;
  struct Case {
    const char *name;
    OutgoingFrame frame;
    fs::RpcHeader header;
    int send_error;
    std::string line;
  };
  // Both header faults end in send error 3 with one shared line. The 16-byte key already fails on
  // the header, before the message matters, and gives EINVAL. An oversized message gives 7 and
  // logs nothing.
  const std::vector<Case> cases = {
      {"incomplete header", OutgoingFrame(), incomplete, 3, "hdr serialize failed\n"},
      {"header too long", OutgoingFrame(), too_long, 3, "hdr serialize failed\n"},
      {"header not encryptable", bad_key, header_, EINVAL, "Encryption of hdr failed\n"},
      {"message too big", too_big, header_, 7, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps the text of earlier failures out of the comparison.
    CapturedRpcLog log(RpcLogTarget(), 1);
    fs::RpcHeader header = c.header;
    std::string wire;
    // Carries the details of the failure from EncodeFrame to LogFrameEncodeFailure, so both calls
    // need the same report.
    FrameReport report;
    const int result = EncodeFrame(c.frame, &header, &wire, &report);
    ASSERT_NE(result, 0);
    EXPECT_EQ(FrameSendError(result), c.send_error);
    LogFrameEncodeFailure(RpcLogTarget(), result, report);
    EXPECT_EQ(log.Text(), c.line);
    EXPECT_TRUE(wire.empty());
  }
}

TEST_F(FrameEncoder, EmptyMessageOnAPlainBinding) {
  std::string wire;
  ASSERT_EQ(EncodeFrame(OutgoingFrame(), &header_, &wire), 0);
  // Measured after encoding, since EncodeFrame may have changed the header. The length field
  // counts the header plus seven bytes: a 40-byte header with no message gives 47.
  const uint32_t h = uint32_t(header_.ByteSizeLong());
  EXPECT_EQ(wire, testing::PlainPrefix(h + 7, h, 0, testing::Xor(header_.SerializeAsString()), 0) +
                      header_.SerializeAsString());
}

TEST(FrameHeaderFill, RequestAndReplyFields) {
  HeaderAddresses addresses;
  // Four addresses more than a header takes: the request keeps 16 of these 20.
  for (uint32_t i = 0; i < 20; ++i) addresses.ipv4.push_back(0x0A000000 + i);
  addresses.listen_port = 5660;
  addresses.peer_id = 0xABCDEF;
  fs::Key session = MakeKey(0x66);
  RequestHeaderFields fields;
  fields.program = 28;
  // The bit is not part of the procedure number on the wire: the fill strips it, leaving 22 in
  // progproc, and reports it through notimeout instead.
  fields.procedure = 22 | kNoTimeoutProcBit;
  fields.call_id = 9;
  fields.seq_no = 4;
  fields.epoch = 12;
  fields.conn_id = 77;
  // Together 0x1223, of which the header shows neither 0x1200 nor 0x20. It ends up with 0x07: the
  // low bits 0x03, plus 0x04, which the fill adds.
  fields.binding_flags = 0x1200 | 0x20 | 0x03;
  fields.file_server_mode = true;
  fields.session_key = &session;
  fields.addresses = &addresses;
  fs::RpcHeader request;
  FillRequestHeader(fields, &request);
  EXPECT_TRUE(IsAcceptableRpcHeader(request));
  EXPECT_EQ(request.progproc(), MakeProgProc(28, 22));
  EXPECT_TRUE(request.notimeout());
  EXPECT_EQ(request.flags(), 0x03u | 0x04u);
  EXPECT_EQ(request.ipaddr_size(), 16);
  EXPECT_TRUE(KeysEqual(request.sessionkey(), session));

  fs::RpcHeader reply;
  // The reply repeats the request's sequence number, call id, epoch and connection id, by which
  // the caller matches it to its call. The flags are not inherited: the reply has the 0x10 passed
  // here, not the request's 0x07.
  FillReplyHeader(request, 0x10, true, false, nullptr, &reply);
  EXPECT_TRUE(IsAcceptableRpcHeader(reply));
  EXPECT_FALSE(reply.isrequest());
  EXPECT_EQ(reply.seqno(), 4u);
  EXPECT_EQ(reply.callid(), 9u);
  EXPECT_EQ(reply.epoch(), 12u);
  EXPECT_EQ(reply.connid(), 77u);
  EXPECT_TRUE(reply.notimeout());
  EXPECT_EQ(reply.flags(), 0x10u);
  EXPECT_FALSE(reply.has_sessionkey());
}

TEST(FrameReply, UnparsableReplyIsAnErrorStatus) {
  fs::AuthenticationResp reply;
  // These bytes are field 1 with the varint value 1. The return value tells only whether parsing
  // worked, so it is 0 although the parsed status is 1.
  EXPECT_EQ(ParseReplyMessage(std::string("\x08\x01", 2), &reply), 0);
  EXPECT_EQ(reply.status(), 1);
  // Each 0xff says that another varint byte follows, so the input ends in the middle of the first
  // tag.
  EXPECT_EQ(ParseReplyMessage(std::string("\xff\xff\xff", 3), &reply), kUnparsableReplyStatus);
  fs::RpcHeader header;  // required fields missing
  EXPECT_EQ(ParseReplyMessage(std::string("\x08\x01", 2), &header), kUnparsableReplyStatus);
}

}  // namespace
}  // namespace tesk
