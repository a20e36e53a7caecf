// Nodes as a client's socket sees them: listening at their endpoint while
// running, refusing once stopped and keeping their port from other
// sockets, back on the same port when restarted; and the cluster's
// clusters file naming exactly those endpoints.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "rpc/server/rpc_server.h"
#include "security/cluster_conf_parser.h"
#include "support/reserved_port.h"
#include "testcluster/cluster.h"

namespace tesk {
namespace testcluster {
namespace {

// 0 when a TCP connection to address:port is accepted, else the errno.
int ConnectTo(const std::string &address, uint16_t port) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  const int result = connect(sock, reinterpret_cast<sockaddr *>(&target), sizeof target);
  const int error = result == 0 ? 0 : errno;
  close(sock);
  return error;
}

TEST(NodeTest, NodesListenRefuseWhenStoppedAndComeBackOnTheirPort) {
  ClusterOptions options;
  options.name = "nodes.test";
  options.node_count = 2;
  Cluster cluster(options);
  ASSERT_EQ(cluster.Start(), 0);
  ASSERT_EQ(cluster.size(), 2u);
  EXPECT_EQ(cluster.node(0).config().address, "127.0.0.1");
  EXPECT_EQ(cluster.node(1).config().address, "127.0.0.2");
  EXPECT_NE(cluster.node(0).port(), cluster.node(1).port());
  EXPECT_NE(cluster.node(0).instance(), cluster.node(1).instance());
  for (size_t i = 0; i < cluster.size(); ++i) {
    EXPECT_EQ(ConnectTo(cluster.node(i).config().address, cluster.node(i).port()), 0) << i;
  }

  // Each node listens at its own address only.
  EXPECT_EQ(ConnectTo("127.0.0.1", cluster.node(1).port()), ECONNREFUSED);
  EXPECT_EQ(ConnectTo("127.0.0.2", cluster.node(0).port()), ECONNREFUSED);

  const uint16_t port = cluster.node(1).port();
  cluster.node(1).Stop();
  EXPECT_FALSE(cluster.node(1).running());
  EXPECT_EQ(ConnectTo("127.0.0.2", port), ECONNREFUSED);
  EXPECT_EQ(ConnectTo("127.0.0.1", cluster.node(0).port()), 0);

  ASSERT_EQ(cluster.node(1).Start(), 0);
  EXPECT_EQ(cluster.node(1).port(), port);
  EXPECT_EQ(ConnectTo("127.0.0.2", port), 0);
}

// A plain bind (no SO_REUSEADDR) of address:port, as another program's
// socket takes a port: 0 and the socket kept open in `held`, else the errno.
int PlainBind(const std::string &address, uint16_t port, std::vector<int> *held) {
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  if (bind(sock, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
    const int error = errno;
    close(sock);
    return error;
  }
  held->push_back(sock);
  return 0;
}

TEST(NodeTest, AStoppedNodeKeepsItsPortFromOtherSocketsUntilItGoes) {
  struct Case {
    const char *what;
    bool port_given;
  } cases[] = {{"an ephemeral port", false}, {"the port it was given", true}};
  Switchboard board;
  Model model;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t port = 0;
    {
      Node node({"n1", "127.0.0.2", "c", false}, &board, &model);
      if (c.port_given) {
        // A free port, held by the node alone once it has started.
        ReservedPort spare("127.0.0.2");
        ASSERT_EQ(spare.error(), 0);
        ASSERT_EQ(node.Start(spare.port()), 0);
        EXPECT_EQ(node.port(), spare.port());
      } else {
        ASSERT_EQ(node.Start(), 0);
      }
      port = node.port();
      node.Stop();
      // What another socket would take while the node is down stays open
      // over the start.
      std::vector<int> held;
      for (const char *address : {"127.0.0.2", "0.0.0.0"}) {
        EXPECT_EQ(PlainBind(address, port, &held), EADDRINUSE) << address;
      }
      EXPECT_EQ(node.Start(), 0);
      EXPECT_EQ(node.port(), port);
      for (const int sock : held) close(sock);
    }
    // The node gone, so is its hold on the port.
    std::vector<int> held;
    EXPECT_EQ(PlainBind("127.0.0.2", port, &held), 0);
    for (const int sock : held) close(sock);
  }
}

TEST(NodeTest, OpenConnectionsCloseWhenTheNodeStops) {
  Switchboard board;
  Model model;
  Node node({"n1", "127.0.0.1", "c", false}, &board, &model);
  ASSERT_EQ(node.Start(), 0);
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(node.port());
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr *>(&target), sizeof target), 0);
  // An empty frame is the one thing a node reads from anybody; it keeps
  // the connection open.
  const char empty[11] = {};
  ASSERT_EQ(send(sock, empty, sizeof empty, MSG_NOSIGNAL), 11);
  // Stop only once the node holds the connection (bounded wait).
  auto &stats = GetRpcInstanceStats(node.instance());
  for (int i = 0; i < 10000 && stats.connections.load() == 0; ++i) usleep(1000);
  ASSERT_GT(stats.connections.load(), 0u);
  node.Stop();
  char byte;
  const ssize_t n = recv(sock, &byte, 1, 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << errno;
  close(sock);
}

TEST(NodeTest, ClustersFileListsTheNodesInOrder) {
  ClusterOptions options;
  options.name = "order.test";
  options.node_count = 3;
  Cluster cluster(options);
  ASSERT_EQ(cluster.Start(), 0);
  fs::ClusterConfParser parser(cluster.folder().ClustersFilePath().c_str());
  const fs::ClusterConfEntry *entry = parser.FindEntry("order.test");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->GetGrixHosts()->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const fs::GrixHost *host = (*entry->GetGrixHosts())[i];
    EXPECT_EQ(host->GetOneIP()->Ipv4(), 0x7f000001u + i);
    EXPECT_EQ(host->GetPort(), cluster.node(i).port());
  }
}

TEST(NodeTest, StartRefusesABadAddressAndAPortInUse) {
  Switchboard board;
  Model model;
  Node bad({"bad", "not-an-address", "c", false}, &board, &model);
  EXPECT_EQ(bad.Start(), EINVAL);

  // Held on every address, so that no other socket takes it at 127.0.0.3.
  ::tesk::testing::ReservedPort port;
  Node first({"n1", "127.0.0.1", "c", false}, &board, &model);
  ASSERT_EQ(first.Start(port.port()), 0);
  Node second({"n2", "127.0.0.1", "c", false}, &board, &model);
  EXPECT_EQ(second.Start(port.port()), EADDRINUSE);
  EXPECT_FALSE(second.running());
  // The same port on another loopback address is another endpoint.
  Node third({"n3", "127.0.0.3", "c", false}, &board, &model);
  EXPECT_EQ(third.Start(port.port()), 0);
}

}  // namespace
}  // namespace testcluster
}  // namespace tesk
