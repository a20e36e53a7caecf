#include "assembly_cluster.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "testcluster/programs/host_stats.h"
#include "testcluster/programs/objstore.h"
#include "testcluster/root_volume.h"

namespace tesk {
namespace testing_assembly {
namespace {

constexpr uint16_t kHostStatsPort = 1111;  // the port clients send cluster commands to

testcluster::Cluster *running = nullptr;

// 127.<first>.y.z with y and z from the process id.
std::string OwnAddress(int first) {
  const unsigned pid = static_cast<unsigned>(getpid());
  return "127." + std::to_string(first) + "." + std::to_string((pid / 250) % 256) + "." +
         std::to_string(pid % 250 + 1);
}

bool WriteText(const std::string &path, const std::string &text) {
  FILE *file = fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  fputs(text.c_str(), file);
  return fclose(file) == 0;
}

class AssemblyCluster : public ::testing::Environment {
 public:
  void SetUp() override {
    testcluster::ClusterOptions options;
    options.name = kClusterName;
    options.node_count = 1;
    options.grix_count = 1;
    options.files_from_creates = true;
    options.addresses = {OwnAddress(43)};
    cluster_ = std::make_unique<testcluster::Cluster>(options);
    ASSERT_EQ(cluster_->Start(), 0);
    testcluster::ServeRootVolume(cluster_.get(), kRootCid, testcluster::ProcessUser());
    fs::grix::AeObjectStoreProperties properties;
    properties.set_replication(3);
    testcluster::ObjectStoreOf(*cluster_).SetVolumeProperties(properties);
    StartHostStats();
    ASSERT_TRUE(testcluster::UseClusterFolderAsClientHome(cluster_.get()));
    WriteProperties();
    setenv("TESK_CLIENT_ADDITIONAL_SHMEM", "16777216", 1);
    running = cluster_.get();
  }
  // Everything goes here, not at exit: the cluster's models live in maps
  // of the process that may already be gone by the time the environment
  // itself is destroyed.
  void TearDown() override {
    running = nullptr;
    if (host_stats_) host_stats_->Stop();
    cluster_->Stop();
    host_stats_.reset();
    cluster_.reset();
  }

 private:
  // The cluster-command service of the location server's node, on the port
  // clients send commands to.
  void StartHostStats() {
    testcluster::NodeConfig config;
    config.name = "hoststats";
    config.address = cluster_->node(0).config().address;
    config.cluster_name = kClusterName;
    host_stats_ = std::make_unique<testcluster::Node>(config, &cluster_->switchboard(),
                                                      &cluster_->model());
    testcluster::ObjectStoreModel *store = &testcluster::ObjectStoreOf(*cluster_);
    testcluster::FsNamespace *names = &cluster_->fs_namespace();
    const testcluster::GrixModel *grix = &cluster_->grix();
    host_stats_->AddProgram(std::make_unique<testcluster::ExtendedProgram>(
        std::make_unique<testcluster::HostStatsProgram>(),
        [store, names, grix](uint16_t procedure, const std::string &request,
                             testcluster::Answer *answer) {
          return testcluster::ServeVolumeCommand(store, names, grix, procedure, request, answer);
        }));
    ASSERT_EQ(host_stats_->Start(kHostStatsPort), 0);
  }

  // The client's properties, in the file the library reads by default and
  // in the one of the object-store client (whichever starts the library).
  void WriteProperties() {
    const std::string text =
        "<configuration>\n"
        "  <property><name>fs.tesk.slowops.threshold</name><value>" +
        std::to_string(kSlowOpsThresholdMs) +
        "</value></property>\n"
        "  <property><name>fs.tesk.trace</name><value>DEFAULT</value></property>\n"
        "</configuration>\n";
    const std::string home = cluster_->folder().home();
    ASSERT_TRUE(WriteText(home + "/hadoop/hadoop-3.3.4/etc/hadoop/core-site.xml", text));
    ASSERT_TRUE(WriteText(home + "/conf/zarn-core-site.xml", text));
  }

  std::unique_ptr<testcluster::Cluster> cluster_;
  std::unique_ptr<testcluster::Node> host_stats_;
};

const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new AssemblyCluster);

}  // namespace

testcluster::Cluster &SimCluster() { return *running; }

testcluster::SimFid RootDir() { return {kRootCid, 16, 2}; }

testcluster::SimFid MakeEntry(const testcluster::SimFid &parent, const std::string &name,
                              uint32_t type) {
  const testcluster::User user = testcluster::ProcessUser();
  return SimCluster().fs_namespace().Add(parent, name, type, user.uid, user.gids.front(),
                                         type == 2 ? 0755 : 0644);
}

}  // namespace testing_assembly
}  // namespace tesk
