// Fields with a default of their own read it before they are set and are
// not written until set; clearing a message restores the defaults.
#include <gtest/gtest.h>

#include "clustermetrics.pb.h"
#include "grix.pb.h"
#include "grixs3server.pb.h"
#include "iam.pb.h"
#include "policyserver.pb.h"

namespace tesk {
namespace {

namespace grix = fs::grix;

// Each message here is a fresh temporary, so no earlier setter can influence the value read.
TEST(SchemaDefaults, ContainerLocationMessages) {
  EXPECT_EQ(grix::ContainerLookupRequest().num4(), 100);
  EXPECT_EQ(grix::ContainerLookupRequest().iptype(), fs::INTERNAL_ONLY);
  EXPECT_EQ(grix::ContainerInfo().repltype(), fs::CASCADE);
  EXPECT_EQ(grix::ContainerAssignRequest().num5(), 10);
  EXPECT_EQ(grix::ContainerAssignResponse().expireseconds(), 20);
  EXPECT_TRUE(grix::ContainerOnFileServerFailRequest().flag3());
  EXPECT_EQ(grix::ContainerOnFileServerFailRequest().iptype(), fs::INTERNAL_ONLY);
  EXPECT_EQ(grix::ClusterInfoRequest().iptype(), fs::INTERNAL_ONLY);
}

TEST(SchemaDefaults, ExternalS3ServerReadsItsDefaultsUnset) {
  grix::ExternalS3Server server;
  EXPECT_EQ(server.vendor(), grix::AWS);
  EXPECT_TRUE(server.flag6());
  EXPECT_EQ(server.port(), "9000");
  EXPECT_EQ(server.protocol(), "https");
  // Zero bytes means that none of the defaults above travel. A receiver fills them in from its own
  // schema, so both sides must agree on the defaults.
  EXPECT_EQ(server.ByteSizeLong(), 0u);
}

TEST(SchemaDefaults, RegistrationHeartbeatAndCommands) {
  grix::FileServerRegisterRequest registration;
  EXPECT_EQ(registration.servertype(), grix::KRELL);
  EXPECT_EQ(registration.insightsversion(), grix::INSIGHTS_V1);
  EXPECT_EQ(registration.ByteSizeLong(), 0u);
  grix::FileServerHeartbeatRequest heartbeat;
  // A flag that defaults to true has to be set to false explicitly to switch it off, since leaving
  // it out reads as true.
  EXPECT_TRUE(heartbeat.flag8());
  EXPECT_EQ(heartbeat.servertype(), grix::KRELL);
  EXPECT_EQ(heartbeat.ByteSizeLong(), 0u);
  grix::FileServerHeartbeatResponse reply;
  EXPECT_TRUE(reply.flag58());
  EXPECT_EQ(reply.s3gnshttpsmode(), grix::FORWARD);

  grix::FileServerCommand command;
  // Reading NO_WORK does not show that work was set. An explicit NO_WORK takes the bytes 08 01,
  // whereas this unset one takes none, so code that needs the difference must test presence.
  EXPECT_EQ(command.work(), grix::FileServerCommand::NO_WORK);
  EXPECT_EQ(command.ByteSizeLong(), 0u);
  EXPECT_EQ(grix::GatewayCommand().work(), grix::GatewayCommand::ADD_TIER_PROPS);
  EXPECT_EQ(grix::FSReconnectToRequest().repltype(), fs::CASCADE);
  EXPECT_EQ(grix::FSMasterForContainer().repltype(), fs::CASCADE);
  EXPECT_TRUE(grix::FSMasterForContainer().flag3());
  EXPECT_EQ(grix::FSMasterForContainerInfo().repltype(), fs::CASCADE);
  EXPECT_TRUE(grix::FSMasterForContainerInfo().flag2());
  EXPECT_EQ(grix::FileServerContainerResync().repltype(), fs::CASCADE);
}

// Getters run before the size check, which also shows that reading a default neither marks the
// field as set nor adds bytes.
TEST(SchemaDefaults, SecondShareRecordsSerialiseToNothing) {
  grix::ReplicationPolicy replication;
  EXPECT_EQ(replication.value1(), 3u);
  EXPECT_EQ(replication.value2(), 2u);
  EXPECT_TRUE(replication.flag3());
  EXPECT_EQ(replication.repltype(), fs::CASCADE);
  EXPECT_EQ(replication.ByteSizeLong(), 0u);

  grix::OchCopierConf copier;
  // The u suffix follows the field's type: value18 and value19 are unsigned, value20 is signed.
  // Mixing the two in EXPECT_EQ brings sign-comparison warnings.
  EXPECT_EQ(copier.value18(), 524288000u);
  EXPECT_EQ(copier.value19(), 104857600u);
  EXPECT_EQ(copier.value20(), 10);
  EXPECT_EQ(copier.placementpolicy(), grix::OchCopierConf::OCH_PLACEMENT_FLOATING);
  EXPECT_EQ(copier.ByteSizeLong(), 0u);
  EXPECT_TRUE(grix::RegisterOchServerResponse().flag3());
  EXPECT_TRUE(grix::OchHeartbeatResponse().flag8());
  EXPECT_TRUE(grix::SnapshotInfo().flag12());
  EXPECT_TRUE(grix::TierCompactionStartCommand().flag5());
  // This is a second temporary, separate from the one whose flag5 was read above.
  EXPECT_EQ(grix::TierCompactionStartCommand().ByteSizeLong(), 0u);
  EXPECT_EQ(grix::TierRelationships().backendvolumetype(), grix::TierRelationships::CACHE);

  grix::VolumeLookupRequest lookup;
  EXPECT_TRUE(lookup.flag5());
  EXPECT_EQ(lookup.iptype(), fs::INTERNAL_ONLY);
  EXPECT_EQ(lookup.ByteSizeLong(), 0u);
  grix::VolumeContainersMapRequest map;
  EXPECT_EQ(map.maxcontainers(), 100);
  EXPECT_EQ(map.iptype(), fs::INTERNAL_ONLY);
  EXPECT_EQ(map.ByteSizeLong(), 0u);

  grix::VolumeProperties props;
  EXPECT_EQ(props.value28(), 493);
  // As with value18 above, the suffix marks value49 as unsigned, while value28 is signed.
  EXPECT_EQ(props.value49(), 60u);
  EXPECT_TRUE(props.flag43());
  EXPECT_TRUE(props.flag46());
  EXPECT_EQ(props.volumetype(), fs::VTRW);
  EXPECT_EQ(props.ByteSizeLong(), 0u);
}

TEST(SchemaDefaults, ServicesOutsideTheLocationServer) {
  fs::LookupSecurityPolicyRequest lookup;
  EXPECT_TRUE(lookup.flag4());
  EXPECT_EQ(lookup.ByteSizeLong(), 0u);
  fs::clustermetrics::ExecuteCommandRequest command;
  EXPECT_EQ(command.commandid(), fs::clustermetrics::DISK_ADD);
  EXPECT_EQ(command.ByteSizeLong(), 0u);
  // Only the empty encoding is checked for this record, as no getter is read here.
  EXPECT_EQ(fs::IAMAccountStatsRecord().ByteSizeLong(), 0u);

  fs::S3ServerDefaults defaults;
  EXPECT_EQ(defaults.ByteSizeLong(), 0u);
  // Both strings get values that differ from their defaults, so that the checks after Clear()
  // cannot pass by accident. Clear() must bring back "DefaultCf" and "C", not empty strings, which
  // matters to code that reuses a message object.
  defaults.set_defaultcfname("Other");
  defaults.set_text2("D");
  defaults.Clear();
  EXPECT_EQ(defaults.defaultcfname(), "DefaultCf");
  EXPECT_EQ(defaults.text2(), "C");
  // A status-only reply of zero bytes is a success.
  fs::S3RemoveBucketResponse removal;
  // Parsing no bytes succeeds because the message has no required field. The status then reads 0
  // without being present, unlike an explicit status 0, which is written as 08 00.
  ASSERT_TRUE(removal.ParseFromString(""));
  EXPECT_EQ(removal.status(), 0);
  grix::StopOchCopierResponse stop;
  ASSERT_TRUE(stop.ParseFromString(""));
  EXPECT_EQ(stop.status(), 0);
}

}  // namespace
}  // namespace tesk
