// The held virtual-IP state reported in a POSIX client's heartbeats.
#include <gtest/gtest.h>

#include "fs/vip_state.h"

namespace tesk {
namespace {

TEST(FsVipState, EmptyHeldStateAddsNothing) {
  fs::VirtualIPMonitorResponse held;
  fs::grix::FileServerHeartbeatRequest request;
  AddHeldVipState(held, &request);
  EXPECT_EQ(request.vipinfos_size(), 0);
  EXPECT_FALSE(request.has_vipack());
}

TEST(FsVipState, EntriesAndNonEmptyListsAreCopied) {
  fs::VirtualIPMonitorResponse held;
  held.add_vipinfos()->set_text8("first");  // field names are neutral
  held.add_vipinfos()->set_text8("second");
  held.mutable_vipack()->add_ipinfos2()->set_text8("acked");
  fs::grix::FileServerHeartbeatRequest request;
  request.add_vipinfos()->set_text8("own");
  AddHeldVipState(held, &request);
  ASSERT_EQ(request.vipinfos_size(), 3);
  EXPECT_EQ(request.vipinfos(1).text8(), "first");
  EXPECT_EQ(request.vipinfos(2).text8(), "second");
  ASSERT_TRUE(request.has_vipack());
  EXPECT_EQ(request.vipack().ipinfos1_size(), 0);
  ASSERT_EQ(request.vipack().ipinfos2_size(), 1);
  EXPECT_EQ(request.vipack().ipinfos2(0).text8(), "acked");
  EXPECT_EQ(request.vipack().ipinfos3_size(), 0);
  EXPECT_EQ(request.vipack().ipinfos4_size(), 0);

  AfterVipHeartbeat(5, &held);
  EXPECT_EQ(held.vipinfos_size(), 2);
  AfterVipHeartbeat(0, &held);
  EXPECT_EQ(held.ByteSizeLong(), 0u);
}

}  // namespace
}  // namespace tesk
