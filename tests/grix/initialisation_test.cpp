// A message is initialised only when every present nested message with
// required fields is complete; a reply that is not initialised does not
// parse, while its bytes still parse partially.
#include <gtest/gtest.h>

#include "grix.pb.h"
#include "policyserver.pb.h"

namespace tesk {
namespace {

namespace grix = fs::grix;

// A server record whose storage pool carries a cluster id without its
// second required half.
void MakeIncompleteServer(fs::Server *server) {
  // The server id is set so that the record looks filled; what keeps it from being initialised is
  // the identifier two levels down, where num1 is present and num2 is not.
  server->set_serverid(9);
  server->mutable_spinfo()->mutable_clusteruuid()->set_num1(1);
}

// Works for any message type T because the check runs on bytes: the message is written once and
// then read back by a strict and by a partial parse. Callers must pass a message that lacks a
// required field, or the first expectation already fails.
template <typename T>
void ExpectRejectedWhole(const T &message) {
  EXPECT_FALSE(message.IsInitialized());
  // The partial form is needed because SerializeAsString expects an initialised message, and
  // protobuf treats a missing required field there as an error.
  const std::string bytes = message.SerializePartialAsString();
  T parsed;
  // ParseFromString reads the bytes and then checks the required fields, so it returns false
  // although the bytes are well formed. ParsePartialFromString leaves out that last check.
  EXPECT_FALSE(parsed.ParseFromString(bytes));
  EXPECT_TRUE(parsed.ParsePartialFromString(bytes));
}

TEST(Initialisation, CommandsNeedTheirWork) {
  grix::FileServerCommand command;
  EXPECT_FALSE(command.IsInitialized());
  command.set_work(grix::FileServerCommand::TAKEOVER_VIRTUAL_IP);
  EXPECT_TRUE(command.IsInitialized());

  grix::FileServerHeartbeatResponse reply;
  reply.set_status(0);
  reply.add_instances()->add_commands();  // no work
  // The missing work is seen from the instance that holds the command, and the next line shows it
  // also fails the whole reply two levels up.
  EXPECT_FALSE(reply.instances(0).IsInitialized());
  ExpectRejectedWhole(reply);
  reply.mutable_instances(0)->mutable_commands(0)->set_work(
      grix::FileServerCommand::NO_WORK);
  EXPECT_TRUE(reply.IsInitialized());

  grix::FileServerRegisterResponse registration;
  // Calling the mutable accessor is enough to make the gateway command present. The outer command
  // gets its own work on the next line, so only the inner one is left incomplete.
  registration.add_commands()->mutable_gwcmd();  // the gateway command lacks work
  registration.mutable_commands(0)->set_work(grix::FileServerCommand::GATEWAY_COMMAND);
  ExpectRejectedWhole(registration);
}

TEST(Initialisation, LimiterOfAListRequest) {
  grix::ClusterGroupListRequest request;
  request.mutable_creds()->set_uid(5);
  EXPECT_TRUE(request.IsInitialized());
  // An absent limiter asks for nothing, but once word1 makes it present, word2 is required as
  // well.
  request.mutable_limiter()->set_word1(10);
  EXPECT_FALSE(request.IsInitialized());
  request.mutable_limiter()->set_word2(20);
  EXPECT_TRUE(request.IsInitialized());
}

TEST(Initialisation, ServerRecordsInsideGroupsAndMirrors) {
  grix::ContainerGroup group;
  MakeIncompleteServer(group.mutable_manager());
  EXPECT_FALSE(group.IsInitialized());
  grix::CGManageInfo manage;
  *manage.add_containergroups() = group;
  // The copy takes the half-filled server along, so the list is as incomplete as the group it was
  // copied from.
  EXPECT_FALSE(manage.IsInitialized());

  grix::ContainerGroup withContainer;
  MakeIncompleteServer(withContainer.add_containers()->add_aservers());
  EXPECT_FALSE(withContainer.IsInitialized());

  grix::MirrorInfo mirror;
  MakeIncompleteServer(mirror.mutable_dumpfileserver());
  EXPECT_FALSE(mirror.IsInitialized());
  // Adding the second half to the same identifier completes the mirror without touching anything
  // else.
  mirror.mutable_dumpfileserver()->mutable_spinfo()->mutable_clusteruuid()->set_num2(2);
  EXPECT_TRUE(mirror.IsInitialized());
}

TEST(Initialisation, RepliesWithIncompleteRecordsDoNotParse) {
  grix::TierLookupResponse tier;
  tier.set_status(0);
  tier.mutable_tierproperties()->mutable_uuid()->set_num1(1);
  ExpectRejectedWhole(tier);
  tier.mutable_tierproperties()->mutable_uuid()->set_num2(2);
  grix::TierLookupResponse parsed;
  EXPECT_TRUE(parsed.ParseFromString(tier.SerializeAsString()));
  // With the identifier removed, the tier properties are still present but hold no half-filled
  // part, so the reply parses again.
  tier.mutable_tierproperties()->clear_uuid();
  EXPECT_TRUE(parsed.ParseFromString(tier.SerializeAsString()));

  grix::VolumeContainersMapResponse containers;
  MakeIncompleteServer(containers.add_containers()->mutable_mserver());
  ExpectRejectedWhole(containers);

  grix::AeLookupVolumeListResponse volumes;
  volumes.add_volumes()->mutable_acl()->add_entries();  // entry without principal
  ExpectRejectedWhole(volumes);

  fs::LookupSecurityPolicyResponse policies;
  policies.add_policyprops()->mutable_acl()->add_entries();
  ExpectRejectedWhole(policies);

  grix::ContainerRootLookupResponse root;
  // Here the second half is given and the first is missing, the reverse of the server records.
  root.add_volprops()->mutable_creatorvolumeuuid()->set_num2(3);
  ExpectRejectedWhole(root);
}

}  // namespace
}  // namespace tesk
