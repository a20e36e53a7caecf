/*
 * Starts one simulated three-node cluster for the suite and builds a real client on it, then
 * layers the namespace client, the chunk-id map, the asynchronous adapter and the host over that
 * client. All of them live in static members, so files, request logs and cached locations carry
 * over from one test to the next, and tests compare counts before and after instead of absolute
 * numbers. The helpers put files straight into the simulated stores, open them through the host
 * and count what each node received.
 */
#include "fenn_async_fixture.h"

#include <unistd.h>

#include "async/host/async_ops_table.h"
#include "fs/client/library_startup.h"
#include "security/cluster_conf_parser.h"
#include "testcluster/programs/objstore.h"

namespace tesk {
namespace testing_asyncfenn {

namespace {

// The tests cross no volume: every file lies in the cluster's root volume.
class NoVolumes : public VolumeLocator {
 public:
  int GetCidForVolume(const std::string &, int, uint32_t *, bool *) override { return 2; }
  // Gives the same answer for whatever container is asked about: the root of kCidA, mounted at
  // "/".
  int GetVolumeMountPoint(uint32_t, PlainFid *mountFid, std::string *mountPath,
                          bool *isClusterRoot) override {
    *mountFid = PlainFid{kCidA, 1, 1};
    *mountPath = "/";
    *isClusterRoot = true;
    return 0;
  }
};

// Static storage keeps this alive past TearDownTestSuite, and names_ holds its address until then.
NoVolumes g_volumes;
fs::ClusterConfParser *g_parser = nullptr;

}  // namespace

testcluster::Cluster *FennAsyncTest::cluster_ = nullptr;
FennClient *FennAsyncTest::client_ = nullptr;
NamespaceClient *FennAsyncTest::names_ = nullptr;
FidMap *FennAsyncTest::fid_map_ = nullptr;
FennAsyncClient *FennAsyncTest::async_ = nullptr;
testcluster::AsyncHost *FennAsyncTest::host_ = nullptr;

void FennAsyncTest::SetUpTestSuite() {
  ASSERT_EQ(JavaInit(nullptr, nullptr, 1), 0);
  testcluster::StartAsyncClientRuntime();
  testcluster::ClusterOptions options;
  options.name = "async.fenn";
  options.node_count = 3;
  options.grix_count = 1;
  cluster_ = new testcluster::Cluster(options);
  testcluster::ObjectStoreModel *store = &testcluster::ObjectStoreOf(*cluster_);
  const testcluster::FsNamespace *names = &cluster_->fs_namespace();
  for (size_t i = 0; i < cluster_->size(); ++i) {
    // In place of the file server, with its bucket create-finish.
    cluster_->node(i).AddProgram(std::make_unique<testcluster::ExtendedProgram>(
        std::make_unique<testcluster::AsyncDataStandIn>(&cluster_->fs_namespace(),
                                                        &cluster_->file_store()),
        [store, names](uint16_t procedure, const std::string &request,
                       testcluster::Answer *answer) {
          // The lambda captures the two pointers by value, because it is called long after the
          // set-up's locals are gone.
          return testcluster::ServeBucketCreateFinish(store, names, procedure, request, answer);
        }));
  }
  ASSERT_EQ(cluster_->Start(), 0);
  // Index 0 is left out: that node is the master location server, set below. Node names count from
  // one, so node(1), the master of kCidA, is "node2" to Received.
  for (size_t i = 1; i < cluster_->size(); ++i) {
    const testcluster::Node &node = cluster_->node(i);
    testcluster::SimFileServer server;
    server.id = node.server_id();
    server.address = node.config().address;
    server.port = node.port();
    server.hostname = "fs" + std::to_string(i) + ".sim";
    server.topology = "/rack1/node" + std::to_string(i);
    cluster_->grix().AddFileServer(server);
  }
  const uint64_t first = cluster_->node(1).server_id();
  const uint64_t second = cluster_->node(2).server_id();
  cluster_->grix().AddContainer({kCidA, 1, first, {first}, false, 0, 0});
  cluster_->grix().AddContainer({kCidB, 2, second, {second}, false, 0, 0});
  cluster_->grix().AddVolume({"tesk.cluster.root", 1, kCidA, false, true});
  cluster_->grix().SetMasterGrix(0);
  const testcluster::User user = testcluster::ProcessUser();
  // The location server only knows where a container lives; its inodes need a container in the
  // simulated namespace too.
  cluster_->fs_namespace().AddContainer(kCidA, user.uid, user.gids.front());
  cluster_->fs_namespace().AddContainer(kCidB, user.uid, user.gids.front());

  g_parser = new fs::ClusterConfParser(cluster_->folder().ClustersFilePath().c_str());
  const fs::ClusterConfEntry *entry = g_parser->FindEntry("async.fenn");
  ASSERT_NE(entry, nullptr);
  int error = -1;
  // A cluster entry with container 0 and no root server gives a cluster-mode client; the
  // direct-mode test passes the opposite, a null entry with a container and a server.
  client_ = NewFennClient("async.fenn", entry, 0, nullptr, false, nullptr, &error, 1, false);
  ASSERT_NE(client_, nullptr) << error;
  names_ = new NamespaceClient(client_, &g_volumes);
  // Both fetchers fail with 38, so an unexpected blocking fetch shows as an error and not as an
  // invented id.
  fid_map_ = new FidMap(
      [](Inode *, uint64_t, int32_t, fs::FidMsg *, uint64_t *, bool *) { return 38; },
      [](Inode *, uint64_t, fs::FidMsg *) { return 38; });
  async_ = new FennAsyncClient(client_, names_, fid_map_);
  host_ = new testcluster::AsyncHost(AsyncOpsTable);
  ASSERT_EQ(host_->InitWorkerPool(4), 0);
}

void FennAsyncTest::TearDownTestSuite() {
  // The client goes first, so that no call of it outlives the servers.
  delete async_;
  // The map and the namespace client go only after the adapter that was given pointers to them,
  // and the client they were built around goes last.
  delete fid_map_;
  delete names_;
  DeleteFennClient(client_);
  cluster_->Stop();
}

FidRecord FennAsyncTest::NewFile(uint32_t cid, const std::string &name, uint64_t size,
                                 uint64_t chunk) {
  testcluster::FsNamespace &names = cluster_->fs_namespace();
  const testcluster::User user = testcluster::ProcessUser();
  // Set-up has already added kCidA and kCidB, so this relies on a repeated call returning the
  // existing root. A container not seen before, such as 3701, is created here.
  const testcluster::SimFid root = names.AddContainer(cid, user.uid, user.gids.front());
  const testcluster::SimFid fid = names.Add(root, name, 1, user.uid, user.gids.front(), 0644);
  cluster_->file_store().AddFile(fid, chunk, false);
  // The file has every chunk its size reaches.
  for (uint64_t index = 0; chunk != 0 && index * chunk < size; ++index) {
    // With 65536-byte chunks a file of 1048576 bytes gets indexes 0 to 15, one of 11 bytes gets
    // index 0 only, and an empty one gets none. The test for chunk 0 in the loop condition is
    // needed, since index * 0 would stay below any nonzero size for ever.
    testcluster::SimFid chunkFid;
    cluster_->file_store().Allocate(fid, index, &chunkFid);
  }
  names.Update(fid, nullptr, nullptr, nullptr, &size);
  return {fid.cid, fid.cinum, fid.uniq};
}

AsyncOpenFile *FennAsyncTest::Open(const FidRecord &fid) {
  AsyncOpenFile *file = nullptr;
  // EXPECT and not ASSERT, which gtest allows only in functions returning void; callers check the
  // result for null themselves.
  EXPECT_EQ(host_->OpenFid(async_, fid, 0, &file), 0);
  return file;
}

size_t FennAsyncTest::Received(const std::string &node, uint16_t procedure) {
  size_t n = 0;
  // Walks the log of the whole suite, so a single result means little: take one before and one
  // after the step under test.
  for (const auto &record : cluster_->switchboard().Requests(28, procedure)) {
    if (record.node == node) ++n;
  }
  return n;
}

}  // namespace testing_asyncfenn
}  // namespace tesk
