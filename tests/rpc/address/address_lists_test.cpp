// TESK_SUBNETS and TESK_EXTERNAL values and the queries over a server's
// local address list.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <set>
#include <string>
#include <vector>

#include "rpc/address/external_addresses.h"
#include "rpc/address/local_addresses.h"
#include "rpc/address/socket_addr.h"
#include "rpc/address/subnets.h"
#include "rpc/rpc_log_test.h"

namespace tesk {
namespace {

// Checks the parsing of subnet and external address settings, the queries of ServerAddresses over
// its local list, and the lookup of a socket's peer. Setting text is parsed into bounded lists; a
// server then uses the subnets to order its source addresses and hands out external addresses that
// are not local. CapturedRpcLog collects the log lines written while it is in scope, so it has to
// exist before the call under test. Ip and Text translate between IpAddr and text for the
// expectations, and the peer tests work on real sockets.
IpAddr Ip(const char *text) {
  IpAddr a;
  EXPECT_TRUE(a.Parse(text, true)) << text;
  return a;
}

std::string Text(const IpAddr &a) {
  char buffer[kIpTextSize];
  a.Format(buffer, sizeof buffer);
  return buffer;
}

// A real TCP connection on the loopback address: a listener and a client
// connected to it (not yet accepted). Closes both when it goes.
struct LoopbackConnection {
  // The sockets are opened by the member initializers, before the constructor body binds and
  // connects them.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  uint16_t port = 0;
  bool connected = false;

  LoopbackConnection() {
    // Zeroing leaves the port at 0, which asks the system to pick a free one.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    // The order matters: getsockname writes the chosen port into `at`, and connect then uses it.
    // The connect can finish without an accept because the system completes the handshake for a
    // listening socket. The first failing step stops the chain and leaves `connected` false.
    connected = bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
                listen(listener, 1) == 0 &&
                getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length) == 0 &&
                connect(client, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    // Still 0 if the chain stopped before getsockname, so tests assert `connected` before they use
    // the port.
    port = ntohs(at.sin_port);
  }
  ~LoopbackConnection() {
    close(client);
    close(listener);
  }
};

std::vector<std::string> Subnets(const SubnetList &list) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < list.count; ++i) {
    out.push_back(Text(list.subnets[i]) + "/" + std::to_string(list.prefixes[i]));
  }
  return out;
}

TEST(SubnetsVariable, ValuesTable) {
  // Blanks go even from inside a token, and empty tokens are not counted as refused. The prefix
  // follows C number syntax, so 010 is octal and means 8. A prefix of 0, one above 32 for IPv4, or
  // a missing one is refused. The fourth subnet logs the limit line and ends the parse, so a fifth
  // one or junk behind it adds nothing to `refused`.
  struct Case {
    const char *value;
    std::vector<std::string> subnets;
    uint32_t refused;
    std::string log;
  } cases[] = {
      {" 10.10.0.0 / 16 , fe80::/10",
       {"10.10.0.0/16", "fe80:0000:0000:0000:0000:0000:0000:0000/10"},
       0,
       ""},
      {"10.0.0.0/010", {"10.0.0.0/8"}, 0, ""},
      {",,10.0.0.0/8,,", {"10.0.0.0/8"}, 0, ""},
      {"", {}, 0, ""},
      // Tokens that do not parse are passed over without a word.
      {"10.0.0.0/0,10.0.0.0/33,10.0.0.0", {}, 3, ""},
      {"10.0.0.0/1234,192.168.0.0/16", {"192.168.0.0/16"}, 1, ""},
      {"1.0.0.0/8,2.0.0.0/8,3.0.0.0/8,4.0.0.0/8",
       {"1.0.0.0/8", "2.0.0.0/8", "3.0.0.0/8", "4.0.0.0/8"},
       0,
       "RpcServer: reached max number of subnets:4\n"},
      {"1.0.0.0/8,2.0.0.0/8,3.0.0.0/8,4.0.0.0/8,5.0.0.0/8,junk",
       {"1.0.0.0/8", "2.0.0.0/8", "3.0.0.0/8", "4.0.0.0/8"},
       0,
       "RpcServer: reached max number of subnets:4\n"},
  };
  for (const Case &c : cases) {
    // A new capture and a new list for each row, so lines and counts do not carry over.
    CapturedRpcLog log;
    SubnetList list;
    ParseSubnets(c.value, &list);
    EXPECT_EQ(Subnets(list), c.subnets) << c.value;
    EXPECT_EQ(list.refused, c.refused) << c.value;
    EXPECT_EQ(log.Text(), c.log) << c.value;
  }
}

