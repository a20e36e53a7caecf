// Where the call road calls the transport hooks: a table installed for the
// test counts the calls of a connection's life and of one request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "rpc/call_test_support.h"
#include "rpc/frame/frame.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/programs/rpc_program.h"
#include "common.pb.h"
#include "rdma.pb.h"
#include "rpcadminserver.pb.h"
#include "rpc/runtime/transport_hooks.h"
#include "rpc/connection/rpc_peer.h"

namespace tesk {
namespace testing_rpc {
namespace {

// What the hooks saw; every test starts from zero.
std::atomic<int> g_address_set{0};
std::atomic<int> g_closed{0};
std::atomic<int> g_frame_context{0};
std::atomic<int> g_access_filled{0};
std::atomic<uint32_t> g_access_received{0};
std::atomic<int> g_removed{0};
std::atomic<int> g_activated{0};
std::atomic<int> g_endpoints{0};
std::atomic<int> g_data_reads{0};
std::atomic<int> g_prepared_replies{0};
std::atomic<int> g_direct_reads{0};

class TransportHookSitesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::atomic<int> *count :
         {&g_address_set, &g_closed, &g_frame_context, &g_access_filled, &g_removed, &g_activated,
          &g_endpoints, &g_data_reads, &g_prepared_replies, &g_direct_reads}) {
      *count = 0;
    }
    g_access_received = 0;
  }
};

// Installs `hooks` for the life of the object.
struct InstalledHooks {
  explicit InstalledHooks(const RdmaTransportHooks *hooks) { SetRdmaTransportHooks(hooks); }
  ~InstalledHooks() { SetRdmaTransportHooks(nullptr); }
};

TEST_F(TransportHookSitesTest, ConnectionsAndRequestFramesCallTheInstalledHooks) {
  RdmaTransportHooks hooks{};
  hooks.peer_address_set = [](RpcPeer *) { ++g_address_set; };
  hooks.peer_closed = [](RpcPeer *) {
    ++g_closed;
    return 0;
  };
  hooks.frame_context = [](RpcWorkArea *) { ++g_frame_context; };
  hooks.fill_access_data = [](RpcPeer *, fs::RdmaAccessInfo *info) {
    ++g_access_filled;
    info->add_segments()->set_word1(77);
  };
  hooks.access_data_received = [](RpcBinding *, const fs::RdmaAccessInfo &info) {
    if (info.segments_size() == 1) g_access_received = info.segments(0).word1();
  };
  InstalledHooks installed(&hooks);
  {
    CallFixture fixture;
    std::string answer;
    ASSERT_EQ(fixture.Echo("hooked", &answer), 0);
    // The client's connect and the server's accepted connection.
    EXPECT_GE(g_address_set.load(), 2);
    EXPECT_EQ(g_frame_context.load(), 1);
    EXPECT_EQ(g_access_filled.load(), 1);
    // The access data travelled in the request's header.
    EXPECT_EQ(g_access_received.load(), 77u);
    // The client's connection closes before CloseAndWait returns; the
    // server's side may follow.
    const int closed = g_closed.load();
    EXPECT_EQ(fixture.Binding()->CloseAndWait(), 0);
    EXPECT_GT(g_closed.load(), closed);
  }
}

