// A simulated cluster whose nodes serve the table programs, a direct
// client on it whose location seam sends each container to the node the
// test chose, and one table made in the table model.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fs/client/client_locations.h"
#include "fs/client/fenn_client.h"
#include "table/table_handle.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace testing_table {

constexpr uint32_t kTableCid = 2049;   // the first node
constexpr uint32_t kOtherCid = 2050;   // the second node
constexpr uint32_t kMirrorCid = 3001;  // a mirror container without a server
constexpr int kTableProgram = 35;      // the table server's RPC program

// Containers by node; mirror containers; the repairs the client asked for.
class TableLocations : public ClientLocations {
 public:
  TableLocations(testcluster::Cluster *cluster, bool secure);
  RpcBinding *GetBinding(uint32_t cid, bool isUpdate, int *serverIndex, int *error,
                         bool failFast) override;
  // The next `unusableTries` asks find the server's slot unusable.
  bool IsServerUsable(uint32_t, RpcBinding *, int) override {
    for (int left = unusableTries.load(); left > 0; left = unusableTries.load()) {
      if (unusableTries.compare_exchange_weak(left, left - 1)) return false;
    }
    return true;
  }
  int RemoveServer(uint32_t, RpcBinding *, bool, int) override { return 1; }
  // A container in `mirrorOnInvalidate` is found to be a mirror when the
  // client drops what it knew of it.
  void InvalidateCid(uint32_t cid) override {
    ++invalidated;
    if (mirrorOnInvalidate.count(cid) != 0) mirrors[cid] = true;
  }
  void HandleEnodevForCid(uint32_t, RpcBinding *, bool, int) override { ++moved; }
  int ReportNodeFailure(uint32_t, RpcBinding *, int) override { return 0; }
  bool HardMount() const override { return hard; }
  bool IsMirrorOrSnapshotCid(uint32_t cid) override { return mirrors.count(cid) != 0; }
  void AddSnapMapEntry(uint32_t snapCid, uint32_t rwCid) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snapMap[snapCid] = rwCid;
  }
  RpcBinding *const *GetAllBindings(uint32_t cid, bool isUpdate, int *count) override;
  uint32_t BindingSpreadOffset() override { return spreadOffset.load(); }

  std::map<uint32_t, size_t> nodeOf;  // container -> node index
  std::map<uint32_t, bool> mirrors;   // mirror containers (no master)
  // Mirror containers that have a replica to read from.
  std::map<uint32_t, size_t> replicaOf;
  std::map<uint32_t, uint32_t> snapMap;
  std::set<uint32_t> mirrorOnInvalidate;
  std::atomic<int> moved{0};
  std::atomic<int> invalidated{0};
  std::atomic<int> unusableTries{0};
  bool hard = false;
  // Every container's server answers at both nodes' addresses (node 0's
  // first) when set; the offset GetAllBindings' callers add.
  std::atomic<bool> serversAtBothNodes{false};
  std::atomic<uint32_t> spreadOffset{0};

 private:
  testcluster::Cluster *cluster_;
  bool secure_;
  std::mutex mutex_;
  std::map<uint32_t, std::unique_ptr<ClientLocations>> byCid_;
  std::map<uint32_t, RpcBinding *> bindings_;
  std::map<size_t, std::unique_ptr<ClientLocations>> byNode_;
  RpcBinding *bothNodes_[2] = {nullptr, nullptr};
};

class TableTest : public ::testing::Test {
 protected:
  void SetUpCluster(bool secure);
  void SetUp() override { SetUpCluster(false); }
  void TearDown() override;

  // Rows of `count` keys "row<i>" (zero-padded) with one 100-byte family
  // value each, put through the tablet cache.
  int PutRows(int first, int count, size_t valueSize = 100);

  // The last request of table-program `procedure` the cluster received.
  template <typename Message>
  Message LastRequest(uint16_t procedure) {
    Message message;
    auto requests = cluster_->switchboard().Requests(kTableProgram, procedure);
    EXPECT_FALSE(requests.empty());
    if (!requests.empty()) {
      EXPECT_TRUE(message.ParseFromString(requests.back().message));
    }
    return message;
  }

  std::unique_ptr<testcluster::Cluster> cluster_;
  FennClient *client_ = nullptr;
  TableLocations *locations_ = nullptr;
  testcluster::SimFid tableFid_;
  std::unique_ptr<TableHandle> table_;
};

std::string RowKey(int i);
std::string RowValue(int i, size_t size);
PlainFid Plain(const testcluster::SimFid &fid);

}  // namespace testing_table
}  // namespace tesk
