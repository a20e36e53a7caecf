// The binding an incoming connection gets from its sender's header. The
// sender's real address is stubbed, so the non-loopback cases run on a
// socket pair: one end is the accepted socket, the test holds the other.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "rpc/call_test_support.h"
#include "rpc/frame_test_support.h"
#include "rpc/rpc_log_test.h"
#include "rpc/binding/binding_table.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/frame/frame_decoder.h"
#include "rpc/connection/rpc_peer.h"
#include "rpc/runtime/transport_hooks.h"
#include "rpc/server/rpc_server.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr uint32_t kAdvertised = 0x0a010203;  // 10.1.2.3
constexpr uint32_t kElsewhere = 0xc0a80707;   // 192.168.7.7
constexpr uint16_t kSenderPort = 7100;

fs::RpcHeader SenderHeader(std::initializer_list<uint32_t> ipv4, uint16_t listen_port) {
  fs::RpcHeader header;
  for (uint32_t address : ipv4) header.add_ipaddr(address);
  header.set_listenport(listen_port);
  header.set_peerid(0x5151);
  header.set_flags(0);
  return header;
}

class IncomingAttachTest : public ::testing::Test, public CallFixture {
 protected:
  ~IncomingAttachTest() override {
    for (int s : ours_) close(s);
  }
  // Attaches the accepted end of a new socket pair on the client's RPC
  // thread, as a sender at `from`; the binding it joined, or null.
  RpcBinding *Attach(const fs::RpcHeader &header, uint32_t from) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ours_.push_back(pair[1]);
    RpcBinding *binding = nullptr;
    OnClient([&] {
      EXPECT_EQ(client->server().AddSocket(pair[0]), 0);
      RpcPeer *peer = AttachIncomingConnectionFrom(header, pair[0], client->port(),
                                                   fs::ServerKey, 1, IpAddr(from));
      if (peer) {
        binding = peer->binding();
      } else {
        client->server().RemoveSocket(pair[0]);
      }
    });
    return binding;
  }
  void OnClient(const std::function<void()> &fn) {
    RunOnSlot(instance, RpcCpuOfThreadIndex(1), fn);
  }
  int our_end() const { return ours_.back(); }

  std::vector<int> ours_;
};

TEST_F(IncomingAttachTest, EveryLoopbackConnectionGetsAnAnonymousBindingOfItsOwn) {
  const fs::RpcHeader header = SenderHeader({kAdvertised}, kSenderPort);
  RpcBinding *first = Attach(header, 0x7f000001);
  RpcBinding *second = Attach(header, 0x7f000001);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->anonymous());
  EXPECT_TRUE(second->anonymous());
}

TEST_F(IncomingAttachTest, ASenderThatAdvertisesNoAddressIsRefused) {
  EXPECT_EQ(Attach(SenderHeader({}, kSenderPort), kElsewhere), nullptr);
}

TEST_F(IncomingAttachTest, TheAddressesOfASenderShareABindingOfTheirOwn) {
  constexpr uint32_t kSecondAddress = 0x0a010204;
  const fs::RpcHeader header = SenderHeader({kAdvertised, kSecondAddress}, kSenderPort);
  RpcBinding *first = Attach(header, kAdvertised);
  RpcBinding *second = Attach(header, kSecondAddress);
  ASSERT_NE(first, nullptr);
  // Its connection from another of its addresses takes the peer of that one.
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->anonymous());
  int connected = 0;
  OnClient([&] { connected = first->ips_connected(); });
  EXPECT_EQ(connected, 2);
  // A NAT sender behind another address gets a binding apart.
  RpcBinding *natted = Attach(header, kElsewhere);
  ASSERT_NE(natted, nullptr);
  EXPECT_NE(natted, first);
}

// While a sender's binding has no transport port, every connection the
// sender attaches announces the binding's connections to the transport
// hooks again, whether or not its header names a port.
TEST_F(IncomingAttachTest, ASenderWithoutTransportPortIsAnnouncedOnEachAttach) {
  static std::atomic<int> announced{0};
  static std::atomic<const RpcBinding *> counted{nullptr};
  RdmaTransportHooks hooks{};
  // The first connection only: the second one is announced as it is made.
  hooks.peer_address_set = [](RpcPeer *peer) {
    if (peer->binding() == counted.load() && peer->peer() == IpAddr(kAdvertised)) ++announced;
  };
  SetRdmaTransportHooks(&hooks);
  constexpr uint32_t kSecondAddress = 0x0a010204;
  const fs::RpcHeader header = SenderHeader({kAdvertised, kSecondAddress}, kSenderPort);
  RpcBinding *binding = Attach(header, kAdvertised);
  counted = binding;
  announced = 0;
  EXPECT_EQ(Attach(header, kSecondAddress), binding);
  OnClient([] {});  // after any step the attach queued
  SetRdmaTransportHooks(nullptr);
  EXPECT_EQ(announced.load(), 1);
  EXPECT_EQ(binding->rdma_port(), 0);
}

