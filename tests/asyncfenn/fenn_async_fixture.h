// The asynchronous API over a real file-system client: a cluster-mode
// client that finds its containers through the simulated location server,
// its namespace operations, the adapter the API drives, and the host that
// starts operations through the operation table. Two containers, each
// mastered by its own node; the nodes' file servers answer the reads and
// writes of the asynchronous layer as well.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/api/async_api.h"
#include "async/steps/fenn_async_client.h"
#include "fs/client/fenn_client.h"
#include "fs/data/fid_map.h"
#include "fs/ops/namespace_client.h"
#include "support/async_host.h"
#include "testcluster/cluster.h"
#include "testcluster/programs/async_data_stand_in.h"

namespace tesk {
namespace testing_asyncfenn {

constexpr uint32_t kCidA = 3001;  // mastered by node 1
constexpr uint32_t kCidB = 3002;  // mastered by node 2

class FennAsyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // A file of `size` bytes in container `cid`, registered with the file
  // store too (chunks of `chunk` bytes, each of them allocated).
  static FidRecord NewFile(uint32_t cid, const std::string &name, uint64_t size,
                           uint64_t chunk = 65536);
  static AsyncOpenFile *Open(const FidRecord &fid);
  // Requests of (28, procedure) each node received, by node name.
  static size_t Received(const std::string &node, uint16_t procedure);

  static testcluster::Cluster *cluster_;
  static FennClient *client_;
  static NamespaceClient *names_;
  // The client's map of chunk ids, which the asynchronous reads and
  // writes fill (its blocking fetch is never asked here).
  static FidMap *fid_map_;
  static FennAsyncClient *async_;
  static testcluster::AsyncHost *host_;
};

}  // namespace testing_asyncfenn
}  // namespace tesk