// Waits (real time, bounded) until `done` holds.
bool Eventually(const std::function<bool()> &done) {
  for (int i = 0; i < 500 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST_F(TransportHookSitesTest, ABindingsConnectionsGoThroughTheHooksForItsPortAndItsBulkRequests) {
  // The hooks are the process's: a connection any other binding makes
  // meanwhile (a peer reaching the client's port) is not counted.
  static std::atomic<RpcBinding *> counted{nullptr};
  RdmaTransportHooks hooks{};
  hooks.peer_address_set = [](RpcPeer *peer) {
    if (peer->binding() == counted.load()) ++g_address_set;
  };
  hooks.peer_closed = [](RpcPeer *) {
    ++g_closed;
    return 0;
  };
  hooks.peer_activate = [](RpcPeer *) {
    ++g_activated;
    return 0;
  };
  CallFixture fixture;
  std::string answer;
  ASSERT_EQ(fixture.Echo("plain", &answer), 0);
  RpcBinding *binding = fixture.Binding();
  counted = binding;
  InstalledHooks installed(&hooks);

  // After a write timed out: every connection closed, then activated.
  const int closed = g_closed.load();
  const int activated = g_activated.load();
  binding->RunTransportHooksAllIps();
  EXPECT_TRUE(Eventually([&] { return g_activated.load() == activated + 1; }));
  EXPECT_EQ(g_closed.load(), closed + 1);

  // The first nonzero transport port is kept; each port taken while none
  // was set announces the connection.
  const int announced = g_address_set.load();
  binding->SetRdmaPort(0);
  EXPECT_TRUE(Eventually([&] { return g_address_set.load() == announced + 1; }));
  binding->SetRdmaPort(7000);
  EXPECT_TRUE(Eventually([&] { return binding->rdma_port() == 7000; }));
  EXPECT_EQ(g_address_set.load(), announced + 2);
  binding->SetRdmaPort(7001);
  ASSERT_EQ(fixture.Echo("after", &answer), 0);  // the RPC thread went past any step
  EXPECT_EQ(binding->rdma_port(), 7000);
  EXPECT_EQ(g_address_set.load(), announced + 2);

  // A bulk request activates the connection once its capability exchange
  // ended (more than 16 replies seen), and only once.
  fs::RpcBindingRequest request;
  const auto bulk = [&] { binding->SendRequest(1234, 1, &request, nullptr); };
  bulk();
  for (int i = 0; i < 17; ++i) ASSERT_EQ(fixture.Echo("count", &answer), 0);
  EXPECT_EQ(g_activated.load(), activated + 1);  // echo requests never activate
  bulk();
  bulk();
  EXPECT_EQ(g_activated.load(), activated + 2);
}

// A program of number 1234, whose requests switch a connection to the
// transport once its capability exchange ended.
class BulkProgram : public RpcProgram {
 public:
  BulkProgram() : RpcProgram(1234) {}
  int HandleCall(RpcBinding *, RpcCallContext *context, uint16_t, int32_t,
                 const uint8_t *) override {
    return RpcBinding::ReplyWithMessage(context, fs::RpcBindingRequest());
  }
};

// The administration listing of the client's slot (asked for from the
// server's slot) names a connection switched to the transport in field 11,
// hooks or not; field 29 stays for a transport that takes a binding over.
TEST_F(TransportHookSitesTest, TheListingNamesAConnectionSwitchedToTheTransportInField11) {
  CallFixture fixture;
  BulkProgram bulk;
  fixture.server->server().RegisterProgram(&bulk, RpcCpuOfThreadIndex(0));
  std::string answer;
  ASSERT_EQ(fixture.Echo("hello", &answer), 0);
  RpcBinding *binding = fixture.Binding();
  binding->SetRdmaPort(7000);
  for (int i = 0; i < 17; ++i) ASSERT_EQ(fixture.Echo("count", &answer), 0);
  EXPECT_EQ(binding->rdma_port(), 7000);
  RpcBinding *admin = GetBindingToOn(fixture.instance, LoopbackRequest(fixture.client->port(), 0));
  const auto switched = [&] {
    fs::QueryBindingsRequest query;
    query.set_detailed(true);
    fs::QueryBindingsResponse listing;
    EXPECT_EQ(admin->SendRequest(3001, fs::QueryBindingProc, &query, &listing), 0);
    std::vector<bool> flags;
    for (const fs::RpcConnectionInfo &info : listing.connections()) {
      if (info.bindingid() != reinterpret_cast<uintptr_t>(binding) || info.sock() < 0) continue;
      EXPECT_FALSE(info.flag29());
      flags.push_back(info.flag11());
    }
    return flags;
  };
  EXPECT_EQ(switched(), std::vector<bool>{false});
  fs::RpcBindingRequest request, reply;
  ASSERT_EQ(binding->SendRequest(1234, 1, &request, &reply), 0);
  EXPECT_EQ(switched(), std::vector<bool>{true});
}

TEST_F(TransportHookSitesTest, APeerOfAnotherServerProcessLeavesTheBindingThroughTheRemovedHook) {
  RdmaTransportHooks hooks{};
  hooks.peer_removed = [](RpcPeer *) { ++g_removed; };
  InstalledHooks installed(&hooks);
  CallFixture fixture;
  // The binding expects another process behind the address than the one
  // that answers there (a server of our own naming itself in its reply).
  uint16_t port = 0;
  const int listener = ListenLoopback(&port);
  fs::RpcBindingRequest ask = LoopbackRequest(port, 1);
  ask.set_peerid(0x5eed5eedULL);
  RpcBinding *binding = GetBindingToOn(fixture.instance, ask);
  Completion done;
  fs::RpcBindingRequest request;
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, nullptr, {}, {}, Completion::Done,
                                 &done),
            0);
  RawPeer peer(accept(listener, nullptr, nullptr), FrameLayout::kPlain);
  ASSERT_TRUE(peer.Read(FrameKeyContext{}));
  fs::RpcHeader header;
  FillReplyHeader(peer.decoder().header(), 0, false, false, nullptr, &header);
  header.set_peerid(0xd1ffe7e5ULL);
  OutgoingFrame frame;
  frame.layout = FrameLayout::kPlain;
  std::string bytes;
  ASSERT_EQ(EncodeMessageFrame(frame, &header, request, &bytes), 0);
  ASSERT_TRUE(peer.Send(bytes));
  EXPECT_EQ(done.Wait(), kRpcConnectionClosed);
  EXPECT_EQ(g_removed.load(), 1);
  close(listener);
}

