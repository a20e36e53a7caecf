// Cluster mode: the client finds the root volume's container through the
// simulated location server and sends its requests to the file server that
// holds it.
#include <gtest/gtest.h>

#include "client_fixture.h"
#include "security/cluster_conf_parser.h"
#include "security/security.h"
#include "testcluster/root_volume.h"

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

// The key of the cluster's server ticket becomes the file-server utility
// key when a client of a secure cluster starts its location cache, and a
// key already installed stays. Run in a process of its own: the key store
// is the process's.
TEST(ClusterModeDeathTest, ASecureClustersStartInstallsTheUtilityKey) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartLibrary();
        testcluster::ClusterOptions options;
        options.name = "secure.mode";
        options.secure = true;
        options.grix_count = 1;
        testcluster::Cluster cluster(options);
        if (cluster.Start() != 0) exit(2);
        testcluster::ServeRootVolume(&cluster, 3001, testcluster::ProcessUser());
        fs::Security *security = fs::Security::GetSecurityInstance();
        const std::string ticket =
            cluster.folder().TicketFilePath(testcluster::ProcessUser().name);
        if (security->SetTicketAndKeyFile(ticket.c_str()) != 0) exit(3);
        fs::Key before;
        if (security->GetKey(fs::KrellUtilKey, &before) == 0) exit(4);
        fs::ClusterConfParser parser(cluster.folder().ClustersFilePath().c_str());
        int error = -1;
        FennClient *client = NewFennClient("secure.mode", parser.FindEntry("secure.mode"), 0,
                                           nullptr, false, nullptr, &error, 1, false);
        if (client == nullptr) exit(5);
        fs::Key installed;
        fs::TicketAndKey server;
        if (security->GetKey(fs::KrellUtilKey, &installed) != 0) exit(6);
        if (security->GetTicketAndKeyForCluster(fs::ServerKey, "secure.mode", &server) != 0) {
          exit(7);
        }
        if (installed.SerializeAsString() != server.userkey().SerializeAsString() ||
            installed.SerializeAsString().empty()) {
          exit(8);
        }
        // A key installed before is kept by the next client's start.
        fs::Key other;
        security->GenerateRandomKey(&other);
        if (security->SetKey(fs::KrellUtilKey, &other) != 0) exit(9);
        FennClient *second = NewFennClient("secure.mode", parser.FindEntry("secure.mode"), 0,
                                           nullptr, false, nullptr, &error, 1, false);
        if (second == nullptr) exit(10);
        fs::Key kept;
        if (security->GetKey(fs::KrellUtilKey, &kept) != 0) exit(11);
        exit(kept.SerializeAsString() == other.SerializeAsString() ? 0 : 12);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace testing_fs
}  // namespace tesk
