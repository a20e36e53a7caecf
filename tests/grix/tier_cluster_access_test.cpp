// Merging tiering-gateway locations into the client's access record.
#include <gtest/gtest.h>

#include "wire/tier_cluster_access.h"

namespace tesk {
namespace {

namespace gw = fs::braskgateway;

// The client's record already holds three tokens, so the reply's index 1 has to become 3 + 1 = 4.
// Tokens must be appended before entries are moved, because the append call returns the base for
// the shift.
TEST(TierClusterAccess, TokenIndexesMoveByTheTokensAlreadyHeld) {
  gw::ClusterAccessInfo record;
  for (const char *t : {"a", "b", "c"}) record.add_tokens(t);
  gw::GetVcdLocationsResponse reply;
  reply.add_tokens("d");
  reply.add_tokens("e");
  gw::VcdLocationInfo *entry = reply.add_vcdlocations();
  entry->mutable_firstfrag()->set_tokenidx(1);
  entry->mutable_firstfrag()->set_length(10);

  const int base = AppendGatewayTokens(reply, &record);
  EXPECT_EQ(base, 3);
  *record.add_vcdlocations() = RebasedVcdLocation(reply.vcdlocations(0), base);
  const gw::VcdLocationInfo &merged = record.vcdlocations(0);
  EXPECT_EQ(merged.firstfrag().tokenidx(), 4u);
  // Only the index is shifted. The length stays 10, and the last fragment, absent in the reply,
  // must not come into being through the shift.
  EXPECT_EQ(merged.firstfrag().length(), 10u);
  EXPECT_FALSE(merged.has_lastfrag());
  ASSERT_NE(FragmentToken(record, merged.firstfrag()), nullptr);
  EXPECT_EQ(*FragmentToken(record, merged.firstfrag()), "e");
}

TEST(TierClusterAccess, TokenOutsideTheRecordIsNotTaken) {
  gw::ClusterAccessInfo record;
  record.add_tokens("only");
  gw::VcdLocationFragment fragment;
  // With one token held, index 1 is the first one outside the record.
  fragment.set_tokenidx(1);
  EXPECT_EQ(FragmentToken(record, fragment), nullptr);
  // This index would turn into -1 in a signed 32-bit comparison and pass a simple upper bound
  // check, so it has to be compared as unsigned.
  fragment.set_tokenidx(0xffffffffu);
  EXPECT_EQ(FragmentToken(record, fragment), nullptr);
  fragment.set_tokenidx(0);
  EXPECT_EQ(*FragmentToken(record, fragment), "only");
  // Once flag8 is set on the record, even the valid index 0 yields no token.
  record.set_flag8(true);
  EXPECT_EQ(FragmentToken(record, fragment), nullptr);
}

TEST(TierClusterAccess, StripeIdsFitTheCallersRoom) {
  gw::CGAllocStripeResponse reply;
  for (uint32_t i = 1; i <= 5; ++i) reply.add_stripeids()->set_cid(i);
  fs::FidMsg room[3];
  // The return value is the number copied, the smaller of room and reply: 3 of 5 here, 5 with room
  // for eight, and none with no room.
  EXPECT_EQ(CopyStripeIds(reply, room, 3), 3);
  EXPECT_EQ(room[2].cid(), 3u);
  fs::FidMsg wide[8];
  EXPECT_EQ(CopyStripeIds(reply, wide, 8), 5);
  EXPECT_EQ(wide[4].cid(), 5u);
  EXPECT_EQ(CopyStripeIds(reply, wide, 0), 0);
}

}  // namespace
}  // namespace tesk
