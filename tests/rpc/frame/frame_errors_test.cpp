// Every refusal of the decoder: bad lengths, check bytes, undecryptable or
// unparsable parts, ticket problems, session-key refusals, an RDMA payload
// flag; and what the receive path does with each (close, skip, wait).
#include <gtest/gtest.h>

#include "rpc/frame_test_support.h"
#include "rpc/frame/frame_decoder.h"

namespace tesk {
namespace {

using testing::FeedUntilStop;
using testing::MakeKey;

// Feeds hand-built wire bytes to a FrameDecoder and compares the error, the step it stops at and
// the number of bytes taken with fixed expectations. Prefix checks need only Feed. Later errors
// need Feed up to kHeaderReady, then DecodeHeader, then DecodeMessage, and the fixture's Decode
// helper runs that sequence and returns the first error. The fixture shares one session key and
// one user key through keys_, which single tests repoint to take the session key away. The stream
// tests carry one decoder across two frames, using the bytes taken so far as the start of the next
// feed.
struct PrefixCase {
  const char *name;
  FrameLayout layout;
  std::string bytes;
  FrameError error;
};

TEST(FrameErrors, PrefixLengthChecksCloseWithSeven) {
  // Totals from 12 to 0x8200FFFB + 12 and header lengths from 10 to 512 pass the range checks;
  // then prefix rest, ticket, header and message must fit the total. Total 11 with a 10-byte
  // header would fail the fit too (7 + 10 = 17), so its error shows that the range is checked
  // first. The header length cases use totals with room to spare (11 + 513 is below 1000), so that
  // only the header range can refuse them. All ones matters because adding the four length bytes
  // in 32 bits would wrap to 3.
  const std::vector<PrefixCase> cases = {
      {"total 11", FrameLayout::kPlain, testing::PlainPrefix(11, 10, 0, 0, 0),
       FrameError::kTotalLengthBad},
      {"total one above the limit", FrameLayout::kPlain,
       testing::PlainPrefix(0x8200FFFBu + 13, 10, 0, 0, 0), FrameError::kTotalLengthBad},
      {"total all ones", FrameLayout::kSecure,
       testing::SecurePrefix(0xFFFFFFFFu, 1, 0, 10, 0, 0, 0), FrameError::kTotalLengthBad},
      {"total 12 passes the range, fails the fit", FrameLayout::kPlain,
       testing::PlainPrefix(12, 10, 0, 0, 0), FrameError::kLengthsAllWrong},
      {"header length 9", FrameLayout::kPlain, testing::PlainPrefix(100, 9, 0, 0, 0),
       FrameError::kHeaderLengthBad},
      {"header length 513", FrameLayout::kSecure,
       testing::SecurePrefix(1000, 1, 0, 513, 0, 0, 0), FrameError::kHeaderLengthBad},
      {"header length 0", FrameLayout::kPlain, testing::PlainPrefix(100, 0, 0, 0, 0),
       FrameError::kHeaderLengthBad},
      {"one byte short of header and message", FrameLayout::kPlain,
       testing::PlainPrefix(7 + 40 + 20 - 1, 40, 20, 0, 0), FrameError::kLengthsAllWrong},
      {"message length beyond the total", FrameLayout::kSecure,
       testing::SecurePrefix(200, 1, 0, 50, 0xFFFFFE, 0, 0), FrameError::kLengthsAllWrong},
      // The ticket length is read by its low 16 bits: 0x01FFFF is 65535.
      {"ticket length with a third byte", FrameLayout::kSecure,
       testing::SecurePrefix(11 + 65534 + 50, 1, 0x01FFFF, 50, 0, 0, 0),
       FrameError::kLengthsAllWrong},
  };
  for (const PrefixCase &c : cases) {
    SCOPED_TRACE(c.name);
    FrameDecoder decoder(c.layout);
    // Only the prefix is fed, so the refusal must come before any header byte arrives.
    auto fed = FeedUntilStop(&decoder, c.bytes);
    EXPECT_EQ(fed.last(), FrameStep::kFailed);
    EXPECT_EQ(decoder.error(), c.error) << FrameErrorName(decoder.error());
    // These three prefix errors share close number 7, while the closing errors in the decode table
    // below expect 14.
    EXPECT_EQ(FrameErrorCloseErrno(decoder.error()), 7);
  }
}

TEST(FrameErrors, LimitsThemselvesPass) {
  // Header lengths 10 and 512, and the largest total, get past the prefix.
  for (auto bytes : {testing::PlainPrefix(7 + 10, 10, 0, 0, 0),
                     testing::PlainPrefix(7 + 512, 512, 0, 0, 0),
                     testing::PlainPrefix(0x8200FFFBu + 12, 512, 0, 0, 0)}) {
    // The smallest total here is 17, the 7 prefix bytes after the total field plus a 10-byte
    // header, with no message and no data. In the largest one nearly everything is bulk data.
    FrameDecoder decoder(FrameLayout::kPlain);
    auto fed = FeedUntilStop(&decoder, bytes);
    EXPECT_EQ(fed.last(), FrameStep::kNeedMore);
    EXPECT_EQ(decoder.error(), FrameError::kNone);
    // A failed decoder wants 0 bytes, so a count above zero confirms that this one is waiting for
    // the rest of the frame.
    EXPECT_GT(decoder.BytesWanted(), 0u);
  }
}

TEST(FrameErrors, CutFrameWaitsForMoreBytes) {
  std::string wire = testing::PlainFrame(testing::RequestHeader(28, 1, 1).SerializeAsString(),
                                         "message bytes");
  // The cuts fall inside the total field, one byte before the end of the 11-byte prefix, exactly
  // after the prefix, and one byte before the end of the message.
  for (size_t cut : {size_t(1), size_t(10), size_t(11), wire.size() - 1}) {
    SCOPED_TRACE(cut);
    FrameDecoder decoder(FrameLayout::kPlain);
    auto fed = FeedUntilStop(&decoder, wire.substr(0, cut));
    EXPECT_EQ(fed.last(), FrameStep::kNeedMore);
    // The decoder takes and keeps the partial bytes. A caller must go on after them; feeding them
    // again would put them into the frame twice.
    EXPECT_EQ(fed.used, cut);
    EXPECT_EQ(decoder.error(), FrameError::kNone);
    // The rest completes the frame.
    std::string rest = wire.substr(cut);
    auto more = FeedUntilStop(&decoder, rest);
    EXPECT_EQ(more.last(), FrameStep::kHeaderReady);
  }
}

// A prefix of zeros is an exception to the range check: total 0 is below 12, yet it gives
// kEmptyFrame and no error. The decoder then stands at the start of the next frame without being
// reset.
TEST(FrameErrors, EmptyFramesPassAndTheNextFrameFollows) {
  for (FrameLayout layout : {FrameLayout::kPlain, FrameLayout::kSecure}) {
    fs::Key session = MakeKey(0x70);
    SessionKeySlots slots;
    slots.SetCurrent(session);
    // The plain layout needs no keys; they are set for both layouts so that one loop body serves
    // the two.
    FrameKeyContext keys;
    keys.session_keys = &slots;
    std::string header = testing::RequestHeader(28, 1, 1).SerializeAsString();
    std::string frame = layout == FrameLayout::kPlain
                            ? testing::PlainFrame(header, "m")
                            : testing::SecureFrame(session, "", header, "m");
    // The count is passed explicitly because the zeros are real wire bytes. An empty frame takes
    // the full prefix size, 11 bytes plain or 15 secure, although its total field says 0.
    std::string wire = std::string(PrefixSize(layout), '\0') + frame;
    FrameDecoder decoder(layout);
    auto first = FeedUntilStop(&decoder, wire);
    EXPECT_EQ(first.last(), FrameStep::kEmptyFrame);
    EXPECT_EQ(first.used, PrefixSize(layout));
    // The same decoder goes on at first.used. Had the empty frame taken only its four length
    // bytes, the leftover zeros would be read as the start of this frame.
    auto second = FeedUntilStop(&decoder, wire, first.used);
    ASSERT_EQ(second.last(), FrameStep::kHeaderReady);
    ASSERT_EQ(decoder.DecodeHeader(keys), FrameError::kNone);
    ASSERT_EQ(decoder.DecodeMessage(keys), FrameError::kNone);
    EXPECT_EQ(decoder.message(), "m");
  }
}

// A frame built by `make`, decoded with `keys`: the first error met.
struct DecodeCase {
  const char *name;
  // Called in the test loop, so each frame is built under its own trace. The lambdas capture the
  // test's locals by reference and must not outlive them.
  std::function<std::string()> make;
  FrameLayout layout;
  FrameError error;
  // What FrameErrorAction must return for the error; a close number is checked only for kClose.
  FrameAction action;
};

// session_ is the key the binding holds and user_key_ the one carried inside tickets. keys_ only
// points at slots_, and since gtest builds a new fixture object for each test, a test may repoint
// keys_ without affecting the others.
class FrameDecodeErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test mistakes an empty slot for
    // the refusal it looks for.
    ASSERT_TRUE(slots_.SetCurrent(session_));
    keys_.session_keys = &slots_;
  }

