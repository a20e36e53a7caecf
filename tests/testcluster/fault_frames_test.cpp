// Frames of the switchboard's frame faults, taken apart by hand and their
// headers decoded by protoc: each fault spoils exactly what it names.
#include "testcluster/fault_frames.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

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
    EXPECT_EQ(frame[4], 0) << "frame faults travel unencrypted";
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
      ASSERT_TRUE(BuildFaultFrame(c.outcome, RequestHeader(), layout, 5, message, &frame));
      EXPECT_EQ(frame.send_length, frame.bytes.size());
      EXPECT_FALSE(frame.close_after);
      const Parsed parsed = Parse(frame.bytes, layout);
      EXPECT_TRUE(Has(parsed.header, "isrequest: false")) << parsed.header;
      EXPECT_TRUE(Has(parsed.header, "connid: 9")) << parsed.header;
      for (const auto &line : c.header_lines) EXPECT_TRUE(Has(parsed.header, line)) << parsed.header;
      if (c.message_kept) {
        EXPECT_EQ(parsed.message, message);
      }
    }
  }
}

TEST(FaultFramesTest, GarbledBodyIsNoMessageProtocCanRead) {
  FaultFrame frame;
  ASSERT_TRUE(BuildFaultFrame(Outcome::Of(Fault::kGarbledBody), RequestHeader(),
                              FrameLayout::kPlain, 5, "\x08\x01", &frame));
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
                              FrameLayout::kPlain, 5, "\x08\x01", &bare));
  ASSERT_TRUE(BuildFaultFrame(Outcome::Of(Fault::kPeerIdChange), RequestHeader(),
                              FrameLayout::kPlain, 5, "\x08\x01", &withData, bulk));
  ASSERT_EQ(withData.bytes.size(), bare.bytes.size() + bulk.size());
  EXPECT_EQ(withData.send_length, withData.bytes.size());
  EXPECT_EQ(BigEndian(withData.bytes, 0, 4), BigEndian(bare.bytes, 0, 4) + bulk.size())
      << "the frame's length counts the data";
  EXPECT_EQ(withData.bytes.substr(bare.bytes.size()), bulk);
}

TEST(FaultFramesTest, CutFrameSendsHalfAndCloses) {
  FaultFrame frame;
  ASSERT_TRUE(BuildFaultFrame(Outcome::Of(Fault::kCutFrame), RequestHeader(), FrameLayout::kPlain,
                              5, std::string(100, 'x'), &frame));
  EXPECT_EQ(frame.send_length, frame.bytes.size() / 2);
  EXPECT_TRUE(frame.close_after);
  const Parsed whole = Parse(frame.bytes, FrameLayout::kPlain);
  EXPECT_TRUE(Has(whole.header, "callid: 555"));
}

TEST(FaultFramesTest, OutcomesThatAreNoFramesBuildNothing) {
  for (Fault fault : {Fault::kAnswer, Fault::kDelay, Fault::kNoAnswer, Fault::kCloseConnection}) {
    FaultFrame frame;
    EXPECT_FALSE(IsFrameFault(fault));
    EXPECT_FALSE(BuildFaultFrame(Outcome::Of(fault), RequestHeader(), FrameLayout::kPlain, 5, "",
                                 &frame));
  }
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