TEST(SubnetsVariable, OverlongValueIsCutNotOverrun) {
  // The first subnet and its comma take 11 characters and the blanks 600, so the second starts at
  // offset 611, beyond the cut. Were the blanks removed first, it would survive.
  std::string value = "10.0.0.0/8," + std::string(600, ' ') + "11.0.0.0/8";
  SubnetList list;
  CapturedRpcLog log;
  ParseSubnets(value.c_str(), &list);
  // The blanks are removed after the cut at 511 characters.
  EXPECT_EQ(Subnets(list), std::vector<std::string>{"10.0.0.0/8"});
}

TEST(SubnetsVariable, MalformedTokensNeverWidenToAllSubnets) {
  struct Case {
    const char *value;
    const char *address;
    bool allowed;
  } cases[] = {
      {nullptr, "172.16.0.1", true},      // not configured: all allowed
      {"", "172.16.0.1", true},
      {"10.0.0.0/8", "10.1.1.1", true},
      {"10.0.0.0/8", "172.16.0.1", false},
      {"10.0.0.0/0", "172.16.0.1", false},  // only a bad token: nothing
      {"10.0.0.0/33,10.0.0.0", "10.1.1.1", false},
      {"10.0.0.0/8,10.0.0.0/x", "172.16.0.1", false},
      {"10.0.0.0/8,10.0.0.0/x", "10.2.3.4", true},
      {"fe80::/10", "10.1.1.1", false},  // other family is not in the list
  };
  for (const Case &c : cases) {
    CapturedRpcLog log;
    SubnetList list;
    // A null value skips the parse, so the untouched list stands for a variable that is not set.
    if (c.value != nullptr) ParseSubnets(c.value, &list);
    IpAddr address = Ip(c.address);
    EXPECT_EQ(AddressInSubnets(&address, list), c.allowed)
        << (c.value ? c.value : "(unset)") << " " << c.address;
  }
  SubnetList list;
  ParseSubnets("10.0.0.0/8", &list);
  // A missing address passes even though the list has an entry.
  EXPECT_TRUE(AddressInSubnets(nullptr, list));
}

struct ExternalResult {
  bool ok;
  std::vector<std::string> addresses;
  std::vector<std::vector<uint16_t>> ports;  // instances 0.. with ports
  std::string log;
};

ExternalResult ParseExternal(const char *value) {
  CapturedRpcLog log;
  IpAddr addresses[kMaxExternalIps];
  ExternalPorts ports;
  int count = -1;
  ExternalResult r;
  r.ok = ParseExternalAddresses(RpcLogTarget(), value, kMaxExternalIps, addresses,
                                &ports, &count);
  for (int i = 0; i < count; ++i) r.addresses.push_back(Text(addresses[i]));
  EXPECT_EQ(ports.has_external_addresses, count > 0) << value;
  // Finds the highest instance with ports. Empty instances before it are kept as empty vectors, so
  // positions still match instance numbers; those after it are dropped.
  int last = -1;
  for (int i = 0; i < kExternalPortInstances; ++i) {
    if (ports.counts[i] > 0) last = i;
  }
  for (int i = 0; i <= last; ++i) {
    r.ports.emplace_back(ports.ports[i], ports.ports[i] + ports.counts[i]);
  }
  r.log = log.Text();
  return r;
}