  // Goes from DecodeHeader to DecodeMessage without another feed, so it suits frames whose message
  // is read together with the header. A message of several thousand bytes needs a second feed up
  // to kMessageReady in between.
  FrameError Decode(FrameLayout layout, const std::string &wire, FrameDecoder *decoder) {
    auto fed = FeedUntilStop(decoder, wire);
    if (fed.last() == FrameStep::kFailed) return decoder->error();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(fed.last(), FrameStep::kHeaderReady);
    FrameError err = decoder->DecodeHeader(keys_);
    if (err != FrameError::kNone) return err;
    (void)layout;
    return decoder->DecodeMessage(keys_);
  }

  fs::Key session_ = MakeKey(0x70);
  fs::Key user_key_ = MakeKey(0x40);
  SessionKeySlots slots_;
  FrameKeyContext keys_;
};

// Works on a copy, so the caller's frame stays intact. XOR with a non-zero mask is certain to
// change the byte, whatever it held; `at` must lie inside the string.
std::string Flip(std::string s, size_t at, uint8_t bits = 0x01) {
  s[at] = char(uint8_t(s[at]) ^ bits);
  return s;
}

TEST_F(FrameDecodeErrors, Table) {
  const fs::RpcHeader request = testing::RequestHeader(28, 1, 1);
  const std::string header = request.SerializeAsString();
  fs::RpcHeader with_session = request;
  *with_session.mutable_sessionkey() = session_;
  // A ticket request must name its session key in the header, and it must be the one the binding
  // holds. Ticket cases use this header so that a missing session key cannot be the reason for the
  // refusal.
  const std::string ticket_header = with_session.SerializeAsString();
  const std::string ticket = testing::SealTestTicket(testing::UserTicket(user_key_));
  const size_t plain_header_at = kPlainPrefixSize;
  const size_t secure_header_at = kSecurePrefixSize;

  // Varies only the ticket's contents. The ticket itself is sealed properly, so it opens and the
  // check of its fields is reached.
  auto ticket_frame = [&](const fs::Ticket &t) {
    return testing::SecureFrame(user_key_, testing::SealTestTicket(t), ticket_header, "msg");
  };
  // Each of these tickets lacks exactly one thing, which ties each error to one field.
  fs::Ticket no_creds = testing::UserTicket(user_key_);
  no_creds.clear_usercreds();
  fs::Ticket no_uid = testing::UserTicket(user_key_);
  no_uid.mutable_usercreds()->clear_uid();
  fs::Ticket no_user_key = testing::UserTicket(user_key_);
  no_user_key.clear_userkey();
  // This header and the next are well formed as protobuf but refused for their contents, hence
  // kHeaderIncorrect and not kHeaderParseFailed.
  fs::RpcHeader version_two = request;
  version_two.set_version(2);
  fs::RpcHeader no_isrequest = request;
  no_isrequest.clear_isrequest();
  fs::RpcHeader rdma = request;
  rdma.set_rdmapayload(true);
  fs::RpcHeader other_session = request;
  *other_session.mutable_sessionkey() = MakeKey(0x55);

  // Ticket failures, and a header that the ticket's user key does not open, expect skip and
  // reject. Damaged bytes, bad headers and session keys that are absent or do not match expect
  // close.
  const std::vector<DecodeCase> cases = {
      {"header check byte off by one bit", [&] {
         // Byte 9 follows the total (4 bytes), the header length (2) and the message length (3).
         // Byte 10, the message check byte, is the last of the plain prefix.
         return Flip(testing::PlainFrame(header, "msg"), 9);
       }, FrameLayout::kPlain, FrameError::kHeaderXorFailed, FrameAction::kClose},
      {"header bytes that are no header", [&] {
         // Twelve bytes lie within the allowed header lengths and the check byte matches them, so
         // the parser is reached. Every 0xff has its continuation bit set, so the first varint
         // never ends and parsing fails.
         return testing::PlainFrame(std::string(12, '\xff'), "msg");
       }, FrameLayout::kPlain, FrameError::kHeaderParseFailed, FrameAction::kClose},
      {"header of version 2", [&] {
         return testing::PlainFrame(version_two.SerializeAsString(), "msg");
       }, FrameLayout::kPlain, FrameError::kHeaderIncorrect, FrameAction::kClose},
      {"header without isrequest", [&] {
         // SerializePartialAsString leaves out protobuf's check for required fields, so the header
         // can be written without isrequest.
         return testing::PlainFrame(no_isrequest.SerializePartialAsString(), "msg");
       }, FrameLayout::kPlain, FrameError::kHeaderIncorrect, FrameAction::kClose},
      {"changed plain header byte", [&] {
         // Changes the header itself, at byte 11 + 3 = 14, and leaves the check byte alone. The
         // error is the same as for a changed check byte, since an XOR mismatch cannot tell which
         // side is wrong.
         return Flip(testing::PlainFrame(header, "msg"), plain_header_at + 3, 0x10);
       }, FrameLayout::kPlain, FrameError::kHeaderXorFailed, FrameAction::kClose},
      {"message check byte wrong", [&] {
         return Flip(testing::PlainFrame(header, "msg"), 10);
       }, FrameLayout::kPlain, FrameError::kMessageXorFailed, FrameAction::kClose},
      {"peer-set RDMA payload flag", [&] {
         // The frame is intact and its header parses; the flag alone gets it refused, because the
         // loop builds its decoders without RDMA support.
         return testing::PlainFrame(rdma.SerializeAsString(), "msg");
       }, FrameLayout::kPlain, FrameError::kRdmaPayloadUnsupported, FrameAction::kClose},
      {"garbled encrypted header", [&] {
         // With no ticket the sealed header starts right after the 15-byte prefix, so byte 35 lies
         // inside it. GCM authenticates what it decrypts, so a single changed bit makes the
         // opening fail.
         return Flip(testing::SecureFrame(session_, "", header, "msg"), secure_header_at + 20);
       }, FrameLayout::kSecure, FrameError::kHeaderTampered, FrameAction::kClose},
      {"garbled encrypted body", [&] {
         std::string f = testing::SecureFrame(session_, "", header, "msg");
         // No bulk data follows, so the last byte of the frame belongs to the sealed message. The
         // header still opens, and the error comes from DecodeMessage.
         return Flip(f, f.size() - 1);
       }, FrameLayout::kSecure, FrameError::kMessageUndecryptable, FrameAction::kClose},
      {"plain body with a wrong check byte", [&] {
         fs::RpcHeader h = request;
         // The header flag tells the decoder that the body is not encrypted, and the last argument
         // of SecureFrame makes the builder leave it so. The two have to agree.
         h.set_flags(kPlainBodyHeaderFlag);
         return Flip(testing::SecureFrame(session_, "", h.SerializeAsString(), "msg", "", true),
                     14);
       }, FrameLayout::kSecure, FrameError::kMessageXorFailed, FrameAction::kClose},
      {"secure call with a header too short to be encrypted", [&] {
         // Length 20 passes the 10 to 512 range and the total of 31 fits exactly, so the prefix is
         // accepted. Sealing adds 32 bytes, however, so 20 bytes cannot hold a sealed header, and
         // DecodeHeader refuses it.
         return testing::SecurePrefix(11 + 20, 1, 0, 20, 0, 0, 0) + std::string(20, 'h');
       }, FrameLayout::kSecure, FrameError::kHeaderTampered, FrameAction::kClose},
      {"ticket of an unloaded server key", [&] {
         // The ticket is well formed but sealed for a server key type that is not available here.
         // That gets its own error, apart from a ticket whose key is at hand but which does not
         // open.
         return testing::SecureFrame(
             user_key_, testing::SealTestTicket(testing::UserTicket(user_key_), fs::KrellUtilKey),
             ticket_header, "msg");
       }, FrameLayout::kSecure, FrameError::kTicketServerKeyUnavailable,
       FrameAction::kSkipAndReject},
      {"ticket that does not open", [&] {
         return testing::SecureFrame(user_key_, Flip(ticket, ticket.size() - 1), ticket_header,
                                     "msg");
       }, FrameLayout::kSecure, FrameError::kTicketUndecryptable, FrameAction::kSkipAndReject},
      {"ticket without credentials", [&] { return ticket_frame(no_creds); },
       FrameLayout::kSecure, FrameError::kTicketNoCredentials, FrameAction::kSkipAndReject},
      {"ticket without uid", [&] { return ticket_frame(no_uid); }, FrameLayout::kSecure,
       FrameError::kTicketNoUid, FrameAction::kSkipAndReject},
      {"ticket without user key", [&] { return ticket_frame(no_user_key); },
       FrameLayout::kSecure, FrameError::kTicketNoUserKey, FrameAction::kSkipAndReject},
      {"header sealed with another user key", [&] {
         // The ticket opens and yields user_key_, but the header was sealed with another key.
         return testing::SecureFrame(MakeKey(0x41), ticket, ticket_header, "msg");
       }, FrameLayout::kSecure, FrameError::kHeaderUndecryptableWithUserKey,
       FrameAction::kSkipAndReject},
      {"ticket request without session key", [&] {
         // Everything opens here; only the session key is missing from the header. The answer is
         // to close, unlike the ticket failures above.
         return testing::SecureFrame(user_key_, ticket, header, "msg");
       }, FrameLayout::kSecure, FrameError::kSessionKeyNotInHeader, FrameAction::kClose},
      {"ticket request with a foreign session key", [&] {
         // The header names the key made from 0x55 while the binding holds the one made from 0x70.
         return testing::SecureFrame(user_key_, ticket, other_session.SerializeAsString(), "msg");
       }, FrameLayout::kSecure, FrameError::kSessionKeyInvalid, FrameAction::kClose},
  };
  for (const DecodeCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each case, because a failed one stays failed.
    FrameDecoder decoder(c.layout);
    FrameError err = Decode(c.layout, c.make(), &decoder);
    EXPECT_EQ(err, c.error) << FrameErrorName(err);
    EXPECT_EQ(FrameErrorAction(err), c.action);
    if (c.action == FrameAction::kClose) {
      EXPECT_EQ(FrameErrorCloseErrno(err), 14);
    }
  }
}