// An anonymous binding holds one connection per address of its sender. A
// further one from the same address is a duplicate once the sender opened
// as many as it has ways to reach this server (its external and usable
// local addresses): the old ones close and the new one takes over; before
// that it is refused.
TEST_F(IncomingAttachTest, AnotherConnectionFromTheSameAddressReplacesTheOldOrIsRefused) {
  const fs::RpcHeader header = SenderHeader({kAdvertised}, kSenderPort);
  int ways = 0;
  OnClient([&] {
    ways = std::max(1, client->server().addresses().external_count() +
                           client->server().local_nonloopback_count());
  });
  RpcBinding *first = Attach(header, kAdvertised);
  ASSERT_NE(first, nullptr);
  const int first_end = our_end();
  ::testing::internal::CaptureStderr();
  RpcBinding *again = Attach(header, kAdvertised);
  const std::string log = ::testing::internal::GetCapturedStderr();
  if (ways > 1) {
    EXPECT_EQ(again, nullptr);
    EXPECT_NE(log.find("Dropping connection as there are too many connection"), std::string::npos)
        << log;
    return;
  }
  ASSERT_NE(again, nullptr);
  EXPECT_NE(log.find("Closing duplicate connection from [10.1.2.3]:7100 sock"), std::string::npos)
      << log;
  // The old connection is closed; its binding went with it.
  char byte = 0;
  EXPECT_EQ(recv(first_end, &byte, 1, 0), 0);
  EXPECT_EQ(first->state(), RpcBinding::State::kRetired);
  int connected = 0;
  OnClient([&] { connected = again->ips_connected(); });
  EXPECT_EQ(connected, 1);
}

// The sender's addresses, one line each as they are read, and the line of
// the one it came from: none of them ends its own line.
TEST_F(IncomingAttachTest, TheSendersAddressesAreLoggedAsTheyAreRead) {
  fs::RpcHeader header = SenderHeader({kAdvertised}, kSenderPort);
  header.add_ipv6addr("not sixteen bytes");
  CapturedRpcLog log(RpcLogTarget{instance, 1}, 3);
  ASSERT_NE(Attach(header, kAdvertised), nullptr);
  const std::string raw = log.Text(false);
  for (const char *text :
       {"RpcBindingRequest adding address 10.1.2.3 index 0 to binding request",
        "Found IPv4 address 10.1.2.3 in hdr->ipaddr, search its binding",
        "RpcBindingRequest ignoring unsupported address Invalid IP index 1 to binding request"}) {
    const std::string line = text;
    const size_t at = raw.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << raw;
    EXPECT_NE(raw[at + line.size()], '\n') << line;
  }
}

// The history of a binding notes an accepted connection that waits for its
// sender to authenticate, and one refused for want of a peer.
TEST_F(IncomingAttachTest, AWaitingAndARefusedConnectionAreNotedInTheBindingsHistory) {
  // A second way to reach this server: a further connection from the same
  // address is then refused instead of replacing the first as a duplicate.
  OnClient([&] {
    sockaddr_in extra{};
    extra.sin_family = AF_INET;
    extra.sin_addr.s_addr = htonl(0x0a090909);
    client->server().ConsiderInterfaceAddress("extra0", true,
                                              reinterpret_cast<const sockaddr *>(&extra));
  });
  SetRpcSecureClusterForTest(true);
  const fs::RpcHeader header = SenderHeader({kAdvertised}, kSenderPort);
  RpcBinding *binding = Attach(header, kAdvertised);
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->state(), RpcBinding::State::kAuthenticating);
  EXPECT_EQ(Attach(header, kAdvertised), nullptr);
  std::vector<uint16_t> codes;
  OnClient([&] { codes = binding->RecentEvents(); });
  EXPECT_EQ(codes, (std::vector<uint16_t>{uint16_t(BindingEvent::kMade),
                                          uint16_t(BindingEvent::kIncomingAuthenticating),
                                          uint16_t(BindingEvent::kIncomingRefused)}));
}