TEST(ExternalVariable, ValuesTable) {
  using P = std::vector<std::vector<uint16_t>>;
  // A value is a comma list of addresses, a semicolon, then port groups divided by colons, one
  // group per instance. Ports follow C number syntax: 0x161c is 5660 and 010 is 8. A bad port
  // keeps what was read before it, so "5660,x:5670" leaves 5660 and does not reach 5670. A bad
  // address leaves no addresses, not even the good one ahead of it.
  struct Case {
    const char *value;
    ExternalResult expected;
  } cases[] = {
      {"10.0.0.5,10.0.0.6;5660,5661:5670",
       {true, {"10.0.0.5", "10.0.0.6"}, P{{5660, 5661}, {5670}}, ""}},
      {" 10.0.0.5 ; 5660 ", {true, {"10.0.0.5"}, P{{5660}}, ""}},
      {"10.0.0.5", {true, {"10.0.0.5"}, P{}, ""}},
      {";;10.0.0.5;0x161c", {true, {"10.0.0.5"}, P{{5660}}, ""}},
      {"fe80::1;010", {true, {"fe80:0000:0000:0000:0000:0000:0000:0001"}, P{{8}}, ""}},
      {"10.0.0.5;abc",
       {false, {"10.0.0.5"}, P{}, "TESK_EXTERNAL: Invalid Port Number abc\n"}},
      {"10.0.0.5;5660,x:5670",
       {false, {"10.0.0.5"}, P{{5660}}, "TESK_EXTERNAL: Invalid Port Number x\n"}},
      // A port beyond 65535 is refused, not wrapped (70000 would be 4464).
      {"10.0.0.5;70000",
       {false, {"10.0.0.5"}, P{}, "TESK_EXTERNAL: Invalid Port Number 70000\n"}},
      {"12345;5660",
       {false, {}, P{}, "TESK_EXTERNAL: Invalid IP Address 12345\n"}},
      {"10.0.0.5,999;5660",
       {false, {}, P{}, "TESK_EXTERNAL: Invalid IP Address 999\n"}},
      // Surplus ports of a group are ignored.
      {"10.0.0.5;1,2,3,4,5,6", {true, {"10.0.0.5"}, P{{1, 2, 3, 4}}, ""}},
      {"", {true, {}, P{}, ""}},
  };
  for (const Case &c : cases) {
    ExternalResult r = ParseExternal(c.value);
    EXPECT_EQ(r.ok, c.expected.ok) << c.value;
    EXPECT_EQ(r.addresses, c.expected.addresses) << c.value;
    EXPECT_EQ(r.ports, c.expected.ports) << c.value;
    EXPECT_EQ(r.log, c.expected.log) << c.value;
  }
}

// Twenty addresses and forty one-port groups are offered, of which 16 and 32 are kept. The surplus
// is dropped without failing the parse, and so are the empty items after the trailing comma and
// colon.
TEST(ExternalVariable, AddressesAndPortGroupsAreBounded) {
  std::string value;
  for (int i = 1; i <= 20; ++i) value += "10.0.0." + std::to_string(i) + ",";
  value += ";";
  for (int i = 0; i < 40; ++i) value += std::to_string(1000 + i) + ":";
  ExternalResult r = ParseExternal(value.c_str());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.addresses.size(), 16u);
  EXPECT_EQ(r.ports.size(), 32u);
  // The last kept group has index 31 and so holds 1000 + 31.
  EXPECT_EQ(r.ports[31], std::vector<uint16_t>{1031});
}

class ServerAddressesTest : public ::testing::Test {
 protected:
  void Add(const char *text, const char *name = "eth0") {
    // A failed assertion leaves just this helper; the calling test goes on.
    ASSERT_TRUE(server_.AddLocal(Ip(text), name)) << text;
  }
  // Family 0 asks for both IPv4 and IPv6.
  std::vector<std::string> Local(int family, int maximum = kMaxLocalIps) {
    IpAddr out[kMaxLocalIps];
    int n = server_.GetLocalIpAddresses(out, maximum, family);
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back(Text(out[i]));
    return texts;
  }
  // googletest builds a new fixture for each test, so a test starts with an empty list.
  ServerAddresses server_;
};