// The sender's RDMA information goes in the request header while the
// header stays within 511 bytes with it, and is left out beyond.
TEST_F(TransportHookSitesTest, TheRdmaInformationTravelsOnlyInAHeaderOfAtMost511Bytes) {
  RdmaTransportHooks hooks{};
  hooks.fill_access_data = [](RpcPeer *, fs::RdmaAccessInfo *info) {
    for (int i = 0; i < g_endpoints.load(); ++i) {
      fs::RdmaConnectInfo *endpoint = info->add_endpoints();
      endpoint->set_word1(uint32_t(i));
      endpoint->set_long5(UINT64_MAX);
    }
  };
  InstalledHooks installed(&hooks);
  CallFixture fixture;
  struct Case {
    int endpoints;
    bool sent;
  };
  // One endpoint takes 15 bytes: 10 fit beside the header, 40 do not.
  for (const Case &c : {Case{1, true}, Case{10, true}, Case{40, false}}) {
    SCOPED_TRACE(c.endpoints);
    g_endpoints = c.endpoints;
    uint16_t port = 0;
    const int listener = ListenLoopback(&port);
    RpcBinding *binding = GetBindingToOn(fixture.instance, LoopbackRequest(port, 1));
    Completion done;
    fs::RpcBindingRequest request;
    ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, nullptr, {}, {},
                                   Completion::Done, &done),
              0);
    {
      RawPeer peer(accept(listener, nullptr, nullptr), FrameLayout::kPlain);
      EXPECT_TRUE(peer.Read(FrameKeyContext{}));
      const fs::RpcHeader &header = peer.decoder().header();
      EXPECT_EQ(header.has_rdmainfo(), c.sent);
      if (c.sent) {
        fs::RdmaAccessInfo info;
        EXPECT_TRUE(info.ParseFromString(header.rdmainfo()));
        EXPECT_EQ(info.endpoints_size(), c.endpoints);
        // The header without the field's tag (2 bytes) and length.
        EXPECT_LE(header.ByteSizeLong() - 3 - (header.rdmainfo().size() > 127 ? 1 : 0), 511u);
      }
    }
    // The peer went away unanswered.
    EXPECT_NE(done.Wait(), 0);
    close(listener);
  }
  g_endpoints = 0;
}

constexpr uint16_t kAdminProgram = 3001;

