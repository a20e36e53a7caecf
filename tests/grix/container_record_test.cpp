// Reading container records and location-server lists.
#include <gtest/gtest.h>

#include "support/protoc_tool.h"
#include "wire/container_record.h"

namespace tesk {
namespace {

namespace grix = fs::grix;

fs::Server ServerWithAddress(int host) {
  fs::Server server;
  server.add_ips()->set_host(host);
  return server;
}

// The volume id comes from volid, or from rwvolid when the record is a snapshot: with volid 7 and
// rwvolid 9 the results are 7 and 9. The snapshot mark depends on snapid being present, even as 0,
// while the mirror mark needs a mirrorcid other than 0.
TEST(ContainerRecord, VolumeAndMarks) {
  struct Case {
    const char *what;
    const char *text;  // protoc text of the record
    int32_t volume;
    bool snapshot;
    bool mirror;
  };
  const Case cases[] = {
      {"plain container", "cid: 2049 volid: 7 rwvolid: 9", 7, false, false},
      {"snapshot id 0 still marks a snapshot", "cid: 2049 volid: 7 snapid: 0 rwvolid: 9", 9,
       true, false},
      {"mirror container", "cid: 5 volid: 3 mirrorcid: 77", 3, false, true},
      {"mirrorcid 0 is no mirror", "cid: 5 volid: 3 mirrorcid: 0", 3, false, false},
  };
  for (const Case &c : cases) {
    grix::ContainerInfo info;
    // Text goes through protoc so that an explicit "snapid: 0" is on the wire and its presence
    // survives parsing.
    ASSERT_TRUE(info.ParseFromString(
        testing::ProtocEncode("tesk.fs.grix.ContainerInfo", c.text)))
        << c.what;
    EXPECT_EQ(ContainerVolumeId(info), c.volume) << c.what;
    EXPECT_EQ(IsSnapshotContainer(info), c.snapshot) << c.what;
    EXPECT_EQ(IsMirrorContainer(info), c.mirror) << c.what;
  }
}

// With false, one server with an address is enough, even behind one without. With true, the record
// must also have an mserver.
TEST(ContainerRecord, Usability) {
  grix::ContainerInfo info;
  EXPECT_FALSE(IsUsableContainerRecord(info, false));
  info.add_aservers();  // a server without addresses
  EXPECT_FALSE(IsUsableContainerRecord(info, false));
  *info.add_aservers() = ServerWithAddress(1);
  EXPECT_TRUE(IsUsableContainerRecord(info, false));
  EXPECT_FALSE(IsUsableContainerRecord(info, true));
  *info.mutable_mserver() = info.aservers(1);
  EXPECT_TRUE(IsUsableContainerRecord(info, true));

  fs::Server external;
  // An external address alone counts as an address.
  external.add_externalips()->set_host(2);
  EXPECT_TRUE(ServerHasAddress(external));
}

// The count is listed minus unreachable, held at zero: 3 and 1 give 2, while 2 and 5 give 0 and
// not -3.
TEST(ContainerRecord, ReachableServersAreTheLeadingOnes) {
  struct Case {
    int listed;
    int unreachable;
    int reachable;
  };
  for (const Case &c : {Case{3, 1, 2}, Case{3, 0, 3}, Case{3, 3, 0}, Case{2, 5, 0},
                        Case{0, 0, 0}}) {
    grix::ContainerInfo info;
    for (int i = 0; i < c.listed; ++i) *info.add_aservers() = ServerWithAddress(i);
    for (int i = 0; i < c.unreachable; ++i) *info.add_unreachableservers() = ServerWithAddress(i);
    EXPECT_EQ(ReachableServerCount(info), c.reachable) << c.listed << "/" << c.unreachable;
  }
}

TEST(ContainerRecord, LocationServerListsAndRootChoice) {
  grix::ContainerRootLookupResponse reply;
  for (int i = 0; i < 3; ++i) reply.add_grixaddrs()->set_port(5660 + i);
  reply.add_unreachablegrixaddrs();
  reply.add_extgrixaddrs();
  for (int i = 0; i < 4; ++i) reply.add_unreachableextgrixaddrs();
  // The flag picks the pair of lists to subtract: 3 - 1 = 2 for the internal ones, and 1 - 4 is
  // held at 0 for the external ones.
  EXPECT_EQ(ReachableGrixCount(reply, false), 2);
  EXPECT_EQ(ReachableGrixCount(reply, true), 0);

  // With neither field set the result is null, so callers must check it. An entry in containers
  // wins over the single container field, as cid 2 replacing cid 1 shows.
  EXPECT_EQ(RootContainerOf(reply), nullptr);
  reply.mutable_container()->set_cid(1);
  EXPECT_EQ(RootContainerOf(reply)->cid(), 1);
  reply.add_containers()->set_cid(2);
  EXPECT_EQ(RootContainerOf(reply)->cid(), 2);
}

}  // namespace
}  // namespace tesk
