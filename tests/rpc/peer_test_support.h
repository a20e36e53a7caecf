// A simulated cluster and a client slot of the library's own transport
// talking to it over loopback: the client is an RPC server on slot 1 of an
// RPC instance of its own, and reaches node i at 127.0.0.(i+1).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "call_test_support.h"
#include "common.pb.h"
#include "rpc/binding/rpc_binding.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace testing_rpc {

class PeerFixture {
 public:
  explicit PeerFixture(testcluster::ClusterOptions options = testcluster::ClusterOptions());
  ~PeerFixture();

  RpcBinding *BindingTo(size_t node);
  // A synchronous echo of `text` to `node`: the result, and the text back.
  int Echo(size_t node, const std::string &text, std::string *answer = nullptr);

  FrameLayoutKeeper layout;
  testcluster::Cluster cluster;
  int instance = -1;
  std::unique_ptr<LoopServer> client;
};

// The binding request of address:port on the client's slot 1.
fs::RpcBindingRequest PeerRequest(const std::string &address, uint16_t port);
// The same for a node of `cluster`, secure when the cluster is.
fs::RpcBindingRequest PeerRequest(const testcluster::Cluster &cluster, size_t node);

}  // namespace testing_rpc
}  // namespace tesk
