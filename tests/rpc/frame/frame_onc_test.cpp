// ONC record marks and call headers.
#include <gtest/gtest.h>

#include "rpc/frame/frame_onc.h"

namespace tesk {
namespace {

// Writes each word most significant byte first, the order ONC RPC uses on the wire; the cast to
// char keeps the low 8 bits of each shift.
std::string Words(std::initializer_list<uint32_t> words) {
  std::string s;
  for (uint32_t w : words) {
    s += char(w >> 24);
    s += char(w >> 16);
    s += char(w >> 8);
    s += char(w);
  }
  return s;
}

TEST(FrameOnc, RecordMarks) {
  struct Case {
    uint32_t mark;
    FrameError error;
    uint32_t length;
  };
  // The top bit of a mark is the last-fragment flag and not part of the length: 0x80000018 gives
  // 24. Lengths from 24, the six words of a call header, to 131571 pass, and the length is filled
  // in on refusal too.
  for (const Case &c : {Case{0x80000018, FrameError::kNone, 24},
                        Case{0x80000017, FrameError::kOncRecordTooShort, 23},
                        Case{0x00000000, FrameError::kOncRecordTooShort, 0},
                        Case{131571, FrameError::kNone, 131571},
                        Case{131572, FrameError::kOncRecordTooLong, 131572}}) {
    std::string bytes = Words({c.mark});
    uint32_t length = 0;
    EXPECT_EQ(ParseOncRecordMark(reinterpret_cast<const uint8_t *>(bytes.data()), &length),
              c.error);
    EXPECT_EQ(length, c.length);
  }
  EXPECT_EQ(FrameErrorCloseErrno(FrameError::kOncRecordTooShort), 29);
  EXPECT_EQ(FrameErrorCloseErrno(FrameError::kOncRecordTooLong), 7);
}

TEST(FrameOnc, CallHeaders) {
  struct Case {
    std::string call;
    uint32_t length;
    FrameError error;
  };
  // The second word must be 0 (a call) and the third 2 (the RPC version). Above 1536 bytes a
  // record passes here only for program 100003 with procedure 7.
  const std::vector<Case> cases = {
      {Words({1, 0, 2, 100003, 3, 1}), 200, FrameError::kNone},
      {Words({1, 1, 2, 100003, 3, 1}), 200, FrameError::kOncBadCall},
      {Words({1, 0, 3, 100003, 3, 1}), 200, FrameError::kOncBadCall},
      {Words({1, 0, 2, 100003, 3, 7}), 60000, FrameError::kNone},
      {Words({1, 0, 2, 100003, 3, 6}), 60000, FrameError::kOncCallTooLarge},
      {Words({1, 0, 2, 100005, 3, 7}), 1537, FrameError::kOncCallTooLarge},
      {Words({1, 0, 2, 100005, 3, 7}), 1536, FrameError::kNone},
  };
  for (const Case &c : cases) {
    OncCallHeader call;
    // The length is the record's claimed one, while just 24 bytes exist, so the parser must not
    // read past the six words.
    EXPECT_EQ(ParseOncCall(reinterpret_cast<const uint8_t *>(c.call.data()), c.length, &call),
              c.error);
  }
  OncCallHeader call;
  std::string bytes = Words({0xAABBCCDD, 0, 2, 100003, 3, 7});
  ParseOncCall(reinterpret_cast<const uint8_t *>(bytes.data()), 24, &call);
  EXPECT_EQ(call.xid, 0xAABBCCDDu);
  EXPECT_EQ(call.program, 100003u);
  EXPECT_EQ(call.procedure, 7u);
  EXPECT_EQ(OncFirstPieceLength(60000), 1536u);
  EXPECT_EQ(OncFirstPieceLength(100), 100u);
}

}  // namespace
}  // namespace tesk
