// Round trips of the library's transport against the simulated cluster:
// small and bulk payloads, many calls at once, every node of a cluster, and
// what the nodes logged of it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rpc/peer_test_support.h"
#include "support/protoc_tool.h"
#include "support/reserved_port.h"
#include "testcluster/programs/bulk_data.h"
#include "testcluster/programs/echo.h"

namespace tesk {
namespace testing_rpc {
namespace {

using testcluster::BulkPatternByte;
using testcluster::kBulkDataProgramId;
using testcluster::kBulkReceiveProc;
using testcluster::kBulkSendProc;
using testcluster::kEchoProc;
using testcluster::kEchoProgramId;

testcluster::ClusterOptions Nodes(int count) {
  testcluster::ClusterOptions options;
  options.name = "peer.trip";
  options.node_count = count;
  return options;
}

TEST(PeerRoundTripTest, EveryNodeEchoesAndLogsWhatItReceived) {
  PeerFixture peer(Nodes(3));
  for (size_t node = 0; node < 3; ++node) {
    std::string answer;
    const std::string text = "to node " + std::to_string(node + 1);
    ASSERT_EQ(peer.Echo(node, text, &answer), 0) << node;
    EXPECT_EQ(answer, text);
  }
  const auto log = peer.cluster.switchboard().Requests(kEchoProgramId, kEchoProc);
  ASSERT_EQ(log.size(), 3u);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].node, "node" + std::to_string(i + 1));
    EXPECT_EQ(testing::ProtocDecode("tesk.fs.RpcBindingRequest", log[i].message),
              "text13: \"to node " + std::to_string(i + 1) + "\"\n");
    EXPECT_EQ(log[i].bulk_bytes, 0u);
    EXPECT_FALSE(log[i].secure);
  }
}

TEST(PeerRoundTripTest, SmallAndBulkPayloadsBothWays) {
  PeerFixture peer(Nodes(1));
  for (uint64_t size : {uint64_t{0}, uint64_t{64}, uint64_t{1500}, uint64_t{1} << 20}) {
    SCOPED_TRACE(size);
    // The node sends `size` bytes of its pattern.
    fs::RpcBindingRequest ask, told;
    ask.set_peerid(size);
    std::string in(size, '\0');
    std::vector<iovec> into;
    if (size) into.push_back({&in[0], in.size()});
    ASSERT_EQ(peer.BindingTo(0)->SendRequest(kBulkDataProgramId, kBulkSendProc, &ask, &told, {},
                                             into),
              0);
    EXPECT_EQ(told.peerid(), size);
    size_t wrong = 0;
    for (size_t i = 0; i < in.size(); ++i)
      wrong += static_cast<uint8_t>(in[i]) != BulkPatternByte(i);
    EXPECT_EQ(wrong, 0u);

    // The node counts and sums what it got.
    std::string out(size, '\0');
    uint64_t sum = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<char>(i * 7 + 3);
      sum += static_cast<uint8_t>(out[i]);
    }
    std::vector<iovec> from;
    if (size) from.push_back({&out[0], out.size()});
    fs::RpcBindingRequest empty, counted;
    ASSERT_EQ(peer.BindingTo(0)->SendRequest(kBulkDataProgramId, kBulkReceiveProc, &empty, &counted,
                                             from),
              0);
    EXPECT_EQ(testing::ProtocDecodeRaw(counted.SerializeAsString()),
              "1: " + std::to_string(size) + "\n2: " + std::to_string(sum) + "\n");
  }
}

TEST(PeerRoundTripTest, ManyCallsAtOnceAllCompleteWithTheirOwnAnswers) {
  PeerFixture peer(Nodes(1));
  constexpr int kCalls = 64;
  std::vector<fs::RpcBindingRequest> requests(kCalls), replies(kCalls);
  std::vector<Completion> done(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    requests[i].set_text13("call " + std::to_string(i));
    ASSERT_EQ(peer.BindingTo(0)->SendRequest(kEchoProgramId, kEchoProc, &requests[i], &replies[i],
                                             {}, {}, Completion::Done, &done[i]),
              0);
  }
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(done[i].Wait(), 0) << i;
    EXPECT_EQ(replies[i].text13(), requests[i].text13());
  }
  const auto log = peer.cluster.switchboard().Requests(kEchoProgramId, kEchoProc);
  ASSERT_EQ(log.size(), static_cast<size_t>(kCalls));
  std::set<uint32_t> call_ids;
  std::set<uint64_t> seq_nos;
  for (const auto &record : log) {
    call_ids.insert(record.call_id);
    seq_nos.insert(record.seq_no);
  }
  EXPECT_EQ(call_ids.size(), log.size());
  EXPECT_EQ(seq_nos.size(), log.size());
}

TEST(PeerRoundTripTest, ABindingOfTwoNodesGoesOnWithTheNodeThatIsLeft) {
  // Both nodes on one port, each at its own address: one endpoint, two
  // replicas, both connected by the binding's first call. The port is held
  // on every address, so that no other socket takes it at the second one.
  testing::ReservedPort reserved;
  const uint16_t port = reserved.port();
  testcluster::ClusterOptions options = Nodes(2);
  options.ports = {port, port};
  PeerFixture peer(options);
  fs::RpcBindingRequest request = PeerRequest("127.0.0.1", port);
  IpAddr(0x7f000002).ToIPAddress(request.add_ips());
  RpcBinding *binding = GetBindingToOn(peer.instance, request);
  fs::RpcBindingRequest echo, reply;
  echo.set_text13("replica");
  ASSERT_EQ(binding->SendRequest(kEchoProgramId, kEchoProc, &echo, &reply), 0);

  peer.cluster.node(0).Stop();
  // A call may still meet the closing connection; the next ones go to the
  // second node.
  int result = binding->SendRequest(kEchoProgramId, kEchoProc, &echo, &reply);
  if (result == kRpcConnectionClosed) {
    result = binding->SendRequest(kEchoProgramId, kEchoProc, &echo, &reply);
  }
  EXPECT_EQ(result, 0);
  const auto log = peer.cluster.switchboard().Requests(kEchoProgramId, kEchoProc);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back().node, "node2");
}

TEST(PeerRoundTripTest, AProcedureTheProgramLacksGetsTheErrorReplyAProgramTheNodeLacksNoAnswer) {
  PeerFixture peer(Nodes(1));
  fs::RpcBindingRequest request, reply;
  EXPECT_EQ(peer.BindingTo(0)->SendRequest(kEchoProgramId, 77, &request, &reply), kRpcErrorReply);
  EXPECT_EQ(peer.Echo(0, "still fine"), 0);
  // The node closes a connection that asks for a program it does not serve.
  EXPECT_EQ(peer.BindingTo(0)->SendRequest(9999, 1, &request, &reply), kRpcConnectionClosed);
  EXPECT_EQ(peer.Echo(0, "fine again"), 0);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
