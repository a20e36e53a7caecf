// Which binding a request gets: the endpoint tests (port, listening port,
// NAT address, identity class, security), peer ids, the addresses later
// requests add, the security of a new binding and the in-process binding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/call_test_support.h"
#include "rpc/binding/binding_table.h"
#include "rpc/rpc_log_test.h"
#include "security/cluster_options.h"
#include "security/security.h"

namespace tesk {
namespace testing_rpc {
namespace {

// Addresses are numbers in host order: 0x0a010001 is 10.1.0.1.
constexpr uint32_t kIp1 = 0x0a010001;
constexpr uint32_t kIp2 = 0x0a010002;
constexpr uint32_t kIp3 = 0x0a010003;

// What a test asks for. Zero, false and an empty cluster mean that RequestOf leaves the field
// unset in the message, so the defaults describe a plain request for one address.
struct Ask {
  std::vector<uint32_t> ips = {kIp1};
  uint32_t flags = 0;
  uint64_t peer_id = 0;
  bool anon = false;
  uint16_t listen_port = 0;
  uint32_t nat = 0;
  bool secure = false;
  std::string cluster;
};

// The port is separate from the Ask, so one Ask can be aimed at several servers.
fs::RpcBindingRequest RequestOf(const Ask &ask, uint16_t port) {
  fs::RpcBindingRequest request;
  for (uint32_t ip : ask.ips) IpAddr(ip).ToIPAddress(request.add_ips());
  request.set_port(port);
  request.set_moduleidx(0);
  if (ask.flags) request.set_flags(ask.flags);
  if (ask.peer_id) request.set_peerid(ask.peer_id);
  if (ask.anon) request.set_isanon(true);
  if (ask.listen_port) request.set_listenport(ask.listen_port);
  if (ask.nat) IpAddr(ask.nat).ToIPAddress(request.mutable_natip());
  if (ask.secure) request.set_secure(true);
  if (!ask.cluster.empty()) request.set_clustername(ask.cluster);
  return request;
}

Ask WithFlags(uint32_t flags, uint64_t peer_id = 0, bool anon = false) {
  Ask ask;
  ask.flags = flags;
  ask.peer_id = peer_id;
  ask.anon = anon;
  return ask;
}

TEST(BindingLookupTest, ASecondRequestGetsTheFirstBindingOnlyForTheSameServer) {
  const int instance = NextTestInstance();
  Ask listen_port;
  listen_port.listen_port = 7001;
  Ask nat;
  nat.nat = 0xc0a80001;
  Ask other_nat = nat;
  other_nat.nat = 0xc0a80002;
  Ask secure;
  secure.secure = true;
  struct Case {
    const char *name;
    Ask first;
    Ask second;
    bool same;
    // The first request gets its binding again afterwards (not when the
    // second made a binding of unknown peer id, which the first pass
    // prefers).
    bool first_again = true;
  };
  // Without flags peer ids are ignored, so ids 7 and 8 share a binding; with 0x80 or 0x08 they
  // must agree. Under 0x80 an id of 0 means unknown and matches on either side, except that a
  // binding made anonymously is not given to a request with id 0. Listening port, NAT address and
  // identity class have to be equal on both sides. Security works one way: a secure binding may
  // serve a plain request, but not the reverse.
  const Case cases[] = {
      {"same address and port", Ask(), Ask(), true},
      {"another listening port", Ask(), listen_port, false},
      {"the same listening port", listen_port, listen_port, true},
      {"a NAT address on one side", Ask(), nat, false},
      {"the same NAT address", nat, nat, true},
      {"another NAT address", nat, other_nat, false},
      {"identity class asked, not made", Ask(), WithFlags(0x08), false},
      {"identity class made, not asked", WithFlags(0x08), Ask(), false},
      {"peer ids without flags", WithFlags(0, 7), WithFlags(0, 8), true},
      {"other peer id with 0x80", WithFlags(0x80, 7), WithFlags(0x80, 8), false},
      {"other peer id in the identity class", WithFlags(0x08, 7), WithFlags(0x08, 8), false},
      {"same peer id with 0x80", WithFlags(0x80, 7), WithFlags(0x80, 7), true},
      {"unknown peer id asked with 0x80", WithFlags(0x80, 7), WithFlags(0x80, 0), true},
      {"binding of unknown peer id, 0x80", WithFlags(0x80, 0), WithFlags(0x80, 8), true},
      {"anonymous request without peer id", WithFlags(0x80, 7), WithFlags(0x80, 0, true), true},
      {"anonymous request of another peer id", WithFlags(0x80, 7), WithFlags(0x80, 8, true),
       false},
      {"anonymous binding, peer id 0 asked", WithFlags(0x80, 7, true), WithFlags(0x80, 0), false,
       false},
      {"a secure binding serves a plain request", secure, Ask(), true},
      {"a plain binding never serves a secure request", Ask(), secure, false},
  };
  uint16_t port = 6100;
  for (const Case &c : cases) {
    // A fresh port per row keeps the bindings of earlier rows from matching.
    ++port;
    RpcBinding *first = GetBindingToOn(instance, RequestOf(c.first, port));
    RpcBinding *second = GetBindingToOn(instance, RequestOf(c.second, port));
    EXPECT_EQ(first == second, c.same) << c.name;
    if (c.first_again) {
      // Making a second binding for the same address and port must not hide the first from its own
      // request.
      EXPECT_EQ(GetBindingToOn(instance, RequestOf(c.first, port)), first) << c.name;
    }
  }
}

TEST(BindingLookupTest, TwoServersWithDistinctPeerIdsLiveSideBySide) {
  const int instance = NextTestInstance();
  RpcBinding *a = GetBindingToOn(instance, RequestOf(WithFlags(0x08, 7), 6200));
  RpcBinding *b = GetBindingToOn(instance, RequestOf(WithFlags(0x08, 8), 6200));
  ASSERT_NE(a, b);
  // Both ids are asked again after both bindings exist, so neither lookup can succeed just by
  // taking the newest or the oldest binding at the address.
  EXPECT_EQ(GetBindingToOn(instance, RequestOf(WithFlags(0x08, 7), 6200)), a);
  EXPECT_EQ(GetBindingToOn(instance, RequestOf(WithFlags(0x08, 8), 6200)), b);
}

TEST(BindingLookupTest, LaterRequestsAddTheirFurtherAddresses) {
  const int instance = NextTestInstance();
  struct Case {
    const char *name;
    Ask more;            // asked after {kIp1} made the binding
    int addresses;       // the binding's addresses afterwards
    bool found_by_ip2;   // a later {kIp2} request gets the binding
  };
  Ask plain;
  // kIp1 appears twice, yet the binding ends with two addresses: a repeated address is counted
  // once.
  plain.ips = {kIp1, kIp2, kIp1};
  Ask anon_keep = WithFlags(0x20, 0, true);
  anon_keep.ips = {kIp1, kIp2};
  Ask anon_add = WithFlags(0, 0, true);
  anon_add.ips = {kIp1, kIp2};
  const Case cases[] = {
      {"a request with one more address", plain, 2, true},
      {"anonymous with 0x20 adds nothing", anon_keep, 1, false},
      {"anonymous without 0x20 adds", anon_add, 2, true},
  };
  uint16_t port = 6300;
  for (const Case &c : cases) {
    ++port;
    RpcBinding *binding = GetBindingToOn(instance, RequestOf(Ask(), port));
    EXPECT_EQ(GetBindingToOn(instance, RequestOf(c.more, port)), binding) << c.name;
    EXPECT_EQ(binding->address_count(), c.addresses) << c.name;
    Ask by_ip2;
    by_ip2.ips = {kIp2};
    // Where the address was not added, this lookup makes a separate binding for kIp2, so the
    // comparison is false rather than null.
    EXPECT_EQ(GetBindingToOn(instance, RequestOf(by_ip2, port)) == binding, c.found_by_ip2)
        << c.name;
  }
}

TEST(BindingLookupTest, AnAddressHeldByAnotherBindingOfTheServerIsNotAddedAgain) {
  const int instance = NextTestInstance();
  Ask first;
  Ask second;
  second.ips = {kIp2};
  RpcBinding *a = GetBindingToOn(instance, RequestOf(first, 6400));
  RpcBinding *b = GetBindingToOn(instance, RequestOf(second, 6400));
  ASSERT_NE(a, b);
  Ask both;
  both.ips = {kIp1, kIp2, kIp3};
  // The first address leads to a. kIp2 is skipped because b, a binding of the same server, already
  // holds it, so kIp3 takes index 1 and a ends with two addresses.
  EXPECT_EQ(GetBindingToOn(instance, RequestOf(both, 6400)), a);
  ASSERT_EQ(a->address_count(), 2);
  EXPECT_TRUE(a->address(1) == IpAddr(kIp3));
  EXPECT_EQ(b->address_count(), 1);
  // Another server on that address (its own peer id) does not hold it for
  // this one.
  Ask other_a = WithFlags(0x80, 7);
  Ask other_b = WithFlags(0x80, 8);
  other_b.ips = {kIp2};
  RpcBinding *c = GetBindingToOn(instance, RequestOf(other_a, 6401));
  ASSERT_NE(GetBindingToOn(instance, RequestOf(other_b, 6401)), c);
  other_a.ips = {kIp1, kIp2};
  // Here kIp2 is held by the binding of peer id 8, which counts as another server under 0x80, so
  // the binding of peer id 7 may take it too.
  EXPECT_EQ(GetBindingToOn(instance, RequestOf(other_a, 6401)), c);
  EXPECT_EQ(c->address_count(), 2);
}

TEST(BindingLookupTest, ANewBindingTakesTheSecurityOfItsCluster) {
  const int instance = NextTestInstance();
  fs::Security *security = fs::Security::GetSecurityInstance();
  ASSERT_EQ(security->SetClusterOption("lookup.secure", "secure", "true"), 0);
  ASSERT_EQ(security->SetClusterOption("lookup.plain", "secure", "false"), 0);
  // The last row expects a plain binding when no cluster is named, which holds only while the
  // process default is off.
  ASSERT_FALSE(RpcSecureCluster());
  struct Case {
    const char *name;
    const char *cluster;
    bool secure_asked;
    bool secure;
  };
  const Case cases[] = {
      {"secure cluster, plain request", "lookup.secure", false, true},
      {"plain cluster", "lookup.plain", false, false},
      {"plain cluster, secure request", "lookup.plain", true, true},
      {"no cluster: the process default", "", false, false},
  };
  uint16_t port = 6500;
  for (const Case &c : cases) {
    Ask ask;
    ask.cluster = c.cluster;
    ask.secure = c.secure_asked;
    // The port rises with each row, so a new binding is made each time; an earlier secure binding
    // could otherwise serve a plain request. A binding is secure if its cluster or the request
    // asks for it, so a secure request to a plain cluster still gets a secure one.
    EXPECT_EQ(GetBindingToOn(instance, RequestOf(ask, ++port))->secure(), c.secure) << c.name;
  }
}

// A secure binding holds its cluster's ticket: a request naming another
// cluster, secure or plain, gets a binding of its own, as when a node of
// another cluster comes up at the address and port one had before, unless
// it names the same node (the same known peer id and flags).
TEST(BindingLookupTest, ASecureBindingServesOnlyItsOwnClusterOrItsOwnNode) {
  const int instance = NextTestInstance();
  fs::Security *security = fs::Security::GetSecurityInstance();
  for (const char *cluster : {"lookup.secure.a", "lookup.secure.b"}) {
    ASSERT_EQ(security->SetClusterOption(cluster, "secure", "true"), 0);
  }
  for (const char *cluster : {"lookup.plain.a", "lookup.plain.b"}) {
    ASSERT_EQ(security->SetClusterOption(cluster, "secure", "false"), 0);
  }
  struct Case {
    const char *name;
    const char *first;
    const char *second;
    bool same;
    // Peer id 0 means unknown, so rows that leave these out cannot match as the same node.
    uint64_t first_peer = 0;
    uint64_t second_peer = 0;
    uint32_t second_flags = 0;
  };
  // The cluster matters only once the binding is secure: lookup.plain.a and lookup.plain.b share a
  // binding. A secure binding crosses clusters when both requests carry 0x77 with equal flags; id
  // 0x78, or 0x77 with flag 0x02 on the second request, breaks that and gives a binding of its
  // own.
  const Case cases[] = {
      {"the same secure cluster", "lookup.secure.a", "lookup.secure.a", true},
      {"a request naming no cluster", "lookup.secure.a", "", true},
      {"a plain cluster", "lookup.secure.a", "lookup.plain.a", false},
      {"another secure cluster", "lookup.secure.a", "lookup.secure.b", false},
      {"another plain cluster after a plain one", "lookup.plain.a", "lookup.plain.b", true},
      {"another secure cluster, the same node", "lookup.secure.a", "lookup.secure.b", true, 0x77,
       0x77},
      {"a plain cluster, the same node", "lookup.secure.a", "lookup.plain.a", true, 0x77, 0x77},
      {"another secure cluster, another node", "lookup.secure.a", "lookup.secure.b", false, 0x77,
       0x78},
      {"another secure cluster, the same id reached otherwise", "lookup.secure.a",
       "lookup.secure.b", false, 0x77, 0x77, 0x02},
  };
  uint16_t port = 6700;
  for (const Case &c : cases) {
    ++port;
    Ask first, second;
    first.cluster = c.first;
    second.cluster = c.second;
    first.peer_id = c.first_peer;
    second.peer_id = c.second_peer;
    second.flags = c.second_flags;
    RpcBinding *made = GetBindingToOn(instance, RequestOf(first, port));
    RpcBinding *got = GetBindingToOn(instance, RequestOf(second, port));
    EXPECT_EQ(made == got, c.same) << c.name;
    if (!c.same) {
      // The separate binding takes its security from its own cluster, not from the binding already
      // at that address: the "a plain cluster" row ends with a plain binding beside a secure one.
      // It is then found again by the same request.
      EXPECT_EQ(got->secure(), security->DataSecurityOn(c.second)) << c.name;
      EXPECT_EQ(GetBindingToOn(instance, RequestOf(second, port)), got) << c.name;
    }
    // Asked last, so it also shows that a second binding at the same address has not taken over
    // the first one's requests.
    EXPECT_EQ(GetBindingToOn(instance, RequestOf(first, port)), made) << c.name;
  }
}

TEST(BindingLookupTest, ABindingWithoutClusterTakesTheClusterOfALaterRequest) {
  const int instance = NextTestInstance();
  fs::Security *security = fs::Security::GetSecurityInstance();
  ASSERT_EQ(security->SetClusterOption("lookup.first", "secure", "false"), 0);
  ASSERT_EQ(security->SetClusterOption("lookup.second", "secure", "false"), 0);
  // Made with no cluster name; the next lookup is the one that ties it to lookup.first.
  RpcBinding *binding = GetBindingToOn(instance, RequestOf(Ask(), 6600));
  Ask named;
  named.cluster = "lookup.first";
  EXPECT_EQ(GetBindingToOn(instance, RequestOf(named, 6600)), binding);
  // Known by that cluster now: another cluster with a new address is
  // reported against it.
  Ask renamed;
  renamed.cluster = "lookup.second";
  // kIp2 is needed here, because the report is tied to an address the binding does not have yet.
  renamed.ips = {kIp1, kIp2};
  // Capturing starts after the first two lookups, so the text comes from the third one alone.
  CapturedRpcLog log(RpcLogTarget{instance, 0});
  EXPECT_EQ(GetBindingToOn(instance, RequestOf(renamed, 6600)), binding);
  // The report follows the new-address line in pieces of its own, not as
  // further log lines with their prefixes.
  const std::string report =
      "that was not reported earlier\n"
      "This node was earlier reported as belonging to cluster lookup.first, with the IP "
      "addresses: 10.1.0.1 \n"
      "This node is now reported to belong to cluster lookup.second and has the following IP "
      "addresses: 10.1.0.1  10.1.0.2 \n";
  // The earlier cluster is listed with the one address known before, the new one with both
  // addresses of the request. Each address is followed by a space, which gives the double space
  // between two of them.
  EXPECT_NE(log.Text(false).find(report), std::string::npos) << log.Text(false);
}

// The peer-id 0 line at trace level 3 is a server-mode line: neither a
// client nor the file-server role alone writes it.
TEST(BindingLookupTest, OnlyAServerModeLookupLogsAPeerIdOfZero) {
  struct Case {
    const char *name;
    bool server_mode;
    bool file_server_mode;
    uint64_t peer_id;
    bool logged;
  };
  const Case cases[] = {
      {"server mode, peer id 0", true, false, 0, true},
      {"server mode, a peer id", true, false, 9, false},
      {"file-server role alone", false, true, 0, false},
      {"client", false, false, 0, false},
  };
  for (const Case &c : cases) {
    // A new instance per row lets each server have its own mode, and port 6800 be reused without
    // meeting a binding from an earlier row.
    const int instance = NextTestInstance();
    RpcServerInitParams params;
    params.server_mode = c.server_mode;
    params.file_server_mode = c.file_server_mode;
    LoopServer server(instance, 0, params);
    CapturedRpcLog log(RpcLogTarget{instance, 0}, 3);
    // WithFlags leaves a peer id of 0 out of the request, so the logged 0 is the value of an unset
    // field.
    ASSERT_NE(GetBindingToOn(instance, RequestOf(WithFlags(0, c.peer_id), 6800)), nullptr);
    const bool logged =
        log.Text().find("GetBindingTo: got peerId 0 for callerId 0\n") != std::string::npos;
    EXPECT_EQ(logged, c.logged) << c.name << "\n" << log.Text();
  }
}

// At trace level 5 a lookup names the request and the binding it made or
// found, then each further address of the request.
TEST(BindingLookupTest, ALookupAtTraceLevel5NamesTheBindingMadeOrFound) {
  const int instance = NextTestInstance();
  CapturedRpcLog log(RpcLogTarget{instance, 0}, 5);
  Ask ask = WithFlags(0x08, 7);
  // Two addresses are needed: the first is named in the request line, and index 1 gets the further
  // line.
  ask.ips = {kIp1, kIp2};
  RpcBinding *binding = GetBindingToOn(instance, RequestOf(ask, 6700));
  // The second lookup is there to produce the "Returning existing binding" line.
  ASSERT_EQ(GetBindingToOn(instance, RequestOf(ask, 6700)), binding);
  char id[32];
  // Formats the pointer for comparison with the binding id in the log lines.
  snprintf(id, sizeof id, "%p", static_cast<void *>(binding));
  const std::string request = "[10.1.0.1]:6700 isAnon:0 listenPort:0 peerId:7 flags:0x8";
  const std::string info = std::string("BindingInfo binding:") + id +
                           " BindingInfo: isAnon:0 peerId:7 flags:0x8 natIp:extPort [";
  const std::string further =
      std::string("GetBindingTo: binding ") + id + " ip[1] [10.1.0.2]:6700\n";
  const std::string text = log.Text();
  for (const std::string &line :
       {std::string("GetBindingTo: Created Binding ") + id + " with input: " + request + " \n" +
            info,
        "GetBindingTo: Returning existing binding on input: " + request + " " + info}) {
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    // The search starts at the line just found. For the second lookup this demands a
    // further-address line of its own, since the one written by the first lookup lies before that
    // position.
    EXPECT_NE(text.find(further, at), std::string::npos) << text;
  }
}

// Inheriting from CallFixture gives each test a running server and client with an echo program,
// which plain lookups do not need.
class BindingLookupCallTest : public ::testing::Test, public CallFixture {};

// 224.0.0.1 (multicast) is refused at once; 127.0.0.2 reaches the echo
// server, which listens on every address.
TEST_F(BindingLookupCallTest, AnAddressAddedByALaterRequestCarriesCalls) {
  fs::RpcBindingRequest request;
  IpAddr(0xe0000001).ToIPAddress(request.add_ips());
  request.set_port(server->port());
  request.set_moduleidx(1);
  RpcBinding *binding = GetBindingToOn(instance, request);
  // Added to the same message, so the second lookup carries both addresses, with the unreachable
  // one still first.
  IpAddr(0x7f000002).ToIPAddress(request.add_ips());
  ASSERT_EQ(GetBindingToOn(instance, request), binding);
  ASSERT_EQ(binding->address_count(), 2);
  fs::RpcBindingRequest message, reply;
  // Succeeds only if the binding goes on to the address added later, since its first one cannot be
  // connected.
  EXPECT_EQ(binding->SendRequest(kEchoProgram, kEcho, &message, &reply), 0);
}

TEST_F(BindingLookupCallTest, TheInProcessBindingIsReturnedOnlyForTheOwnListeningPort) {
  // The client's own port makes the request point back at the instance that asks, which is what
  // leads to the in-process binding.
  fs::RpcBindingRequest own = LoopbackRequest(client->port(), 1);
  EXPECT_EQ(GetBindingToOn(instance, own)->state(), RpcBinding::State::kLocal);
  fs::RpcBindingRequest other_listen = own;
  // One more than the real port, so address and port still match and the listening port alone
  // rules out the in-process binding.
  other_listen.set_listenport(static_cast<uint32_t>(client->port()) + 1);
  fs::RpcBindingRequest no_local = own;
  no_local.set_flags(kNoLocalBindingFlag);
  for (const fs::RpcBindingRequest &request : {other_listen, no_local}) {
    RpcBinding *binding = GetBindingToOn(instance, request);
    EXPECT_NE(binding->state(), RpcBinding::State::kLocal);
    // The ordinary binding made instead is kept and found again like any other.
    EXPECT_EQ(GetBindingToOn(instance, request), binding);
  }
}

// A binding keeps from its making whether its first address is one of the
// server's own, whichever way it was made.
TEST_F(BindingLookupCallTest, ABindingKeepsWhetherItsFirstAddressIsLocal) {
  fs::RpcBindingRequest remote_first;
  IpAddr(kIp1).ToIPAddress(remote_first.add_ips());
  // Loopback comes second on purpose: a binding that merely contains a local address must still
  // report false.
  IpAddr(0x7f000001).ToIPAddress(remote_first.add_ips());
  remote_first.set_port(6900);
  remote_first.set_moduleidx(1);
  Completion held;
  fs::RpcBindingRequest request;
  // The held call keeps a request open at the server, whose context gives access to the binding
  // made for the incoming connection.
  ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kHold, &request, nullptr, {}, {},
                                   Completion::Done, &held),
            0);
  const auto contexts = echo.WaitForHeld(1);
  ASSERT_EQ(contexts.size(), 1u);
  struct Case {
    const char *name;
    RpcBinding *binding;
    bool local;
  };
  const Case cases[] = {
      {"looked up, loopback first", Binding(), true},
      {"looked up, another node first", GetBindingToOn(instance, remote_first), false},
      {"in process", GetBindingToOn(instance, LoopbackRequest(client->port(), 1)), true},
      {"made for an incoming connection", RpcBinding::OfContext(contexts[0]), true},
  };
  for (const Case &c : cases) EXPECT_EQ(c.binding->first_address_local(), c.local) << c.name;
  // Closing ends the held call with the same code. The wait that follows matters because held
  // lives on this stack frame and the pending call refers to it.
  Binding()->Close(kRpcConnectionClosed);
  EXPECT_EQ(held.Wait(), kRpcConnectionClosed);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