TEST_F(FrameDecodeErrors, RdmaPayloadPassesWhereRdmaIsSupported) {
  fs::RpcHeader rdma = testing::RequestHeader(28, 1, 1);
  rdma.set_rdmapayload(true);
  // The same header as in the table, where a decoder built without this argument refuses it.
  FrameDecoder decoder(FrameLayout::kPlain, /*rdma_supported=*/true);
  EXPECT_EQ(Decode(FrameLayout::kPlain, testing::PlainFrame(rdma.SerializeAsString(), "m"),
                   &decoder),
            FrameError::kNone);
}

TEST_F(FrameDecodeErrors, SessionKeyRefusalsWithoutBindingOrKey) {
  // No ticket, so the key that opens the frame has to come from the binding. The three blocks
  // decode these same bytes and change only where that key can be found.
  std::string wire = testing::SecureFrame(
      session_, "", testing::RequestHeader(28, 1, 1).SerializeAsString(), "msg");
  {
    FrameDecoder decoder(FrameLayout::kSecure);
    // No slots at all means that the connection is not known, which is told apart from known slots
    // that hold no key.
    keys_.session_keys = nullptr;
    EXPECT_EQ(Decode(FrameLayout::kSecure, wire, &decoder), FrameError::kConnectionUnknown);
  }
  SessionKeySlots empty;
  keys_.session_keys = &empty;
  {
    FrameDecoder decoder(FrameLayout::kSecure);
    EXPECT_EQ(Decode(FrameLayout::kSecure, wire, &decoder), FrameError::kSessionKeyUnknown);
  }
  {
    // The key the binding obtains otherwise opens the frame, but it was not
    // found on the binding.
    keys_.obtain_session_key = [&](fs::Key *key) {
      *key = session_;
      // True reports that the key was written. session_keys still points at the empty slots, so
      // this callback is the only source of the key.
      return true;
    };
    FrameDecoder decoder(FrameLayout::kSecure);
    EXPECT_EQ(Decode(FrameLayout::kSecure, wire, &decoder), FrameError::kNone);
    EXPECT_FALSE(decoder.key_found_on_binding());
  }
}