TEST_F(TransportHookSitesTest, AdministrationAsksTheHooksForRdmaFiguresAndBindingStatistics) {
  CallFixture fixture;
  std::string answer;
  ASSERT_EQ(fixture.Echo("hello", &answer), 0);
  RpcBinding *binding = fixture.Binding();
  fs::RdmaDumpServerInfoRequest dump;
  fs::RdmaListEndPointRequest list;
  fs::RdmaDumpServerInfoResponse dumped;
  fs::RdmaListEndPointResponse listed;
  fs::QueryBindingsRequest query;
  query.set_detailed(true);
  fs::QueryBindingsResponse bindings;

  // Without hooks: no transport to ask.
  ASSERT_EQ(binding->SendRequest(kAdminProgram, fs::RdmaDumpServerInfoProc, &dump, &dumped), 0);
  EXPECT_EQ(dumped.status(), kNoTransport);
  ASSERT_EQ(binding->SendRequest(kAdminProgram, fs::RdmaListEndPointProc, &list, &listed), 0);
  EXPECT_EQ(listed.status(), kNoTransport);

  RdmaTransportHooks hooks{};
  // The hooks answer later, from a thread of their own.
  hooks.dump_server_info = [](const void *call, TransportContinuation done, void *data) {
    auto *response = static_cast<fs::RdmaDumpServerInfoResponse *>(
        static_cast<const RdmaAdminCall *>(call)->response);
    std::thread([=] {
      response->set_num3(33);
      done(data, 0);
    }).detach();
  };
  hooks.list_end_points = [](const void *call, TransportContinuation done, void *data) {
    static_cast<fs::RdmaListEndPointResponse *>(static_cast<const RdmaAdminCall *>(call)->response)
        ->set_num2(8);
    done(data, 5);
  };
  hooks.binding_statistics = [](RpcBinding *, void *record) {
    static_cast<fs::RpcConnectionInfo *>(record)->set_num30(30);
  };
  InstalledHooks installed(&hooks);
  ASSERT_EQ(binding->SendRequest(kAdminProgram, fs::RdmaDumpServerInfoProc, &dump, &dumped), 0);
  EXPECT_EQ(dumped.status(), 0);
  EXPECT_EQ(dumped.num3(), 33u);
  ASSERT_EQ(binding->SendRequest(kAdminProgram, fs::RdmaListEndPointProc, &list, &listed), 0);
  EXPECT_EQ(listed.status(), 5);
  EXPECT_EQ(listed.num2(), 8u);
  ASSERT_EQ(binding->SendRequest(kAdminProgram, fs::QueryBindingProc, &query, &bindings), 0);
  ASSERT_EQ(bindings.status(), 0);
  ASSERT_GT(bindings.connections_size(), 0);
  for (const fs::RpcConnectionInfo &info : bindings.connections()) {
    EXPECT_EQ(info.num30(), 30);
    EXPECT_FALSE(info.flag29());
  }
}

// A program whose binding's traffic a transport carries: it reads the
// call's data exactly and answers with a prepared reply, and notes what
// each step ended with.
class TransportServedProgram : public RpcProgram {
 public:
  static constexpr int kProgram = 5077;
  TransportServedProgram() : RpcProgram(kProgram) {}
  int HandleCall(RpcBinding *binding, RpcCallContext *context, uint16_t, int32_t,
                 const uint8_t *) override {
    binding->set_transport_served(true);
    context_ = context;
    RpcBinding::GetDataExact(context, {{buffer_, sizeof buffer_}}, 1, DataRead, this);
    return 0;
  }
  std::atomic<int> read_result{-1};
  std::atomic<int> reply_result{-1};

 private:
  static void DataRead(void *data, int32_t result) {
    auto *self = static_cast<TransportServedProgram *>(data);
    self->read_result = result;
    RpcBinding::SendPreparedReply(self->context_, {{self->buffer_, sizeof self->buffer_}},
                                  ReplySent, self);
  }
  static void ReplySent(void *data, int32_t result) {
    static_cast<TransportServedProgram *>(data)->reply_result = result;
  }
  RpcCallContext *context_ = nullptr;
  char buffer_[8] = {};
};

