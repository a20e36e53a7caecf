#include "streams/stream_sim_cluster.h"

#include <gtest/gtest.h>

#include <memory>

#include "fs/inode/file_attr.h"
#include "hdfs/hdfs_handles.h"
#include "tesk/hdfs.h"
#include "table/rpc/table_rpc.h"
#include "table/table_open.h"
#include "testcluster/root_volume.h"

namespace tesk {
namespace testing_streams {
namespace {

testcluster::Cluster *running = nullptr;

class StreamSimEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    testcluster::ClusterOptions options;
    options.name = kStreamClusterName;
    options.grix_count = 1;
    options.files_from_creates = true;
    cluster_ = std::make_unique<testcluster::Cluster>(options);
    ASSERT_EQ(cluster_->Start(), 0);
    testcluster::ServeRootVolume(cluster_.get(), 2049, testcluster::ProcessUser());
    ASSERT_TRUE(testcluster::UseClusterFolderAsClientHome(cluster_.get()));
    running = cluster_.get();
  }
  void TearDown() override {
    running = nullptr;
    cluster_->Stop();
    cluster_.reset();
  }

 private:
  std::unique_ptr<testcluster::Cluster> cluster_;
};

const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new StreamSimEnvironment);

bool MakeTable(const std::string &path, PlainFid *fid) {
  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == nullptr) return false;
  const std::string dir = path.substr(0, path.rfind('/'));
  bool ok = dir.empty() || hdfsCreateDirectory(fs, dir.c_str()) == 0;
  PlainFid parent;
  FileAttr attr;
  ok = ok && GetParentFid(&fs->parts->Ops(), path, &parent, &attr) == 0;
  ok = ok && CreateTable(fs->client, path.substr(path.rfind('/') + 1), parent, nullptr, 0755,
                         nullptr, nullptr, fid, -1, nullptr) == 0;
  hdfsDisconnect(fs);
  return ok;
}

}  // namespace

testcluster::Cluster &StreamSimCluster() { return *running; }

bool MakeStreamTable(const std::string &path, const fs::TolvanTableAttr &streamAttr,
                     PlainFid *fid) {
  if (!MakeTable(path, fid)) return false;
  return StreamSimCluster().tables().WithTable(
      testcluster::SimFid{fid->cid, fid->cinum, fid->uniq}, [&](testcluster::SimTable &t) {
        t.stream = true;
        t.json = true;  // its rows are documents, read through the JSON layout
        t.streamAttr = streamAttr;
        fs::ColumnFamilyAttr &attr = t.schema.families.emplace_back();
        attr.mutable_schfamily()->set_id(t.schema.nextFamilyId++);
        attr.mutable_schfamily()->set_name("topicMeta");
        attr.set_jpath("topicMeta");
        ++t.schemaVersion;
      });
}

bool MakePlainTable(const std::string &path, PlainFid *fid) { return MakeTable(path, fid); }

}  // namespace testing_streams
}  // namespace tesk