TEST_F(ServerAddressesTest, UsableLocalAddressesSkipLoopbackAndLinkLocal) {
  Add("127.0.0.1", "lo");
  Add("10.1.0.5");
  Add("169.254.7.7");
  Add("fe80::9");
  Add("2001:db8::5");
  Add("10.2.0.5", "a-very-long-interface-name");
  EXPECT_FALSE(server_.AddLocal(Ip("10.1.0.5"), "eth1"));  // listed once
  // A default-made IpAddr is invalid and is not added.
  EXPECT_FALSE(server_.AddLocal(IpAddr(), "eth1"));
  // Indexes follow the order of adding, so the sixth address has index 5. Its name is cut to 15
  // characters.
  EXPECT_STREQ(server_.interface_name(5), "a-very-long-int");
  // The capture starts after the list is filled, so it holds just the lines of the query below.
  CapturedRpcLog log(RpcLogTarget(), 3);
  EXPECT_EQ(Local(0), (std::vector<std::string>{
                          "10.1.0.5", "2001:0db8:0000:0000:0000:0000:0000:0005",
                          "10.2.0.5"}));
  EXPECT_EQ(log.Text(),
            "GetLocalIpAddresses: Skipping Loopback IP 127.0.0.1\n"
            "GetLocalIpAddresses: Adding IP[0]: 10.1.0.5\n"
            "GetLocalIpAddresses: Skipping LinkLocal IP 169.254.7.7\n"
            "GetLocalIpAddresses: Skipping LinkLocal IP "
            "fe80:0000:0000:0000:0000:0000:0000:0009\n"
            "GetLocalIpAddresses: Adding IP[1]: "
            "2001:0db8:0000:0000:0000:0000:0000:0005\n"
            "GetLocalIpAddresses: Adding IP[2]: 10.2.0.5\n");
  EXPECT_EQ(Local(AF_INET), (std::vector<std::string>{"10.1.0.5", "10.2.0.5"}));
  // The maximum counts addresses returned, so the loopback entry skipped ahead of this one does
  // not use it up.
  EXPECT_EQ(Local(0, 1), std::vector<std::string>{"10.1.0.5"});
}

TEST_F(ServerAddressesTest, LocalListIsBoundedAtSixteen) {
  for (int i = 1; i <= 16; ++i) Add(("10.0.0." + std::to_string(i)).c_str());
  // The seventeenth address is refused and leaves the count as it was.
  EXPECT_FALSE(server_.AddLocal(Ip("10.0.0.17"), "eth0"));
  EXPECT_EQ(server_.local_count(), 16);
}

TEST_F(ServerAddressesTest, SourcesInTheTargetsSubnetComeFirst) {
  Add("10.1.0.5");
  Add("192.168.0.5");
  Add("10.1.0.6");
  Add("172.16.0.5");
  Add("fe80::1");
  Add("2001:db8::5");
  CapturedRpcLog quiet;
  // Parses straight into the server's own list, through the reference that subnets() returns.
  ParseSubnets("10.1.0.0/16,172.16.0.0/12", &server_.subnets());
  server_.SetHonourSubnets(true);
  EXPECT_TRUE(server_.UsesSourceSubnets());
  IpAddr target = Ip("10.1.99.1");
  std::set<std::string> first_seen;
  for (int round = 0; round < 50; ++round) {
    IpAddr out[kMaxLocalIps];
    // Six addresses are listed; the two IPv6 ones cannot reach an IPv4 target and are left out.
    ASSERT_EQ(server_.GetLocalIpSources(out, kMaxLocalIps, &target), 4);
    // Compared as sets, because the order within a group changes from call to call.
    std::set<std::string> head{Text(out[0]), Text(out[1])};
    EXPECT_EQ(head, (std::set<std::string>{"10.1.0.5", "10.1.0.6"}));
    std::set<std::string> tail{Text(out[2]), Text(out[3])};
    EXPECT_EQ(tail, (std::set<std::string>{"192.168.0.5", "172.16.0.5"}));
    first_seen.insert(Text(out[0]));
  }
  // Over 50 rounds, an even shuffle of two would show the same one first each time with a chance
  // of 1 in 2^49.
  EXPECT_EQ(first_seen.size(), 2u);  // the preferred group is shuffled
  IpAddr out[1];
  // The limit applies after the ordering, so a single slot still gets a preferred source.
  EXPECT_EQ(server_.GetLocalIpSources(out, 1, &target), 1);
  EXPECT_TRUE(out[0] == Ip("10.1.0.5") || out[0] == Ip("10.1.0.6"));
}