TEST_F(FrameDecodeErrors, TicketRequestWhileTheBindingHoldsNoSessionKey) {
  // The ticket and the header both open, so the refusal comes from comparing session keys. Empty
  // slots give kSessionKeyNotHeld, a different key in them kSessionKeyInvalid, and the same empty
  // slots without a ticket kSessionKeyUnknown.
  fs::RpcHeader h = testing::RequestHeader(28, 1, 1);
  *h.mutable_sessionkey() = session_;
  std::string wire = testing::SecureFrame(
      user_key_, testing::SealTestTicket(testing::UserTicket(user_key_)), h.SerializeAsString(),
      "msg");
  SessionKeySlots empty;
  keys_.session_keys = &empty;
  FrameDecoder decoder(FrameLayout::kSecure);
  EXPECT_EQ(Decode(FrameLayout::kSecure, wire, &decoder), FrameError::kSessionKeyNotHeld);
}

TEST_F(FrameDecodeErrors, ChallengeResponseNeedsNoSessionKey) {
  // This program and procedure lift the session key rule: the header names none and the binding
  // holds none. Any other ticket request without a key in its header, such as the one in the
  // table, is closed with kSessionKeyNotInHeader.
  fs::RpcHeader h = testing::RequestHeader(kSecureServerProgram, kChallengeResponseProc, 1);
  std::string wire = testing::SecureFrame(
      user_key_, testing::SealTestTicket(testing::UserTicket(user_key_)), h.SerializeAsString(),
      "challenge");
  SessionKeySlots empty;
  keys_.session_keys = &empty;
  FrameDecoder decoder(FrameLayout::kSecure);
  EXPECT_EQ(Decode(FrameLayout::kSecure, wire, &decoder), FrameError::kNone);
  EXPECT_TRUE(decoder.is_challenge_response());
  EXPECT_EQ(decoder.message(), "challenge");
}

