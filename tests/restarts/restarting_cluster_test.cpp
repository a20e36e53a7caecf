// The restart suite's cluster keeps its nodes' ports while it is down:
// no other socket of the machine can be bound to one (so none is given
// one for a port 0 bind or as a connection's source port), and the
// cluster comes back on them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "restarting_cluster.h"

namespace tesk::testing_restarts {
namespace {

// errno of a plain bind (no SO_REUSEADDR) of `port` on the wildcard
// address, as another program's socket would take it; 0 when it was
// bound.
int PlainBindError(uint16_t port) {
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return errno;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const int error =
      bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
  close(sock);
  return error;
}

TEST(RestartingClusterTest, AClusterDownForARestartKeepsItsPortsFromOtherSockets) {
  ForEachRestartCase(
      {
          {"one node", {"--fs", "--name", "down.sim"}, 0},
          {"three nodes", {"--fs", "--name", "down3.sim", "--nodes", "3", "--replicas", "3"}, 0},
      },
      [](RestartingCluster *cluster, uint32_t) {
        for (const int signal_number : {SIGKILL, SIGTERM}) {
          SCOPED_TRACE(strsignal(signal_number));
          cluster->Stop(signal_number);
          for (const uint16_t port : cluster->ports()) {
            EXPECT_EQ(PlainBindError(port), EADDRINUSE) << "port " << port;
          }
          ASSERT_TRUE(cluster->StartAgain());
        }
      });
}

}  // namespace
}  // namespace tesk::testing_restarts
