// A simulated cluster with a file system in this process, reached through
// hdfsConnect: one file server ("fs1.sim") holding the root volume's
// container, files created through the C API kept in chunks of 1 MiB, and
// two more nodes that tests may register as file servers of their own
// containers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tesk/hdfs.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace testing_hdfs {

constexpr uint32_t kRootCid = 2049;
constexpr uint64_t kChunkSize = 1 << 20;

testcluster::Cluster &SimCluster();

// `length` pseudo-random bytes, the same for the same `seed`.
std::string RandomBytes(size_t length, uint32_t seed);

class HdfsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  testcluster::FsNamespace &names() { return SimCluster().fs_namespace(); }
  testcluster::Switchboard &board() { return SimCluster().switchboard(); }
  size_t Calls(uint16_t procedure) { return board().Count(28, procedure); }
  // The inode of an absolute path in the model (false when missing).
  bool Model(const std::string &path, testcluster::SimInode *inode,
             testcluster::SimFid *fid = nullptr);
  // A file of `size` bytes written through the C API.
  void WriteFile(const std::string &path, size_t size);
  // A fresh directory for the test: /t<n>.
  std::string dir_;
  hdfsFS fs_ = nullptr;
};

}  // namespace testing_hdfs
}  // namespace tesk