using Pieces = std::vector<std::pair<int, int>>;

// Notes the receive states of each piece the decoder read.
void NotePiece(void *pieces, int from, int to) {
  // The observer is a plain function with a context pointer, so the context must be the Pieces
  // object handed to SetPieceObserver.
  static_cast<Pieces *>(pieces)->emplace_back(from, to);
}

// A skipped frame is consumed with its data and answered; the next frame
// on the connection is read normally. The rest of a skipped frame goes in
// pieces of at most 1536 bytes, each told as 25 -> 26 (29 -> 30 when the
// server key is missing).
TEST_F(FrameDecodeErrors, SkippedFrameIsConsumedAndTheNextOneDecodes) {
  fs::RpcHeader h = testing::RequestHeader(28, 1, 1);
  *h.mutable_sessionkey() = session_;
  const std::string ticket = testing::SealTestTicket(testing::UserTicket(user_key_));
  struct SkipCase {
    std::string frame;
    // The procedure expected from RejectProcedure: 3 when the header does not open with the user
    // key, 4 when the server key is missing.
    uint32_t procedure;
    // 1 -> 2 is the prefix and 3 -> 4 a rest read whole. 5 -> 6 is ticket, header and message with
    // the data left unread, and 7 -> 8 leaves a large message unread as well.
    Pieces pieces;
  };
  // The number of skip pieces follows from what is left after the header: 5000 bytes make three
  // pieces of 1536 and one of 392. The 3000-byte message is 3032 sealed, so 1536 + 1496, and 2000
  // bytes make 1536 + 464. In the last case the whole frame came in one piece, so nothing is left
  // to skip and no 29 -> 30 is told.
  const std::vector<SkipCase> cases = {
      {testing::SecureFrame(MakeKey(0x41), ticket, h.SerializeAsString(), "msg",
                            std::string(5000, 'd')),
       3,
       {{1, 2}, {5, 6}, {25, 26}, {25, 26}, {25, 26}, {25, 26}}},
      {testing::SecureFrame(MakeKey(0x41), ticket, h.SerializeAsString(), std::string(3000, 'm')),
       3,
       {{1, 2}, {7, 8}, {25, 26}, {25, 26}}},
      {testing::SecureFrame(user_key_,
                            testing::SealTestTicket(testing::UserTicket(user_key_),
                                                    fs::KrellUtilKey),
                            h.SerializeAsString(), "msg", std::string(2000, 'd')),
       4,
       {{1, 2}, {5, 6}, {29, 30}, {29, 30}}},
      {testing::SecureFrame(user_key_,
                            testing::SealTestTicket(testing::UserTicket(user_key_),
                                                    fs::KrellUtilKey),
                            h.SerializeAsString(), "msg", std::string(100, 'd')),
       4,
       {{1, 2}, {3, 4}}},
  };
  for (const SkipCase &c : cases) {
    std::string next = testing::SecureFrame(user_key_, ticket, h.SerializeAsString(), "next");
    std::string wire = c.frame + next;
    FrameDecoder decoder(FrameLayout::kSecure);
    Pieces pieces;
    decoder.SetPieceObserver(NotePiece, &pieces);
    // Chunks of 700 bytes are smaller than a piece, which shows that the observer counts completed
    // pieces and not calls to Feed.
    auto fed = FeedUntilStop(&decoder, wire, 0, 700);
    ASSERT_EQ(fed.last(), FrameStep::kHeaderReady);
    FrameError err = decoder.DecodeHeader(keys_);
    ASSERT_EQ(FrameErrorAction(err), FrameAction::kSkipAndReject);
    // Goes on right after the header failed. When the whole frame was already read, this takes no
    // bytes but still has to report kFrameSkipped.
    auto skipped = FeedUntilStop(&decoder, wire, fed.used, 700);
    EXPECT_EQ(skipped.last(), FrameStep::kFrameSkipped);
    EXPECT_EQ(decoder.RejectProcedure(), c.procedure);
    // The skip must end exactly at the frame boundary; one byte more or less would shift the next
    // prefix.
    EXPECT_EQ(fed.used + skipped.used, c.frame.size());
    EXPECT_EQ(pieces, c.pieces);
    // Unlike a closing error, a skipped frame leaves the decoder usable, with the same keys and
    // without a reset.
    auto again = FeedUntilStop(&decoder, wire, c.frame.size());
    ASSERT_EQ(again.last(), FrameStep::kHeaderReady);
    ASSERT_EQ(decoder.DecodeHeader(keys_), FrameError::kNone);
    ASSERT_EQ(decoder.DecodeMessage(keys_), FrameError::kNone);
    EXPECT_EQ(decoder.message(), "next");
  }
}