TEST_F(ServerAddressesTest, SourcesForATargetWithoutCandidates) {
  Add("10.1.0.5");
  CapturedRpcLog log;
  IpAddr out[kMaxLocalIps];
  IpAddr v6 = Ip("2001:db8::9");
  // The one local address is IPv4, so an IPv6 target has no source. That is logged differently
  // from the null and invalid targets below, which share one message.
  EXPECT_EQ(server_.GetLocalIpSources(out, kMaxLocalIps, &v6), 0);
  EXPECT_EQ(server_.GetLocalIpSources(out, kMaxLocalIps, nullptr), 0);
  IpAddr none;
  EXPECT_EQ(server_.GetLocalIpSources(out, kMaxLocalIps, &none), 0);
  EXPECT_EQ(log.Text(),
            "GetLocalIpSources: No valid local sources found\n"
            "GetLocalIpSources: Invalid remote target cannot find local sources\n"
            "GetLocalIpSources: Invalid remote target cannot find local sources\n");
}

TEST_F(ServerAddressesTest, LocalTestsInterfaceStateAndExternalLists) {
  Add("127.0.0.1", "lo");
  Add("10.1.0.5");
  CapturedRpcLog log(RpcLogTarget(), 3);
  EXPECT_TRUE(server_.IsLocalIP(Ip("127.0.0.1")));
  // The number is in host order with the first octet on top: 0A, 01, 00, 05 is 10.1.0.5.
  EXPECT_TRUE(server_.IsLocalIPv4(0x0A010005));
  EXPECT_FALSE(server_.IsLocalIP(Ip("10.1.0.6")));
  EXPECT_FALSE(server_.IsLocalIP(IpAddr()));
  IpAddr zero(0u);
  EXPECT_TRUE(server_.IsInterfaceUp(&zero));
  // A null address counts as down and writes no line, as the log below shows.
  EXPECT_FALSE(server_.IsInterfaceUp(nullptr));
  EXPECT_EQ(log.Text(),
            "IsLocalIP: 127.0.0.1 found in Local IPs\n"
            "IsLocalIP: 10.1.0.5 found in Local IPs\n"
            "IsLocalIP: 10.1.0.6 NOT found in Local IPs\n"
            "IsLocalIP: Invalid IP NOT found in Local IPs\n"
            "No interface found for IP 0.0.0.0, assuming status: up\n");

  IpAddr parsed[kMaxExternalIps];
  ExternalPorts ports;
  int count = 0;
  ASSERT_TRUE(ParseExternalAddresses(RpcLogTarget(), "10.1.0.5,203.0.113.7;5660",
                                     kMaxExternalIps, parsed, &ports, &count));
  server_.SetExternal(parsed, count, ports);
  IpAddr external[kMaxExternalIps];
  ASSERT_EQ(server_.GetExternalIps(external, kMaxExternalIps), 1);  // not local
  EXPECT_EQ(external[0], Ip("203.0.113.7"));
  ExternalPorts copy;
  server_.GetExternalPorts(&copy);
  EXPECT_TRUE(copy.has_external_addresses);
  EXPECT_EQ(copy.ports[0][0], 5660);

  // Makes the fixture's server reachable for the free functions below, which take no server. It
  // has to be withdrawn with a null pointer before the fixture is destroyed. The checks in between
  // are EXPECTs, which do not return early, so the withdrawal is reached.
  PublishServerAddresses(0, 0, &server_);
  IpAddr usable[kMaxLocalIps];
  // The loopback entry is skipped, which leaves one usable address.
  EXPECT_EQ(RpcGetLocalIpAddresses(usable, kMaxLocalIps), 1);
  EXPECT_EQ(GetExternalIps(usable, kMaxLocalIps), 1);
  PublishServerAddresses(0, 0, nullptr);
  EXPECT_EQ(RpcGetLocalIpAddresses(usable, kMaxLocalIps), 0);
  // With no server published, the call reports failure instead of empty ports.
  EXPECT_FALSE(GetExternalPorts(&copy));
}

