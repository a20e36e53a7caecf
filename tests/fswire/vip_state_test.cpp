// The held virtual-IP state (a VirtualIPMonitorResponse) as a POSIX client's
// heartbeat reports it.
#include <gtest/gtest.h>

#include "nfsmon.pb.h"
#include "wire/registration_messages.h"

namespace tesk {
namespace {

// The fields carry pointers into held, so held has to stay alive until BuildHeartbeatRequest has
// run. The request is then returned by value. A temporary argument is fine, since it lives to the
// end of the calling expression.
fs::grix::FileServerHeartbeatRequest HeartbeatWith(const fs::VirtualIPMonitorResponse &held) {
  HeartbeatFields fields;
  fields.posixClient = true;
  fields.vipinfos = &held.vipinfos();
  fields.storedAck = &held.vipack();
  fs::grix::FileServerHeartbeatRequest request;
  BuildHeartbeatRequest(fields, &request);
  return request;
}

TEST(FsVipState, EmptyHeldStateAddsNothing) {
  const fs::grix::FileServerHeartbeatRequest request =
      HeartbeatWith(fs::VirtualIPMonitorResponse());
  EXPECT_EQ(request.vipinfos_size(), 0);
  // vipack() on an unset field returns the default instance, so storedAck is not null here. The
  // ack must therefore be left out because it is empty.
  EXPECT_FALSE(request.has_vipack());
}

TEST(FsVipState, EntriesAndNonEmptyListsAreReported) {
  fs::VirtualIPMonitorResponse held;
  held.add_vipinfos()->set_text8("first");
  held.add_vipinfos()->set_text8("second");
  held.mutable_vipack()->add_ipinfos2()->set_text8("acked");
  const fs::grix::FileServerHeartbeatRequest request = HeartbeatWith(held);
  // This must stop the test on failure, because the indexed reads below need two entries.
  ASSERT_EQ(request.vipinfos_size(), 2);
  EXPECT_EQ(request.vipinfos(0).text8(), "first");
  EXPECT_EQ(request.vipinfos(1).text8(), "second");
  ASSERT_TRUE(request.has_vipack());
  EXPECT_EQ(request.vipack().ipinfos1_size(), 0);
  ASSERT_EQ(request.vipack().ipinfos2_size(), 1);
  EXPECT_EQ(request.vipack().ipinfos2(0).text8(), "acked");
  EXPECT_EQ(request.vipack().ipinfos3_size(), 0);
  EXPECT_EQ(request.vipack().ipinfos4_size(), 0);
}

}  // namespace
}  // namespace tesk