TEST_F(FrameDecodeErrors, DiscardedDataIsSwallowed) {
  std::string data(4000, 'd');
  std::string first = testing::PlainFrame(testing::RequestHeader(28, 1, 1).SerializeAsString(),
                                          "one", data);
  std::string second = testing::PlainFrame(testing::RequestHeader(28, 1, 2).SerializeAsString(),
                                           "two");
  std::string wire = first + second;
  FrameDecoder decoder(FrameLayout::kPlain);
  Pieces pieces;
  decoder.SetPieceObserver(NotePiece, &pieces);
  auto fed = FeedUntilStop(&decoder, wire);
  // The empty context is enough because plain frames use no keys.
  ASSERT_EQ(decoder.DecodeHeader({}), FrameError::kNone);
  ASSERT_EQ(decoder.DecodeMessage({}), FrameError::kNone);
  EXPECT_EQ(decoder.DataRemaining(), data.size());
  // Has to come before the next feed. Without it the data is left for the caller and the decoder
  // asks for no bytes. The 4000 bytes then go as 1536 + 1536 + 928, the three 22 -> 23 pieces
  // below.
  decoder.DiscardData();
  auto dropped = FeedUntilStop(&decoder, wire, fed.used);
  EXPECT_EQ(dropped.last(), FrameStep::kDataDiscarded);
  EXPECT_EQ(fed.used + dropped.used, first.size());
  // In pieces of at most 1536 bytes.
  EXPECT_EQ(pieces, (Pieces{{1, 2}, {5, 6}, {22, 23}, {22, 23}, {22, 23}}));
  auto next = FeedUntilStop(&decoder, wire, first.size());
  ASSERT_EQ(next.last(), FrameStep::kHeaderReady);
  ASSERT_EQ(decoder.DecodeHeader({}), FrameError::kNone);
  ASSERT_EQ(decoder.DecodeMessage({}), FrameError::kNone);
  EXPECT_EQ(decoder.message(), "two");
}

TEST_F(FrameDecodeErrors, FailedDecoderStaysFailed) {
  FrameDecoder decoder(FrameLayout::kPlain);
  // The extra bytes arrive together with the bad prefix and must not be taken for a new frame.
  auto fed = FeedUntilStop(&decoder, testing::PlainPrefix(11, 10, 0, 0, 0) + "more bytes");
  EXPECT_EQ(fed.last(), FrameStep::kFailed);
  EXPECT_EQ(decoder.BytesWanted(), 0u);
  size_t used = 0;
  // Further input is refused with the same step and none of it is taken, so a caller that keeps
  // feeding makes no progress and has to close.
  EXPECT_EQ(decoder.Feed(reinterpret_cast<const uint8_t *>("x"), 1, &used), FrameStep::kFailed);
  EXPECT_EQ(used, 0u);
}

}  // namespace
}  // namespace tesk
