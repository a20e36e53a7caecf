// Reading the meta-volume path of a tier lookup.
#include <gtest/gtest.h>

#include "wire/tier_lookup.h"

namespace tesk {
namespace {

namespace grix = fs::grix;

TEST(TierLookup, MetaVolumePathNeedsTheField) {
  grix::TierLookupResponse reply;
  EXPECT_EQ(TierMetaVolumePath(reply), nullptr);
  reply.mutable_tierproperties()->set_text5("x");
  EXPECT_EQ(TierMetaVolumePath(reply), nullptr);  // field 6 absent
  reply.mutable_tierproperties()->set_metavolumepath("/tier/meta");
  ASSERT_NE(TierMetaVolumePath(reply), nullptr);
  EXPECT_EQ(*TierMetaVolumePath(reply), "/tier/meta");
  reply.set_status(2);
  EXPECT_EQ(TierMetaVolumePath(reply), nullptr);
}

}  // namespace
}  // namespace tesk
