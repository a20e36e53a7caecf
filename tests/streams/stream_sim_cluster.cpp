#include "streams/stream_sim_cluster.h"

#include <gtest/gtest.h>

#include <cerrno>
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
  if (fs == nullptr) {
    ADD_FAILURE() << "hdfsConnect: " << errno;
    return false;
  }
  const std::string dir = path.substr(0, path.rfind('/'));
  int err = dir.empty() || hdfsCreateDirectory(fs, dir.c_str()) == 0 ? 0 : errno;
  if (err != 0) ADD_FAILURE() << "hdfsCreateDirectory " << dir << ": " << err;
  PlainFid parent;
  FileAttr attr;
  if (err == 0) {
    err = GetParentFid(&fs->parts->Ops(), path, &parent, &attr);
    if (err != 0) ADD_FAILURE() << "GetParentFid " << path << ": " << err;
  }
  if (err == 0) {
    err = CreateTable(fs->client, path.substr(path.rfind('/') + 1), parent, nullptr, 0755,
                      nullptr, nullptr, fid, -1, nullptr);
    if (err != 0) ADD_FAILURE() << "CreateTable " << path << ": " << err;
  }
  hdfsDisconnect(fs);
  return err == 0;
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
