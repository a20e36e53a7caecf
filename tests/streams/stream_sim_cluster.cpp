#include "streams/stream_sim_cluster.h"

#include <gtest/gtest.h>

#include <memory>

#include "fs/inode/file_attr.h"
#include "hdfs/hdfs_handles.h"
#include "support/client_home_cluster.h"
#include "table/rpc/table_rpc.h"
#include "table/table_open.h"
#include "tesk/hdfs.h"
#include "testcluster/stream_tables.h"

namespace tesk {
namespace testing_streams {
namespace {

testcluster::Cluster *running = nullptr;

const ::testing::Environment *const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ClientHomeCluster(kStreamClusterName, &running, 2));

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
      testcluster::SimFid{fid->cid, fid->cinum, fid->uniq},
      [&](testcluster::SimTable &t) { testcluster::MakeStreamOf(&t, streamAttr); });
}

bool MakePlainTable(const std::string &path, PlainFid *fid) { return MakeTable(path, fid); }

}  // namespace testing_streams
}  // namespace tesk
