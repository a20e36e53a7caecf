// The local address list and source choice over real interfaces, inside a
// network namespace that the test makes (root only) and always removes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "rpc/address/local_addresses.h"
#include "rpc/rpc_log_test.h"

namespace tesk {
namespace {

std::string Text(const IpAddr &a) {
  char buffer[kIpTextSize];
  a.Format(buffer, sizeof buffer);
  return buffer;
}

class NamespaceAddressesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    name_ = "tesk-rpcaddr-" + std::to_string(getpid());
    if (!Run("ip netns add " + name_)) GTEST_SKIP() << "cannot make a namespace";
    // Set before the links are made, so TearDown removes the namespace even if a later step of
    // SetUp fails. TearDown also runs after a skip, when there is nothing to remove.
    made_ = true;
    const std::string in = "ip -n " + name_ + " ";
    ASSERT_TRUE(Run(in + "link add va type veth peer name vb"));
    ASSERT_TRUE(Run(in + "addr add 10.1.0.1/16 dev va"));
    // nodad turns off duplicate address detection, so the address is usable without a tentative
    // period.
    ASSERT_TRUE(Run(in + "addr add 2001:db8::1/64 dev va nodad"));
    ASSERT_TRUE(Run(in + "addr add 192.168.5.1/24 dev vb"));
    // A new namespace starts with lo down, and Discover ignores interfaces that are down.
    for (const char *link : {"lo", "va", "vb"}) {
      ASSERT_TRUE(Run(in + "link set " + link + " up"));
    }
  }
  void TearDown() override {
    if (made_) Run("ip netns del " + name_);
  }

  static bool Run(const std::string &command) {
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  // Runs `body` on a thread that has entered the namespace.
  void InNamespace(const std::function<void()> &body) {
    // setns moves just the calling thread, so the rest of the test process stays in its own
    // network. A failed ASSERT leaves the lambda before body runs.
    std::thread worker([&] {
      int fd = open(("/run/netns/" + name_).c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
      close(fd);
      body();
    });
    worker.join();
  }

  // The interface walk of a server: addresses of interfaces that are up,
  // admitted by the subnets, not link-local.
  static void Discover(ServerAddresses *server) {
    ifaddrs *list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (!(entry->ifa_flags & IFF_UP) || entry->ifa_addr == nullptr) continue;
      // Made anew for each entry: FromSockaddr leaves the address unchanged for families other
      // than IP, so a reused variable would carry over the previous interface's address.
      IpAddr address;
      address.FromSockaddr(entry->ifa_addr);
      if (!address.IsValid() || !server->AllowsLocal(address) ||
          address.IsLinkLocal()) {
        continue;
      }
      server->AddLocal(address, entry->ifa_name);
    }
    freeifaddrs(list);
  }

  // A set makes the comparison independent of the order in which interfaces are listed.
  static std::set<std::string> LocalList(const ServerAddresses &server) {
    std::set<std::string> out;
    for (int i = 0; i < server.local_count(); ++i) out.insert(Text(server.local(i)));
    return out;
  }

  std::string name_;
  bool made_ = false;
};

// Loopback is local in each row, whatever the subnets say. A null list leaves the subnets unset,
// which admits everything, whereas a list with no usable token admits loopback alone.
TEST_F(NamespaceAddressesTest, SubnetsDecideWhichInterfacesAreLocal) {
  const std::string v6 = "2001:0db8:0000:0000:0000:0000:0000:0001";
  struct Case {
    const char *subnets;
    std::set<std::string> local;
  } cases[] = {
      {nullptr, {"127.0.0.1", "::1", "10.1.0.1", "192.168.5.1", v6}},
      {"10.1.0.0/16", {"127.0.0.1", "::1", "10.1.0.1"}},
      {"2001:db8::/32,192.168.5.0/24", {"127.0.0.1", "::1", "192.168.5.1", v6}},
      // Only malformed tokens: nothing but loopback, never every interface.
      {"10.1.0.0/0,10.1.0.0/33", {"127.0.0.1", "::1"}},
  };
  CapturedRpcLog quiet;
  for (const Case &c : cases) {
    ServerAddresses server;
    if (c.subnets != nullptr) ParseSubnets(c.subnets, &server.subnets());
    InNamespace([&] { Discover(&server); });
    EXPECT_EQ(LocalList(server), c.local) << (c.subnets ? c.subnets : "(unset)");
  }
}

TEST_F(NamespaceAddressesTest, ChosenSourceReachesAPeerFromThatAddress) {
  CapturedRpcLog quiet;
  ServerAddresses server;
  ParseSubnets("10.1.0.0/16,192.168.5.0/24", &server.subnets());
  server.SetHonourSubnets(true);
  InNamespace([&] {
    Discover(&server);
    IpAddr target;
    ASSERT_TRUE(target.Parse("192.168.5.77", true));
    IpAddr sources[kMaxLocalIps];
    ASSERT_EQ(server.GetLocalIpSources(sources, kMaxLocalIps, &target), 2);
    EXPECT_EQ(Text(sources[0]), "192.168.5.1");
    EXPECT_EQ(Text(sources[1]), "10.1.0.1");

    // Connect from the first source to a listener on the other address.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage at;
    IpAddr listen_ip;
    ASSERT_TRUE(listen_ip.Parse("10.1.0.1", true));
    socklen_t at_length = listen_ip.ToSockaddr(0, &at);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&at), at_length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // The listener was bound to port 0; this replaces the address with the real port, which
    // connect needs.
    getsockname(listener, reinterpret_cast<sockaddr *>(&at), &at_length);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_storage from;
    socklen_t from_length = sources[0].ToSockaddr(0, &from);
    // Without this bind the kernel would choose the source address itself, and the peer check
    // would say nothing about sources[0].
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr *>(&from), from_length), 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&at), at_length), 0);
    // One thread can do both ends, because the kernel completes the connection from the listen
    // queue before accept is called.
    int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    SocketAddr peer;
    ASSERT_TRUE(GetPeerIp(accepted, &peer));
    EXPECT_EQ(peer.ip, sources[0]);
    close(accepted);
    close(client);
    close(listener);
  });
}

}  // namespace
}  // namespace tesk
