// Scanning a lite message's unknown fields for a field number.
#include <gtest/gtest.h>

#include "support/protoc_tool.h"
#include "wire/unknown_field_scan.h"

namespace tesk {
namespace {

TEST(WireUnknownFields, FindsFieldNumbersOfEveryWireType) {
  // varint 2, fixed64 3, bytes 4, group 5 (holding field 1), fixed32 6
  const std::string unknown = testing::HexToBytes(
      "10 07 19 01 02 03 04 05 06 07 08 22 02 61 62 2b 08 01 2c 35 01 02 03 04");
  const struct {
    int field;
    bool held;
  } cases[] = {{2, true}, {3, true}, {4, true}, {5, true}, {6, true}, {1, false}, {7, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(UnknownFieldsHold(unknown, c.field), c.held);
  }
}

TEST(WireUnknownFields, EmptyAndBrokenBytesHoldNothing) {
  EXPECT_FALSE(UnknownFieldsHold("", 1));
  // A length beyond the end stops the scan before field 3 is reached.
  EXPECT_FALSE(UnknownFieldsHold(testing::HexToBytes("12 09 61 18 01"), 3));
  EXPECT_TRUE(UnknownFieldsHold(testing::HexToBytes("12 09 61 18 01"), 2));
}

}  // namespace
}  // namespace tesk
