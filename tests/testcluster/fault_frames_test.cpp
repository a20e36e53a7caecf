// Frames of the switchboard's frame faults, taken apart by hand and their
// headers decoded by protoc: each fault spoils exactly what it names.
#include "testcluster/fault_frames.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "support/protoc_tool.h"

namespace tesk {
namespace testcluster {
namespace {

fs::RpcHeader RequestHeader() {
  fs::RpcHeader header;
  header.set_version(1);
  header.set_epoch(77);
  header.set_progproc(9901u << 16 | 1);
  header.set_seqno(1000);
  header.set_callid(555);
  header.set_isrequest(true);
  header.set_connid(9);
  return header;
}

struct Parsed {
  uint32_t total = 0;
  std::string header;  // protoc's text of the header
  std::string message;
};

uint32_t BigEndian(const std::string &bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint32_t LittleEndian24(const std::string &bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
         static_cast<uint8_t>(bytes[at + 2]) << 16;
}

Parsed Parse(const std::string &frame, FrameLayout layout) {
  Parsed parsed;
  parsed.total = BigEndian(frame, 0, 4);
  const size_t prefix = layout == FrameLayout::kSecure ? 15 : 11;
  const size_t at = layout == FrameLayout::kSecure ? 8 : 4;
  if (layout == FrameLayout::kSecure) {
    EXPECT_EQ(frame[4], 0) << "a frame fault without a key travels unencrypted";
    EXPECT_EQ(LittleEndian24(frame, 5), 0u) << "no ticket in a reply";
  }
  const uint32_t h = BigEndian(frame, at, 2);
  const uint32_t m = LittleEndian24(frame, at + 2);
  const std::string header = frame.substr(prefix, h);
  parsed.message = frame.substr(prefix + h, m);
  uint8_t x = 0;
  for (char c : header) x ^= static_cast<uint8_t>(c);
  EXPECT_EQ(static_cast<uint8_t>(frame[at + 5]), x) << "header check byte";
  x = 0;
  for (char c : parsed.message) x ^= static_cast<uint8_t>(c);
  EXPECT_EQ(static_cast<uint8_t>(frame[at + 6]), x) << "message check byte";
  EXPECT_EQ(parsed.total, h + m + (layout == FrameLayout::kSecure ? 11 : 7));
  parsed.header = testing::ProtocDecode("tesk.fs.RpcHeader", header);
  return parsed;
}

bool Has(const std::string &text, const std::string &line) {
  return text.find(line + "\n") != std::string::npos;
}

TEST(FaultFramesTest, EachFaultSpoilsWhatItNames) {
  struct Case {
    Outcome outcome;
    std::vector<std::string> header_lines;
    bool message_kept;
  } cases[] = {
      {{Fault::kWrongCallId, 1, 0}, {"callid: 556", "seqno: 1000", "epoch: 77"}, true},
      {Outcome::Of(Fault::kWrongCallId), {"callid: 2147484203", "seqno: 1000"}, true},
      {Outcome::Of(Fault::kWrongSeqNo), {"callid: 555", "seqno: 1001", "epoch: 77"}, true},
      {Outcome::Of(Fault::kOldEpoch), {"callid: 555", "seqno: 1000", "epoch: 76"}, true},
      {Outcome::ControlReply(3), {"progproc: 65539", "callid: 555"}, false},
      {Outcome::ControlReply(4), {"progproc: 65540", "callid: 555"}, false},
      {Outcome::Of(Fault::kPeerIdChange), {"peerid: 18446744073709551610", "callid: 555"}, true},
      {Outcome::Of(Fault::kGarbledBody), {"callid: 555", "progproc: 648871937"}, false},
  };
  const std::string message = testing::HexToBytes("0a 03 61 62 63");
  for (FrameLayout layout : {FrameLayout::kPlain, FrameLayout::kSecure}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(FaultName(c.outcome.fault));
      FaultFrame frame;
      ASSERT_TRUE(
          BuildFaultFrame(c.outcome, RequestHeader(), layout, nullptr, 5, message, &frame));
      EXPECT_EQ(frame.send_length, frame.bytes.size());
      EXPECT_FALSE(frame.close_after);
      const Parsed parsed = Parse(frame.bytes, layout);
      EXPECT_TRUE(Has(parsed.header, "isrequest: false")) << parsed.header;
      EXPECT_TRUE(Has(parsed.header, "connid: 9")) << parsed.header;
      for (const auto &line : c.header_lines)
        EXPECT_TRUE(Has(parsed.header, line)) << parsed.header;
      if (c.message_kept) {
        EXPECT_EQ(parsed.message, message);
      }
    }
  }
}

TEST(FaultFramesTest, GarbledBodyIsNoMessageProtocCanRead) {
  FaultFrame frame;
  ASSERT_TRUE(BuildFaultFrame(Outcome::Of(Fault::kGarbledBody), RequestHeader(),
                              FrameLayout::kPlain, nullptr, 5, "\x08\x01", &frame));
  const Parsed parsed = Parse(frame.bytes, FrameLayout::kPlain);
  ASSERT_FALSE(parsed.message.empty());
  EXPECT_NONFATAL_FAILURE(testing::ProtocDecodeRaw(parsed.message), "");
}

// Only the identity is spoilt: the reply's data follows the frame as it
// would the true reply.
TEST(FaultFramesTest, AnotherPeerIdentityKeepsTheReplysData) {
  const std::string bulk(3000, 'd');
  FaultFrame bare, withData;
  ASSERT_TRUE(BuildFaultFrame(Outcome::Of(Fault::kPeerIdChange), RequestHeader(),
                              FrameLayout::kPlain, nullptr, 5, "\x08\x01", &bare));
  ASSERT_TRUE(BuildFaultFrame(Outcome::Of(Fault::kPeerIdChange), RequestHeader(),
                              FrameLayout::kPlain, nullptr, 5, "\x08\x01", &withData, bulk));
  ASSERT_EQ(withData.bytes.size(), bare.bytes.size() + bulk.size());
  EXPECT_EQ(withData.send_length, withData.bytes.size());
  EXPECT_EQ(BigEndian(withData.bytes, 0, 4), BigEndian(bare.bytes, 0, 4) + bulk.size())
      << "the frame's length counts the data";
  EXPECT_EQ(withData.bytes.substr(bare.bytes.size()), bulk);
}

TEST(FaultFramesTest, CutFrameSendsHalfAndCloses) {
  FaultFrame frame;
  ASSERT_TRUE(BuildFaultFrame(Outcome::Of(Fault::kCutFrame), RequestHeader(), FrameLayout::kPlain,
                              nullptr, 5, std::string(100, 'x'), &frame));
  EXPECT_EQ(frame.send_length, frame.bytes.size() / 2);
  EXPECT_TRUE(frame.close_after);
  const Parsed whole = Parse(frame.bytes, FrameLayout::kPlain);
  EXPECT_TRUE(Has(whole.header, "callid: 555"));
}

// AES-256-GCM as the frames carry it: IV16 | cipher text | tag16.
bool GcmOpen(const fs::Key &key, const std::string &block, std::string *plain) {
  if (block.size() < 32 || key.key().size() != 32) return false;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  const auto *bytes = reinterpret_cast<const unsigned char *>(block.data());
  const size_t n = block.size() - 32;
  plain->assign(n, '\0');
  int length = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr,
                               reinterpret_cast<const unsigned char *>(key.key().data()),
                               bytes) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(&(*plain)[0]), &length,
                              bytes + 16, int(n)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                const_cast<unsigned char *>(bytes + 16 + n)) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(&(*plain)[0]) + length,
                                &length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// A real server seals its replies on a secure binding, faulty ones too;
// only the refusals of a call it could not read go in plain.
TEST(FaultFramesTest, OnASecureBindingFaultsAreSealedButTheUnreadableCallsRefusals) {
  fs::Key key;
  key.set_key(std::string(32, '\x5c'));
  const std::string message = testing::HexToBytes("0a 03 61 62 63");
  struct Case {
    Outcome outcome;
    bool sealed;
    const char *header_line;
  } cases[] = {
      {Outcome::Of(Fault::kWrongSeqNo), true, "seqno: 1001"},
      {Outcome::Of(Fault::kOldEpoch), true, "epoch: 76"},
      {Outcome::Of(Fault::kGarbledBody), true, "callid: 555"},
      {Outcome::ControlReply(2), true, "progproc: 65538"},
      {Outcome::ControlReply(9), true, "progproc: 65545"},
      {Outcome::ControlReply(3), false, "progproc: 65539"},
      {Outcome::ControlReply(4), false, "progproc: 65540"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header_line);
    FaultFrame frame;
    ASSERT_TRUE(BuildFaultFrame(c.outcome, RequestHeader(), FrameLayout::kSecure, &key, 5,
                                message, &frame));
    if (!c.sealed) {
      EXPECT_TRUE(Has(Parse(frame.bytes, FrameLayout::kSecure).header, c.header_line));
      continue;
    }
    EXPECT_EQ(frame.bytes[4], 1) << "the secure-call bit";
    EXPECT_EQ(frame.bytes[13], 0) << "no check byte for a sealed header";
    const uint32_t h = BigEndian(frame.bytes, 8, 2);
    const uint32_t m = LittleEndian24(frame.bytes, 10);
    std::string header, body;
    ASSERT_TRUE(GcmOpen(key, frame.bytes.substr(15, h), &header));
    EXPECT_TRUE(Has(testing::ProtocDecode("tesk.fs.RpcHeader", header), c.header_line));
    if (m > 0) {
      ASSERT_TRUE(GcmOpen(key, frame.bytes.substr(15 + h, m), &body));
    }
    if (c.outcome.fault == Fault::kWrongSeqNo) {
      EXPECT_EQ(body, message);
    }
  }
}

TEST(FaultFramesTest, OutcomesThatAreNoFramesBuildNothing) {
  for (Fault fault : {Fault::kAnswer, Fault::kDelay, Fault::kNoAnswer, Fault::kCloseConnection}) {
    FaultFrame frame;
    EXPECT_FALSE(IsFrameFault(fault));
    EXPECT_FALSE(BuildFaultFrame(Outcome::Of(fault), RequestHeader(), FrameLayout::kPlain,
                                 nullptr, 5, "", &frame));
  }
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