TEST_F(TransportHookSitesTest, ABindingTheTransportServesReadsDataAndRepliesThroughItsHooks) {
  RdmaTransportHooks hooks{};
  hooks.get_data_exact = [](RpcCallContext *, const iovec *buffers, int count,
                            TransportContinuation done, void *data) {
    ++g_data_reads;
    if (count == 1 && buffers[0].iov_len == 8) memcpy(buffers[0].iov_base, "rdmadata", 8);
    done(data, 0);
  };
  hooks.send_prepared_reply = [](const iovec *, int count, TransportContinuation done,
                                 void *data) {
    ++g_prepared_replies;
    std::thread([=] { done(data, count == 1 ? 0 : 22); }).detach();
  };
  for (const bool installed : {false, true}) {
    RdmaTransportHooks empty{};
    InstalledHooks table(installed ? &hooks : &empty);
    CallFixture fixture;
    TransportServedProgram program;
    fixture.server->server().RegisterProgram(&program, RpcCpuOfThreadIndex(0));
    RpcBinding *binding = fixture.Binding();
    binding->set_call_timeout_ms(300);
    fs::RpcBindingRequest request;
    char data[8] = "payload";
    // The answer travels through the transport, so the call itself times out.
    EXPECT_EQ(binding->SendRequest(TransportServedProgram::kProgram, 1, &request, nullptr,
                                   {{data, sizeof data}}),
              kRpcTimedOut);
    EXPECT_TRUE(Eventually([&] { return program.reply_result.load() != -1; }));
    EXPECT_EQ(program.read_result.load(), installed ? 0 : kNoTransport);
    EXPECT_EQ(program.reply_result.load(), installed ? 0 : kNoTransport);
  }
  EXPECT_EQ(g_data_reads.load(), 1);
  EXPECT_EQ(g_prepared_replies.load(), 1);
}

// Data a transport already moved: an exact read of no buffers ends at once,
// one of the expected count of buffers goes to the transport's direct read,
// any other count is refused.
TEST_F(TransportHookSitesTest, AnExactReadOfDataTheTransportMovedTakesTheExpectedBufferCount) {
  RdmaTransportHooks hooks{};
  hooks.get_data_exact_direct = [](RpcCallContext *, const iovec *buffers, int count,
                                   TransportContinuation done, void *data) {
    ++g_direct_reads;
    for (int i = 0; i < count; ++i) memset(buffers[i].iov_base, 'r', buffers[i].iov_len);
    std::thread([=] { done(data, 0); }).detach();
  };
  struct Case {
    const char *name;
    size_t buffers;
    size_t expected;
    bool installed;
    int result;
    int direct_reads;
  } cases[] = {
      {"no buffers", 0, 2, true, 0, 0},
      {"the expected count", 2, 2, true, 0, 1},
      {"the expected count, no transport", 2, 2, false, kNoTransport, 0},
      {"fewer than expected", 1, 2, true, kRpcDataLength, 0},
      {"more than expected", 3, 2, true, kRpcDataLength, 0},
  };
  CallFixture fixture;
  const int server_cpu = RpcCpuOfThreadIndex(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_direct_reads = 0;
    RdmaTransportHooks empty{};
    InstalledHooks table(c.installed ? &hooks : &empty);
    fs::RpcBindingRequest request;
    Completion answered;
    ASSERT_EQ(fixture.Binding()->SendRequest(kEchoProgram, kHold, &request, nullptr, {}, {},
                                             Completion::Done, &answered),
              0);
    const std::vector<RpcCallContext *> held = fixture.echo.WaitForHeld(1);
    ASSERT_EQ(held.size(), 1u);
    RpcCallContext *context = held[0];
    RpcCallContext::State before = RpcCallContext::Idle;
    RunOnSlot(fixture.instance, server_cpu, [&] {
      before = context->state;
      context->state = RpcCallContext::DataMovedByTransport;
    });
    std::string storage(c.buffers * 4, 'x');
    std::vector<iovec> buffers;
    for (size_t i = 0; i < c.buffers; ++i) buffers.push_back({&storage[i * 4], 4});
    Completion read;
    RpcBinding::GetDataExact(context, buffers, c.expected, Completion::Done, &read);
    EXPECT_EQ(read.Wait(), c.result);
    EXPECT_EQ(g_direct_reads.load(), c.direct_reads);
    EXPECT_EQ(storage, std::string(storage.size(), c.direct_reads ? 'r' : 'x'));
    RunOnSlot(fixture.instance, server_cpu, [&] { context->state = before; });
    fs::RpcBindingRequest out;
    ASSERT_EQ(RpcBinding::ReplyWithMessage(context, out), 0);
    EXPECT_EQ(answered.Wait(), 0);
  }
  EXPECT_EQ(g_data_reads.load(), 0);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
