#include "admin_fixture.h"

#include "fs/client/library_startup.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_handles.h"
#include "security/cluster_conf_parser.h"

namespace tesk {
namespace testing_admin {

std::unique_ptr<testcluster::Cluster> AdminTest::cluster_;
FennClient *AdminTest::client_ = nullptr;

void AdminTest::SetUpTestSuite() {
  ASSERT_EQ(JavaInit(nullptr, nullptr, 1), 0);
  testcluster::ClusterOptions options;
  options.name = "admin.sim";
  options.node_count = 2;
  options.grix_count = 1;
  cluster_ = std::make_unique<testcluster::Cluster>(options);
  ASSERT_EQ(cluster_->Start(), 0);
  testcluster::GrixModel &grix = cluster_->grix();
  for (int node = 0; node < 2; ++node) {
    testcluster::SimFileServer server;
    server.id = 2001 + static_cast<uint64_t>(node);
    server.address = cluster_->node(static_cast<size_t>(node)).config().address;
    server.port = cluster_->node(static_cast<size_t>(node)).port();
    grix.AddFileServer(server);
  }
  grix.AddContainer({kRootCid, 1, 2001, {2001, 2002}, false, 0, 0});
  for (uint32_t cid = kFirstVolumeCid; cid <= kLastVolumeCid; ++cid) {
    grix.AddContainer({cid, kVolume, 2001, {2001}, false, 0, 0});
  }
  // A snapshot container names its volume, whose root container it
  // stands for; the second names no volume the location server knows.
  grix.AddContainer({kSnapshotCid, 70, 2001, {2001}, true, kVolume, 0});
  grix.AddContainer({kSnapshotWithoutSource, 70, 2001, {2001}, true, 99, 0});
  grix.AddVolume({"tesk.cluster.root", 1, kRootCid, false, true});
  grix.AddVolume({"vol.seven", kVolume, kFirstVolumeCid, false, true});
  grix.AddVolume({"vol.down", kUnmountedVolume, kLastVolumeCid, false, false});
  grix.SetMasterGrix(0);
  const testcluster::User user = testcluster::ProcessUser();
  names().AddContainer(kRootCid, user.uid, user.gids.front());
  names().AddContainer(kFirstVolumeCid, user.uid, user.gids.front());

  fs::ClusterConfParser parser(cluster_->folder().ClustersFilePath().c_str());
  const fs::ClusterConfEntry *entry = parser.FindEntry("admin.sim");
  ASSERT_NE(entry, nullptr);
  int error = -1;
  client_ = NewFennClient("admin.sim", entry, 0, nullptr, false, nullptr, &error, 1, false);
  ASSERT_NE(client_, nullptr) << error;
  // Registered as the C API and Java opens register their clients, so the
  // client has its volume-name cache.
  ASSERT_EQ(AddClient(client_), 0);
}

void AdminTest::TearDownTestSuite() {
  if (HdfsClient *parts = HdfsClientOf(client_)) RemoveClient(parts);
  client_ = nullptr;
  cluster_.reset();
}

}  // namespace testing_admin
}  // namespace tesk