TEST_F(IncomingAttachTest, ClientLookupsNeverReturnTheBindingOfAnIncomingConnection) {
  RpcBinding *planted = Attach(SenderHeader({kAdvertised}, kSenderPort), kAdvertised);
  ASSERT_NE(planted, nullptr);
  struct Case {
    const char *name;
    bool anon;
    uint64_t peer_id;
    uint32_t flags;
  };
  const Case cases[] = {
      {"a plain request", false, 0, 0},
      {"an anonymous request", true, 0, 0x80},
      {"the sender's own peer id", true, 0x5151, 0x80},
  };
  for (const Case &c : cases) {
    fs::RpcBindingRequest request;
    IpAddr(kAdvertised).ToIPAddress(request.add_ips());
    request.set_port(kSenderPort);
    request.set_moduleidx(1);
    request.set_isanon(c.anon);
    request.set_peerid(c.peer_id);
    request.set_flags(c.flags);
    RpcBinding *binding = GetBindingToOn(instance, request);
    EXPECT_NE(binding, planted) << c.name;
    EXPECT_FALSE(binding->anonymous()) << c.name;
  }
}

TEST_F(IncomingAttachTest, APlainClientBindingTakesOnlyAConnectionFromItsOwnAddress) {
  fs::RpcBindingRequest request;
  IpAddr(kAdvertised).ToIPAddress(request.add_ips());
  request.set_port(kSenderPort);
  request.set_moduleidx(1);
  RpcBinding *ours = GetBindingToOn(instance, request);
  const fs::RpcHeader header = SenderHeader({kAdvertised}, kSenderPort);

  // Claiming the binding's address from elsewhere gets a binding apart.
  RpcBinding *claimer = Attach(header, kElsewhere);
  ASSERT_NE(claimer, nullptr);
  EXPECT_NE(claimer, ours);
  EXPECT_EQ(ours->state(), RpcBinding::State::kIdle);

  // The binding's own address joins it, and carries its calls.
  EXPECT_EQ(Attach(header, kAdvertised), ours);
  EXPECT_EQ(ours->state(), RpcBinding::State::kConnected);
  Completion done;
  fs::RpcBindingRequest call;
  ASSERT_EQ(ours->SendRequest(kEchoProgram, kEcho, &call, nullptr, {}, {}, Completion::Done, &done),
            0);
  RawPeer reader(dup(our_end()), FrameLayout::kPlain);
  FrameKeyContext keys;
  ASSERT_TRUE(reader.Read(keys));
  EXPECT_TRUE(reader.decoder().header().isrequest());
  EXPECT_EQ(reader.decoder().header().progproc() >> 16, static_cast<uint32_t>(kEchoProgram));
  ours->Close(kRpcConnectionClosed);
  EXPECT_EQ(done.Wait(), kRpcConnectionClosed);
}

// A binding of this process's own calls that already has its 16 addresses
// has no slot for a further connection from its busy address: that
// connection is refused, not given a binding of its own.
TEST_F(IncomingAttachTest, AFullClientBindingRefusesAFurtherConnectionOfABusyAddress) {
  fs::RpcBindingRequest request;
  IpAddr(kAdvertised).ToIPAddress(request.add_ips());
  for (int i = 1; i < kMaxBindingIps; ++i) IpAddr(0x0a090000u + i).ToIPAddress(request.add_ips());
  request.set_port(kSenderPort);
  request.set_moduleidx(1);
  RpcBinding *ours = GetBindingToOn(instance, request);
  ASSERT_EQ(ours->address_count(), kMaxBindingIps);
  const fs::RpcHeader header = SenderHeader({kAdvertised}, kSenderPort);
  ASSERT_EQ(Attach(header, kAdvertised), ours);

  ::testing::internal::CaptureStderr();
  RpcBinding *again = Attach(header, kAdvertised);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(again, nullptr);
  EXPECT_NE(log.find("Dropping connection as there are too many connection in BindingIt might be "
                     "a case of duplicate Ips or slow connections\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Connection in questions are::\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[10.1.2.3]:7100\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[10.9.0.15]:7100\n"), std::string::npos) << log;
  ours->Close(kRpcConnectionClosed);
}

// A local address that is not loopback (host order), or 0.
uint32_t NonLoopbackAddress() {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  uint32_t found = 0;
  for (ifaddrs *a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0) continue;
    const uint32_t value = ntohl(reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
    if ((value >> 24) != 127) found = value;
  }
  freeifaddrs(list);
  return found;
}

