#include "peer_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "testcluster/programs/echo.h"

namespace tesk {
namespace testing_rpc {

fs::RpcBindingRequest PeerRequest(const std::string &address, uint16_t port) {
  in_addr parsed{};
  inet_pton(AF_INET, address.c_str(), &parsed);
  fs::RpcBindingRequest request;
  IpAddr(ntohl(parsed.s_addr)).ToIPAddress(request.add_ips());
  request.set_port(port);
  request.set_moduleidx(1);
  return request;
}

fs::RpcBindingRequest PeerRequest(const testcluster::Cluster &cluster, size_t node) {
  const testcluster::Node &target = cluster.node(node);
  fs::RpcBindingRequest request = PeerRequest(target.config().address, target.port());
  request.set_peerid(target.server_id());
  if (cluster.options().secure) {
    request.set_secure(true);
    request.set_clustername(cluster.options().name);
    request.set_keytype(fs::ServerKey);
  }
  return request;
}

PeerFixture::PeerFixture(testcluster::ClusterOptions options) : cluster(std::move(options)) {
  InstallBindingLayer();
  EXPECT_EQ(cluster.Start(), 0);
  instance = testcluster::AcquireNodeInstance();
  client.reset(new LoopServer(instance, 1, 0,
                              cluster.options().secure ? cluster.options().name.c_str() : nullptr));
}

PeerFixture::~PeerFixture() {
  client.reset();
  cluster.Stop();
  testcluster::ReleaseNodeInstance(instance);
}

RpcBinding *PeerFixture::BindingTo(size_t node) {
  return GetBindingToOn(instance, PeerRequest(cluster, node));
}

int PeerFixture::Echo(size_t node, const std::string &text, std::string *answer) {
  fs::RpcBindingRequest request, reply;
  request.set_text13(text);
  const int result = BindingTo(node)->SendRequest(testcluster::kEchoProgramId,
                                                  testcluster::kEchoProc, &request, &reply);
  if (answer) *answer = reply.text13();
  return result;
}

}  // namespace testing_rpc
}  // namespace tesk
