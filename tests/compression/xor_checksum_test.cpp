#include "platform/compression/xor_checksum.h"

#include <gtest/gtest.h>

#include "compression/test_data.h"

namespace tesk {
namespace {

uint32_t Reference(const std::vector<uint8_t> &bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    sum ^= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
  return sum;
}

TEST(XorChecksum, KnownValues) {
  const uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_EQ(0x636261u, ComputeXorChecksum(abc, 0, 3));
  EXPECT_EQ(0u, ComputeXorChecksum(abc, 0, 0));
  // Positions, not offsets inside the piece, pick the lane.
  EXPECT_EQ(0x6300u, ComputeXorChecksum(abc, 2, 1) >> 8);
}

TEST(XorChecksum, PiecesWithContinuedPositionsGiveTheWholeChecksum) {
  const auto bytes = testing::RandomBytes(1000, 7);
  const uint32_t whole = Reference(bytes);
  for (size_t cut : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 500u, 999u, 1000u}) {
    std::vector<uint8_t> second(bytes.begin() + cut, bytes.end());
    // (An empty second piece has no storage to count back from.)
    const uint32_t rest =
        second.empty() ? 0 : ComputeXorChecksum(second.data() - cut, cut, bytes.size() - cut);
    const uint32_t sum = ComputeXorChecksum(bytes.data(), 0, cut) ^ rest;
    EXPECT_EQ(whole, sum) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace tesk
