// Cluster mode: the client finds the root volume's container through the
// simulated location server and sends its requests to the file server that
// holds it.
#include <gtest/gtest.h>

#include "client_fixture.h"
#include "security/cluster_conf_parser.h"

namespace tesk {
namespace testing_fs {
namespace {

TEST(ClusterModeTest, TheRootContainerComesFromTheLocationServer) {
  StartLibrary();
  testcluster::ClusterOptions options;
  options.name = "cluster.mode";
  options.node_count = 2;
  options.grix_count = 1;
  testcluster::Cluster cluster(options);
  ASSERT_EQ(cluster.Start(), 0);
  // The second node's file server alone holds the root volume's container.
  testcluster::SimFileServer server;
  server.id = 2002;
  server.address = "127.0.0.2";
  server.port = cluster.node(1).port();
  server.hostname = "fs2.sim";
  server.topology = "/rack1/node2";
  cluster.grix().AddFileServer(server);
  cluster.grix().AddContainer({3001, 1, 2002, {2002}, false, 0, 0});
  cluster.grix().AddVolume({"tesk.cluster.root", 1, 3001, false, true});
  cluster.grix().SetMasterGrix(0);
  const testcluster::User user = testcluster::ProcessUser();
  cluster.fs_namespace().AddContainer(3001, user.uid, user.gids.front());

  fs::ClusterConfParser parser(cluster.folder().ClustersFilePath().c_str());
  const fs::ClusterConfEntry *entry = parser.FindEntry("cluster.mode");
  ASSERT_NE(entry, nullptr);
  int error = -1;
  FennClient *client =
      NewFennClient("cluster.mode", entry, 0, nullptr, false, nullptr, &error, 1, false);
  ASSERT_NE(client, nullptr) << error;
  EXPECT_EQ(client->rootCid(), 3001u);
  ASSERT_NE(client->rootVolumeName(), nullptr);
  EXPECT_STREQ(client->rootVolumeName(), "tesk.cluster.root");
  fs::GetattrResponse reply;
  ASSERT_EQ(Getattr(client, RootFid(3001), &reply), 0);
  EXPECT_EQ(reply.attr().type(), fs::FTDirectory);
  const auto sent = cluster.switchboard().Requests(28, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].node, "node2");
  // A container nobody holds is the location server's answer, not a hang.
  EXPECT_NE(Getattr(client, RootFid(4004), &reply, true), 0);
  DeleteFennClient(client);
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