// Over a real socket from a non-loopback address: the server's select loop
// ties the connection to a binding when its first request arrives, the
// sender's binding when the request names its addresses and listening
// port, else an anonymous binding of the socket.
TEST_F(IncomingAttachTest, TheFirstRequestOfAConnectionFromElsewhereIsServedEitherWay) {
  const uint32_t local = NonLoopbackAddress();
  if (local == 0) GTEST_SKIP() << "no non-loopback address on this machine";
  auto connect_from_outside = [&] {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(local);
    to.sin_port = htons(server->port());
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    return s;
  };
  auto echo_frame = [](const fs::RpcHeader &sender) {
    RequestHeaderFields fields;
    fields.program = kEchoProgram;
    fields.procedure = kEcho;
    fields.call_id = 1;
    fields.seq_no = 1;
    fields.epoch = 2;
    fields.conn_id = 1;
    fs::RpcHeader header;
    FillRequestHeader(fields, &header);
    header.MergeFrom(sender);
    fs::RpcBindingRequest request;
    request.set_text13("from outside");
    OutgoingFrame frame;
    frame.layout = FrameLayout::kPlain;
    std::string bytes;
    EXPECT_EQ(EncodeMessageFrame(frame, &header, request, &bytes), 0);
    return bytes;
  };
  FrameKeyContext keys;
  for (const fs::RpcHeader &sender :
       {SenderHeader({}, kSenderPort), fs::RpcHeader(), SenderHeader({local}, kSenderPort)}) {
    SCOPED_TRACE(sender.ipaddr_size());
    RawPeer peer(connect_from_outside(), FrameLayout::kPlain);
    ASSERT_TRUE(peer.Send(echo_frame(sender)));
    ASSERT_TRUE(peer.Read(keys));
    fs::RpcBindingRequest answer;
    ASSERT_TRUE(answer.ParseFromString(std::string(peer.decoder().message())));
    EXPECT_EQ(answer.text13(), "from outside!");
  }
}

// The replies of a binding of two connections: on the connection their
// request came on while that one still announces its capabilities (the
// first 16 requests), then on the binding's connections in turn.
TEST_F(IncomingAttachTest, RepliesGoBackOnTheirConnectionUntilItsCapabilitiesAreKnownThenInTurn) {
  constexpr uint32_t kSecondAddress = 0x0a010204;
  EchoProgram served;
  client->server().RegisterProgram(&served, RpcCpuOfThreadIndex(1));
  const fs::RpcHeader header = SenderHeader({kAdvertised, kSecondAddress}, kSenderPort);
  RpcBinding *binding = Attach(header, kAdvertised);
  RawPeer asking(dup(our_end()), FrameLayout::kPlain);
  ASSERT_EQ(Attach(header, kSecondAddress), binding);
  RawPeer other(dup(our_end()), FrameLayout::kPlain);
  auto request = [](uint64_t seq) {
    fs::RpcBindingRequest echo;
    echo.set_text13(std::to_string(seq));
    return testing::PlainFrame(
        testing::RequestHeader(kEchoProgram, kEcho, seq, static_cast<uint32_t>(seq))
            .SerializeAsString(),
        echo.SerializeAsString());
  };
  auto readable = [](int socket, int ms) {
    pollfd wait{socket, POLLIN, 0};
    return poll(&wait, 1, ms) == 1;
  };
  FrameKeyContext keys;
  for (uint64_t seq = 1; seq <= 16; ++seq) {
    ASSERT_TRUE(asking.Send(request(seq)));
    ASSERT_TRUE(asking.Read(keys)) << seq;
    EXPECT_EQ(asking.decoder().header().callid(), seq);
  }
  EXPECT_FALSE(readable(other.socket(), 0));
  // From the 17th request on the exchange is over: replies take turns.
  int on_other = 0;
  for (uint64_t seq = 17; seq <= 20; ++seq) {
    ASSERT_TRUE(asking.Send(request(seq)));
    RawPeer *answered = nullptr;
    for (int i = 0; i < 1000 && !answered; ++i) {
      if (readable(asking.socket(), 10)) answered = &asking;
      else if (readable(other.socket(), 0)) answered = &other;
    }
    ASSERT_NE(answered, nullptr) << seq;
    ASSERT_TRUE(answered->Read(keys)) << seq;
    EXPECT_EQ(answered->decoder().header().callid(), seq);
    if (answered == &other) ++on_other;
  }
  EXPECT_EQ(on_other, 2);
  EXPECT_EQ(served.calls.load(), 20);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
