/*
 * Runs real RpcServer objects through set-up, listening and destruction, and checks their
 * accessors, their stderr output and the sockets they open. Most tests build a server with
 * MakeServer after the fixture has cleared the environment, so a test that needs a variable sets
 * it before making the server. Servers are found by instance and thread index, which is why a test
 * destroys one server before it makes another for the same thread. The last tests cover the CPU
 * mapping, the service name and the instance limit without the fixture.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rpc/call_test_support.h"
#include "rpc/programs/incoming_calls.h"
#include "rpc/server/rpc_server.h"
#include "security/security.h"

namespace tesk {
namespace {

// Instances 8 and above are used by no other test of this program.
constexpr int kInstance = 8;

// Each test starts without the server's variables and leaves the process's
// own values behind, so that servers of later tests read what they read
// before.
class ServerInitTest : public ::testing::Test {
 protected:
  // The value is copied into a std::string before unsetenv, since getenv's pointer need not stay
  // valid after the environment changes. nullopt records a variable that was not set, as distinct
  // from one set to an empty text.
  void SetUp() override {
    for (const char *name : kVariables) {
      const char *value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  // Variables that were unset at the start are removed again, so nothing a test sets stays behind.
  // The 1 makes setenv overwrite a value the test left.
  void TearDown() override {
    for (const auto &[name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }

  static constexpr const char *kVariables[] = {
      "TESK_RPCTRACE", "TESK_RPC_IGNORE_NATIP", "TESK_DISABLE_VMSPLICE",
      "TESK_SUBNETS", "TESK_SOURCE_HONOUR_SUBNETS", "TESK_EXTERNAL"};
  // The names point into kVariables, whose string literals last as long as the program; the values
  // are owned copies.
  std::vector<std::pair<const char *, std::optional<std::string>>> saved_;

  // A server_id of 0 asks for a drawn id, and a null area leaves the server to its own small
  // statistics table. The caller keeps ownership of an area, which therefore has to outlive the
  // server.
  std::unique_ptr<RpcServer> MakeServer(int thread_index = 0, uint64_t server_id = 0,
                                        void *area = nullptr, size_t area_size = 0) {
    auto server = std::make_unique<RpcServer>();
    RpcServerInitParams params;
    params.instance = kInstance;
    params.thread_index = thread_index;
    params.server_id = server_id;
    params.peer_stats_area = area;
    params.peer_stats_size = area_size;
    server->Init(params);
    return server;
  }
};

// Thread index 2 maps to CPU 25, the value GetRpcThreadCpu(2) gives. The two programs are asked
// with different arguments, 9 and 1, and both answer 25. Program 779 is not built in and is found
// only once it has been registered.
TEST_F(ServerInitTest, BuiltinProgramsAreServedOnTheThreadsCpu) {
  auto server = MakeServer(2);
  RpcProgram *admin = server->FindProgram(3001);
  RpcProgram *secure = server->FindProgram(4001);
  ASSERT_NE(admin, nullptr);
  ASSERT_NE(secure, nullptr);
  EXPECT_EQ(admin->GetCpu(9), 25);
  EXPECT_EQ(secure->GetCpu(1), 25);
  EXPECT_EQ(server->FindProgram(779), nullptr);
  RpcProgram debug(779);
  server->RegisterProgram(&debug, 25);
  EXPECT_EQ(server->FindProgram(779), &debug);
  // Program 1, the server itself, answers any call as an unknown program.
  EXPECT_EQ(server->dispatch_callback(), &UnrecognizedProgram);
  EXPECT_EQ(server->program_id(), kReservedProgramId);
}

TEST_F(ServerInitTest, AServerIsPublishedUntilItIsDestroyed) {
  auto server = MakeServer(1);
  EXPECT_EQ(GetRpcServer(kInstance, 1), server.get());
  // Destruction withdraws the server from the lookup, so GetRpcServer gives nullptr and not a
  // stale pointer.
  server.reset();
  EXPECT_EQ(GetRpcServer(kInstance, 1), nullptr);
}

// A given id is used whole as the auth id, top byte 0x11 included. For a drawn id the auth id
// keeps only the low 56 bits, so its top byte is 0.
TEST_F(ServerInitTest, ServerIdsAreGivenOrDrawn) {
  auto given = MakeServer(0, 0x1122334455667788ULL);
  EXPECT_EQ(given->server_id(), 0x1122334455667788ULL);
  EXPECT_EQ(given->auth_id(), 0x1122334455667788ULL);
  given.reset();
  auto drawn = MakeServer(0);
  EXPECT_EQ(drawn->auth_id(), drawn->server_id() & 0x00ffffffffffffffULL);
}

TEST_F(ServerInitTest, PeerStatisticsTableChainsItsFreeEntries) {
  static_assert(sizeof(RpcPeerStatsEntry) == 36, "rows of 36 bytes");
  // With no area the table has two rows and an empty free list. Index 0 means "none", both as the
  // list head and as the result of TakePeerStatsEntry.
  auto own = MakeServer();
  EXPECT_EQ(own->peer_stats_count(), 2);
  EXPECT_EQ(own->peer_stats_free_head(), 0);
  EXPECT_EQ(own->TakePeerStatsEntry(), 0);
  own.reset();

  // 5 * 36 + 7 = 187 bytes hold five whole rows; the 7 left over are too few for a sixth. Declared
  // before the server, the area is still there when the server is destroyed.
  alignas(8) unsigned char area[5 * sizeof(RpcPeerStatsEntry) + 7];
  // The non-zero fill shows that set-up clears the rows: counter2 of row 0 has to read 0
  // afterwards.
  memset(area, 0xab, sizeof area);
  auto server = MakeServer(0, 0, area, sizeof area);
  EXPECT_EQ(server->peer_stats_count(), 5);
  // Rows 0 and 1 stay out of the free list, which runs 2, 3, 4 and ends with link 0. A free row
  // keeps the index of the next one in counter_or_link.
  EXPECT_EQ(server->peer_stats_free_head(), 2);
  EXPECT_EQ(server->peer_stats(2)->counter_or_link, 3);
  EXPECT_EQ(server->peer_stats(3)->counter_or_link, 4);
  EXPECT_EQ(server->peer_stats(4)->counter_or_link, 0);
  EXPECT_EQ(server->peer_stats(0)->counter2, 0);
  EXPECT_EQ(server->TakePeerStatsEntry(), 2);
  EXPECT_EQ(server->TakePeerStatsEntry(), 3);
  // A returned row goes to the front of the list: with 2 and 3 taken the head is 4, and returning
  // 2 makes the order 2, 4. Then the list is empty and gives 0.
  server->ReturnPeerStatsEntry(2);
  EXPECT_EQ(server->TakePeerStatsEntry(), 2);
  EXPECT_EQ(server->TakePeerStatsEntry(), 4);
  EXPECT_EQ(server->TakePeerStatsEntry(), 0);
  server->ReturnPeerStatsEntry(1);  // never handed out: ignored
  EXPECT_EQ(server->TakePeerStatsEntry(), 0);
}

TEST_F(ServerInitTest, SpliceDisabledIsWrittenOnlyForOne) {
  const struct {
    const char *value;
    bool enabled;
  } cases[] = {{"1", false}, {"0", true}, {"2", true}, {nullptr, true}};
  for (const auto &c : cases) {
    // The iteration before leaves "2" in the environment, so the null case has to unset the
    // variable explicitly.
    if (c.value)
      setenv("TESK_DISABLE_VMSPLICE", c.value, 1);
    else
      unsetenv("TESK_DISABLE_VMSPLICE");
    ::testing::internal::CaptureStderr();
    // The message is written while the server is being set up, so the capture has to surround this
    // call.
    auto server = MakeServer();
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(server->splice_enabled(), c.enabled) << (c.value ? c.value : "unset");
    EXPECT_EQ(written.find("Splice Disabled\n") != std::string::npos, !c.enabled) << written;
  }
}

TEST_F(ServerInitTest, TraceLevelGatesTheSetUpLines) {
  ::testing::internal::CaptureStderr();
  auto quiet = MakeServer();
  std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written.find("Native IP address family"), std::string::npos) << written;
  EXPECT_EQ(written.find("TESK_SOURCE_HONOUR_SUBNETS"), std::string::npos) << written;
  // The first server goes before a second is made for the same instance and thread. The variables
  // set below affect just the new one, as they are read during set-up.
  quiet.reset();

  setenv("TESK_RPCTRACE", "3", 1);
  setenv("TESK_SOURCE_HONOUR_SUBNETS", "true", 1);
  ::testing::internal::CaptureStderr();
  auto traced = MakeServer();
  written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(traced->trace_level(), 3);
  EXPECT_TRUE(traced->honour_subnets());
  EXPECT_NE(written.find("RpcServer: Native IP address family supported: "), std::string::npos);
  EXPECT_NE(written.find("RpcServer: No TESK_SUBNETS defined, all subnets allowed\n"),
            std::string::npos);
  EXPECT_NE(written.find("RpcServer: TESK_SOURCE_HONOUR_SUBNETS: true\n"), std::string::npos);
  // Honoured, but no subnet was given.
  EXPECT_NE(written.find("RpcServer: Filter local sources based on subnets: false\n"),
            std::string::npos);
}

// Subnets that do not parse are passed over in silence; a value of only
// such subnets allows no address but loopback.
TEST_F(ServerInitTest, InvalidSubnetsAreSkippedWithoutAMessage) {
  // Three ways to be invalid: a prefix length of 0, one above 32, and no prefix length at all.
  // None is counted as a subnet.
  setenv("TESK_SUBNETS", "10.0.0.0/0,10.0.0.0/33,10.0.0.0", 1);
  ::testing::internal::CaptureStderr();
  auto server = MakeServer();
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(server->addresses().subnets().count, 0u);
  EXPECT_EQ(written.find("10.0.0.0"), std::string::npos) << written;
  EXPECT_NE(written.find("RpcServer: NO Local IPs. Is TESK_SUBNETS set correctly?"),
            std::string::npos)
      << written;
  // The loop also passes when there is no local address at all.
  for (int i = 0; i < server->local_ip_count(); ++i) EXPECT_TRUE(server->local_ip(i).IsLoopback());
}

// External addresses already among the local ones are left out; the
// set-up names what it kept, and nothing of the comparison.
TEST_F(ServerInitTest, ExternalAddressesLeaveOutLocalOnesAndAreNamed) {
  // Port groups by instance: the server is one of instance 8.
  setenv("TESK_EXTERNAL", "127.0.0.1,10.9.9.9;1:2:3:4:5:6:7:8:5660", 1);
  // The port list after the semicolon has nine entries, indexed from 0: instance 0 gets port 1 and
  // instance 8 gets the ninth, 5660. Tracing is on because the lines checked below are set-up
  // output.
  setenv("TESK_RPCTRACE", "3", 1);
  ::testing::internal::CaptureStderr();
  auto server = MakeServer();
  const std::string written = ::testing::internal::GetCapturedStderr();
  IpAddr external[kMaxExternalIps];
  ASSERT_EQ(server->addresses().GetExternalIps(external, kMaxExternalIps), 1);
  EXPECT_TRUE(external[0] == IpAddr(0x0a090909));
  EXPECT_EQ(server->external_port(), 5660);
  for (const std::string line :
       {"External Ips: 10.9.9.9 \n", "External Ports: instance 0 port 1 \n",
        "External Ports: instance 8 port 5660 \n",
        "External port for instance 8 server 0 : 5660 \n"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << written;
  }
  EXPECT_EQ(written.find("External Ips: 127.0.0.1"), std::string::npos) << written;
  EXPECT_EQ(written.find("IsLocalIP"), std::string::npos) << written;
}

TEST_F(ServerInitTest, ListenGivesThePortAndStopsAtFourListeners) {
  auto server = MakeServer(3);
  ASSERT_GT(server->local_ip_count(), 0);  // loopback at least
  int ports[4];
  for (int &port : ports) {
    // Port 0 lets the system choose a free port, and Listen returns the one it got. Results below
    // zero are errors, such as the -7 for a fifth listener, which leaves the four existing ones in
    // place.
    port = server->Listen(0, true, 0);
    ASSERT_GT(port, 0);
  }
  EXPECT_EQ(server->listen_count(), 4);
  EXPECT_EQ(GetFirstListenPort(kInstance, 3), ports[0]);
  EXPECT_EQ(server->Listen(0, true, 0), -7);
  EXPECT_EQ(server->listen_count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(server->listen_port(i), ports[i]);
    EXPECT_EQ(server->FindListenIndex(server->listen_socket(i)), i);
  }
  // The listener accepts IPv4 loopback peers.
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(ports[0]));
  // The connect succeeds though nothing calls accept here: the kernel completes the handshake for
  // a listening socket.
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  close(client);
}

TEST_F(ServerInitTest, AFailedListenLeavesNoListenerBehind) {
  auto first = MakeServer(0);
  const int port = first->Listen(0, true, 0);
  ASSERT_GT(port, 0);
  // A different thread index lets both servers exist in one instance while they compete for the
  // same port.
  auto second = MakeServer(1);
  ::testing::internal::CaptureStderr();
  const int result = second->Listen(static_cast<uint16_t>(port), true, 0);
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -EADDRINUSE);
  EXPECT_NE(written.find(": bind: error 98 port " + std::to_string(port)), std::string::npos)
      << written;
  EXPECT_EQ(second->listen_count(), 0);
  // The failed bind must leave neither a counted listener nor an entry in the watch sets. Error 98
  // in the message is EADDRINUSE on Linux.
  EXPECT_EQ(second->watch_sets().bound(), 0);
}

TEST_F(ServerInitTest, ListenWithoutAddressesFails) {
  RpcServer bare;  // never initialised: no local address
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bare.Listen(0, true, 0), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("No IPs found on the machine\n"),
            std::string::npos);
}

TEST_F(ServerInitTest, EphemeralPortStaysReserved) {
  auto server = MakeServer();
  uint16_t port = 0;
  ASSERT_EQ(server->BindToEphemeralPort(&port), 0);
  ASSERT_NE(port, 0);
  // The port is held: binding it again without address reuse fails.
  const int other = socket(server->IsDualStack() ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the address stays the wildcard and just the family and port are filled
  // in. The family follows IsDualStack, to contend with the server's socket in its own family.
  sockaddr_storage address{};
  socklen_t length;
  if (server->IsDualStack()) {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    length = sizeof *in6;
  } else {
    auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    length = sizeof *in4;
  }
  EXPECT_NE(bind(other, reinterpret_cast<sockaddr *>(&address), length), 0);
  close(other);
}

// The wake-up frame the server sends to itself, read off its own listener.
size_t WakeFrameSize(RpcServer &server) {
  server.Wakeup();
  const int accepted = accept(server.listen_socket(0), nullptr, nullptr);
  if (accepted < 0) return 0;
  char frame[32];
  size_t total = 0;
  pollfd p{accepted, POLLIN, 0};
  while (poll(&p, 1, 200) == 1) {
    const ssize_t n = recv(accepted, frame + total, sizeof frame - total, MSG_DONTWAIT);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) EXPECT_EQ(frame[total + i], 0);
    total += static_cast<size_t>(n);
  }
  close(accepted);
  return total;
}

TEST_F(ServerInitTest, TheNamedClustersSecuritySetsTheFrameLayout) {
  fs::Security *security = fs::Security::GetSecurityInstance();
  // The options are set before any server is initialised, because Init takes the cluster's name
  // and settles the layout from its option. The wake-up frame makes the choice visible: 15 bytes
  // when secure, 11 when plain or when no cluster is named.
  ASSERT_EQ(security->SetClusterOption("plain.cluster", "secure", "false"), 0);
  ASSERT_EQ(security->SetClusterOption("secure.cluster", "secure", "true"), 0);
  const struct {
    const char *cluster;
    bool secure;
    size_t frame;
  } cases[] = {{"secure.cluster", true, 15}, {"plain.cluster", false, 11}, {nullptr, false, 11}};
  for (const auto &c : cases) {
    RpcServer server;
    RpcServerInitParams params;
    params.instance = kInstance;
    params.cluster_name = c.cluster;
    server.Init(params);
    EXPECT_EQ(RpcSecureCluster(), c.secure) << (c.cluster ? c.cluster : "none");
    ASSERT_GT(server.Listen(0, true, 0), 0);
    EXPECT_EQ(WakeFrameSize(server), c.frame) << (c.cluster ? c.cluster : "none");
  }
}

// Thread 0 has CPU 1, and threads 1 to 3 have 23 plus their index. Any other index tested here
// ends the process, which EXPECT_DEATH observes in a child process.
TEST(ServerThreadCpuTest, RpcThreadsMapToTheirCpuSlots) {
  EXPECT_EQ(GetRpcThreadCpu(0), 1);
  EXPECT_EQ(GetRpcThreadCpu(1), 24);
  EXPECT_EQ(GetRpcThreadCpu(2), 25);
  EXPECT_EQ(GetRpcThreadCpu(3), 26);
  EXPECT_DEATH(GetRpcThreadCpu(4), "");
  EXPECT_DEATH(GetRpcThreadCpu(-1), "");
}

// The 16-byte buffer holds 15 characters and the terminator, so "tesk-service-name-long" becomes
// "tesk-service-na". A null name leaves the previous one in place.
TEST(ServerServiceNameTest, NamesAreCutToFifteenCharacters) {
  const testing_rpc::ServiceNameKeeper kept;
  char name[16];
  SetRpcServiceName("tesk-service-name-long");
  GetRpcServiceName(name);
  EXPECT_STREQ(name, "tesk-service-na");
  SetRpcServiceName(nullptr);
  GetRpcServiceName(name);
  EXPECT_STREQ(name, "tesk-service-na");
  SetRpcServiceName("short");
  GetRpcServiceName(name);
  EXPECT_STREQ(name, "short");
}

// MAX_INSTANCES itself is already refused. The server is built inside the statement, so it exists
// in the child process that dies.
TEST(ServerInitDeathTest, InstancesStopAtThirtyOne) {
  EXPECT_DEATH(
      {
        RpcServer server;
        RpcServerInitParams params;
        params.instance = MAX_INSTANCES;
        server.Init(params);
      },
      "iid <= MAX_INSTANCES");
}

}  // namespace
}  // namespace tesk
