/*
 * Builds one simulated two-node cluster with one registered client for the whole suite, and gives
 * the tests their recorded sleeps, hard-mount scopes, ready connections and fresh files. Suite
 * set-up runs in dependent steps: the started cluster supplies addresses for the location model,
 * its configuration file supplies the entry for the client, and the client is then registered. The
 * cluster and client are static, so what one test changes in them is seen by the next. Teardown
 * goes the other way, removing the client while the cluster still exists.
 */
#include "admin_fixture.h"

#include "admin/admin_support.h"
#include "admin/container_admin.h"
#include "cidcache/cid_cache.h"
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
    // Gives ids 2001 and 2002, the same ids the container records below list as master and
    // replicas.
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
  // Only containers 3001 and 3101 get a namespace. 3102 to 3105 exist in the location model alone,
  // so a file server asked about 3104 answers with error 2, which the tests use.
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

SleepRecorder::SleepRecorder()
    : thread_(std::this_thread::get_id()), clock_(this), installed_(clock_) {}

void SleepRecorder::Recording::SleepNanos(int64_t nanos) {
  if (std::this_thread::get_id() != owner_->thread_) {
    ManualClock::SleepNanos(nanos);
    return;
  }
  {
    // The lock covers only the list and is released before Advance moves the clock on.
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    // Integer division drops part milliseconds: 1,500,000 ns is kept as 1.
    owner_->sleepsMs_.push_back(nanos / 1'000'000);
  }
  Advance(nanos);
}

std::vector<int64_t> SleepRecorder::SleepsMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleepsMs_;
}

ScopedHardMount::ScopedHardMount(FennClient *client, bool hard)
    : client_(client), previous_(AdminCidCacheOf(client)->hardMount()) {
  AdminCidCacheOf(client_)->SetHardMount(hard);
}

// Puts back the flag read before the constructor changed it, so nested scopes unwind correctly.
ScopedHardMount::~ScopedHardMount() { AdminCidCacheOf(client_)->SetHardMount(previous_); }

void AdminTest::ConnectToServers() {
  uint64_t size = 0;
  fs::FidMsg fid;
  fid.set_cinum(16);
  fid.set_uniq(2);
  for (uint32_t cid : {kRootCid, kFirstVolumeCid}) {
    fid.set_cid(cid);
    ASSERT_EQ(GetNameContainerSize(client_, fid, &size), 0) << cid;
  }
}

fs::FidMsg AdminTest::NewFile(const std::string &name) {
  const testcluster::User user = testcluster::ProcessUser();
  const testcluster::SimCaller caller{user.uid, user.gids};
  const testcluster::SimFid root{kFirstVolumeCid, 16, 2};
  // The result is ignored because the name usually does not exist yet; a leftover from an earlier
  // call would otherwise make the creation below fail.
  names().Unlink(caller, root, name);
  testcluster::SimFid made;
  // An EXPECT is used since gtest's ASSERT macros return without a value and cannot stand in a
  // function that returns one.
  EXPECT_EQ(names().Make(caller, root, name, 1, 0644, "", 0, &made), 0) << name;
  fs::FidMsg fid;
  fid.set_cid(made.cid);
  fid.set_cinum(made.cinum);
  fid.set_uniq(made.uniq);
  return fid;
}

void AdminTest::TearDownTestSuite() {
  if (HdfsClient *parts = HdfsClientOf(client_)) RemoveClient(parts);
  client_ = nullptr;
  cluster_.reset();
}

}  // namespace testing_admin
}  // namespace tesk