TEST(PeerText, FormatsThePeerOrReadsItFromTheSocket) {
  char text[266];
  IpAddr v4 = Ip("10.0.0.1");
  // A valid address needs no socket, hence the -1.
  EXPECT_TRUE(FormatPeer(&v4, 7222, -1, text, sizeof text));
  EXPECT_STREQ(text, "10.0.0.1:7222");
  IpAddr v6 = Ip("::1");
  EXPECT_TRUE(FormatPeer(&v6, 7222, -1, text, sizeof text));
  EXPECT_STREQ(text, "[::1]:7222");
  IpAddr none;
  // With no address and no socket the call fails but still writes a placeholder, so the text can
  // be printed either way.
  EXPECT_FALSE(FormatPeer(&none, 7222, -1, text, sizeof text));
  EXPECT_STREQ(text, "INVALID IP:PORT");

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  CapturedRpcLog log;
  // The pair is connected, but its peer is a Unix socket and has no IP address to show.
  EXPECT_FALSE(FormatPeer(&none, 1, pair[0], text, sizeof text));  // no IP peer
  close(pair[0]);
  close(pair[1]);

  LoopbackConnection connection;
  ASSERT_TRUE(connection.connected);
  // Left invalid on purpose, so that the address has to come from the socket and is written back
  // here.
  IpAddr read_back;
  EXPECT_TRUE(FormatPeer(&read_back, connection.port, connection.client, text, sizeof text));
  EXPECT_EQ(std::string(text), "127.0.0.1:" + std::to_string(connection.port));
  EXPECT_EQ(read_back, Ip("127.0.0.1"));
}

// The peer of a socket: a socket without one, and one whose peer is no
// IPv4/IPv6 address, are refused with their lines.
TEST(GetPeerTest, SocketsWithoutAnIpPeerAreRefusedWithTheirLines) {
  CapturedRpcLog log;
  // With no peer, getpeername itself fails with ENOTCONN, which is the first of the two lines.
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  SocketAddr peer;
  EXPECT_FALSE(GetPeer(unconnected, &peer));
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Here getpeername succeeds, but the address family is not IP, so the second line reports an
  // invalid address and port 0.
  EXPECT_FALSE(GetPeer(pair[0], &peer));
  const std::string text = log.Text();
  // Searched for instead of compared whole, because each line is checked on its own.
  EXPECT_NE(text.find("GetPeer getpeername: error " + std::to_string(ENOTCONN) + " for socket " +
                      std::to_string(unconnected) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("GetPeer ERROR getpeername: address Invalid IP port 0 for socket " +
                      std::to_string(pair[0]) + "\n"),
            std::string::npos)
      << text;
  close(unconnected);
  close(pair[0]);
  close(pair[1]);
}

// The peer of a real connection: the loopback address and the listener's
// port, with no line; nowhere to put it is refused.
TEST(GetPeerTest, ConnectedPeerGivesAddressAndPort) {
  CapturedRpcLog log;
  LoopbackConnection connection;
  ASSERT_TRUE(connection.connected);
  SocketAddr peer;
  ASSERT_TRUE(GetPeer(connection.client, &peer));
  EXPECT_TRUE(peer.ip.IsIpv4());
  EXPECT_EQ(peer.ip.Ipv4(), 0x7f000001u);
  // The peer of the client is the listener; the client's own port is another one, picked by the
  // system.
  EXPECT_EQ(peer.port, connection.port);
  // A missing output is refused without a log line, as the next check shows.
  EXPECT_FALSE(GetPeer(connection.client, nullptr));
  EXPECT_EQ(log.Text().find("GetPeer"), std::string::npos) << log.Text();
}

// The IPv4 peer of a socket in host order: the loopback peer of a real
// connection, 0 for a socket without a peer (after the GetPeerIp line).
TEST(GetPeerTest, Ipv4PeerInHostOrder) {
  CapturedRpcLog log;
  LoopbackConnection connection;
  ASSERT_TRUE(connection.connected);
  EXPECT_EQ(GetPeerIpv4(connection.client), 0x7f000001u);
  const int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  // Failure is reported as address 0. The line names GetPeerIp, so it can be told from the one
  // GetPeer writes for the same error.
  EXPECT_EQ(GetPeerIpv4(unconnected), 0u);
  EXPECT_NE(log.Text().find("GetPeerIp getpeername: error " + std::to_string(ENOTCONN) +
                            " for socket " + std::to_string(unconnected) + "\n"),
            std::string::npos)
      << log.Text();
  close(unconnected);
}

}  // namespace
}  // namespace tesk
