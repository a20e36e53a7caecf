// The host's own RPC server and raw calls (operation table slots 1-4) over
// real loopback sockets: a host started with StartHostRpc answers, through
// SendHostReply, a request that a binding of GetBindingForAddresses sends
// with SendHostRequest.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "async/host/async_ops_table.h"
#include "async/host/host_bootstrap.h"
#include "common.pb.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/runtime/rpc_call_layer.h"
#include "rpc/server/rpc_threads.h"
#include "support/reserved_port.h"
#include "testcluster/cluster_folder.h"

namespace tesk {
namespace {

// Slots 1 and 2 take values they do not read first (after the service
// name for slot 1).
using StartFn = int (*)(const char *, void *, uint16_t, int32_t, const int32_t *, int32_t, int32_t,
                        bool, RpcCallHook);
using BindingFn = RpcBinding *(*)(void *, void *, const IpAddr *, int32_t, uint16_t, uint32_t);
using RequestFn = int (*)(RpcBinding *, uint16_t, uint16_t, const uint8_t *, int32_t, ReplyCopy,
                          void *, WorkItemCallback, void *);
using ReplyFn = int (*)(RpcCallContext *, const uint8_t *, int32_t, WorkItemCallback, void *);

template <typename F>
F SlotFn(int slot) {
  return reinterpret_cast<F>(AsyncOpsTable[slot]);
}

constexpr int32_t kHostProgram = 5031;

// What the host's handler saw and how its reply ended.
struct Served {
  std::atomic<int> calls{0};
  std::atomic<int32_t> program{0};
  std::atomic<int> procedure{0};
  std::promise<int> reply_sent;
};
Served *g_served = nullptr;

void ReplySent(void *, int32_t result) { g_served->reply_sent.set_value(result); }

// The host: answers every call with "<procedure>:<text of the request>",
// on the RPC thread, without waiting.
int HostHandler(int, RpcBinding *, RpcCallContext *context, int32_t program_id,
                uint16_t procedure, const uint8_t *request, int32_t request_length) {
  g_served->calls.fetch_add(1);
  g_served->program.store(program_id);
  g_served->procedure.store(procedure);
  fs::RpcBindingRequest asked, answer;
  asked.ParseFromArray(request, request_length);
  answer.set_text13(std::to_string(procedure) + ":" + asked.text13());
  const std::string bytes = answer.SerializeAsString();
  return SlotFn<ReplyFn>(kSlotSendHostReply)(context,
                                            reinterpret_cast<const uint8_t *>(bytes.data()),
                                            static_cast<int32_t>(bytes.size()), ReplySent,
                                            nullptr);
}

// The caller's end of one request.
struct Caller {
  std::string reply;
  std::promise<int> done;
  static void Copy(int32_t length, const uint8_t *bytes, void *arg) {
    static_cast<Caller *>(arg)->reply.assign(reinterpret_cast<const char *>(bytes), length);
  }
  static void Done(void *data, int32_t error) {
    static_cast<Caller *>(data)->done.set_value(error);
  }
};

// A host on slot 0 of a non-secure default cluster, stopped at the end.
class HostRpc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(folder_.Create(), 0);
    ASSERT_EQ(folder_.WriteClustersFile({{"hostrpc.test", false, {"127.0.0.1:7222"}}}), 0);
    setenv("TESK_HOME", folder_.home().c_str(), 1);
    ASSERT_EQ(SlotFn<int (*)(bool)>(kSlotInitDefaultClusterSecurity)(false), 0);
    unsetenv("TESK_HOME");
    g_served = &served_;
    // The host starts the RPC threads itself: those an earlier test of the
    // process left running are stopped first.
    StopRpcThreadsForTest();
    InstallBindingLayer();
    const int32_t programs[] = {kHostProgram};
    // The host names its port; the start answers 0.
    port_ = reserved_.port();
    ASSERT_EQ(SlotFn<StartFn>(kSlotStartHostRpc)("hosttest", nullptr, port_, 0, programs, 1, 0,
                                                 false, HostHandler),
              0);
    // A slot that serves already answers 0 again.
    EXPECT_EQ(SlotFn<StartFn>(kSlotStartHostRpc)("hosttest", nullptr, port_, 0, programs, 1, 0,
                                                 false, HostHandler),
              0);
  }
  void TearDown() override {
    StopRpcThreadsForTest();
    SetRpcCallHook(nullptr);
    SetRpcCallLayer(nullptr);
    g_served = nullptr;
  }

  // One request over `binding`: (error, reply text).
  std::pair<int, std::string> Ask(RpcBinding *binding, uint16_t procedure,
                                  const std::string &text) {
    fs::RpcBindingRequest request;
    request.set_text13(text);
    const std::string bytes = request.SerializeAsString();
    Caller caller;
    std::future<int> done = caller.done.get_future();
    const int sent = SlotFn<RequestFn>(kSlotSendHostRequest)(
        binding, kHostProgram, procedure, reinterpret_cast<const uint8_t *>(bytes.data()),
        static_cast<int32_t>(bytes.size()), Caller::Copy, &caller, Caller::Done, &caller);
    if (sent != 0) return {sent, ""};
    const int error = done.get();
    fs::RpcBindingRequest reply;
    EXPECT_TRUE(reply.ParseFromString(caller.reply));
    return {error, reply.text13()};
  }

  testcluster::ClusterFolder folder_;
  testing::ReservedPort reserved_;
  Served served_;
  uint16_t port_ = 0;
};

IpAddr Ipv6Loopback() {
  uint8_t bytes[16] = {};
  bytes[15] = 1;
  return IpAddr::FromIpv6Bytes(bytes, sizeof bytes);
}

TEST_F(HostRpc, ARequestTravelsToTheHostAndItsReplyBack) {
  struct Case {
    const char *what;
    IpAddr address;
  } cases[] = {{"IPv4", IpAddr(0x7f000001)}, {"IPv6", Ipv6Loopback()}};
  uint16_t procedure = 40;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RpcBinding *binding = SlotFn<BindingFn>(kSlotGetBindingForAddresses)(
        nullptr, nullptr, &c.address, 1, port_, kNoLocalBindingFlag);
    ASSERT_NE(binding, nullptr);
    EXPECT_NE(binding->state(), RpcBinding::State::kLocal);
    ASSERT_EQ(binding->address_count(), 1);
    EXPECT_EQ(binding->address(0), c.address);
    served_.reply_sent = std::promise<int>();
    std::future<int> reply_sent = served_.reply_sent.get_future();
    const int calls = served_.calls.load();
    const std::pair<int, std::string> answer = Ask(binding, ++procedure, c.what);
    EXPECT_EQ(answer.first, 0);
    EXPECT_EQ(answer.second, std::to_string(procedure) + ":" + c.what);
    EXPECT_EQ(served_.calls.load(), calls + 1);
    EXPECT_EQ(served_.program.load(), kHostProgram);
    EXPECT_EQ(served_.procedure.load(), procedure);
    EXPECT_EQ(reply_sent.get(), 0);
  }
}

// Only an address the server found among its own takes the in-process
// path; another loopback address is reached through a connection.
TEST_F(HostRpc, OnlyTheServersOwnAddressesAreCalledInProcess) {
  struct Case {
    const char *what;
    IpAddr address;
    bool in_process;
  } cases[] = {{"own loopback address", IpAddr(0x7f000001), true},
               {"another loopback address", IpAddr(0x7f000002), false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    RpcBinding *binding =
        SlotFn<BindingFn>(kSlotGetBindingForAddresses)(nullptr, nullptr, &c.address, 1, port_, 0);
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->state() == RpcBinding::State::kLocal, c.in_process);
    if (c.in_process) continue;
    served_.reply_sent = std::promise<int>();
    std::future<int> reply_sent = served_.reply_sent.get_future();
    const std::pair<int, std::string> answer = Ask(binding, 7, c.what);
    EXPECT_EQ(answer.first, 0);
    EXPECT_EQ(answer.second, std::string("7:") + c.what);
    EXPECT_EQ(reply_sent.get(), 0);
  }
}

TEST_F(HostRpc, AProgramTheHostDoesNotServeFailsAtTheCaller) {
  const IpAddr address(0x7f000001);
  RpcBinding *binding = SlotFn<BindingFn>(kSlotGetBindingForAddresses)(
      nullptr, nullptr, &address, 1, port_, kNoLocalBindingFlag);
  ASSERT_NE(binding, nullptr);
  Caller caller;
  std::future<int> done = caller.done.get_future();
  ASSERT_EQ(SlotFn<RequestFn>(kSlotSendHostRequest)(binding, kHostProgram + 1, 1, nullptr, 0,
                                                    Caller::Copy, &caller, Caller::Done, &caller),
            0);
  // The host's server closes a connection that asks for a program it does
  // not serve; the caller sees its connection go.
  EXPECT_EQ(done.get(), kRpcConnectionClosed);
  EXPECT_EQ(served_.calls.load(), 0);
}

TEST(HostRpcArguments, BadArgumentsAreRefusedWith22) {
  const IpAddr v4(0x7f000001), v6 = Ipv6Loopback(), none;
  const auto binding_for = SlotFn<BindingFn>(kSlotGetBindingForAddresses);
  struct Case {
    const char *what;
    std::vector<IpAddr> addresses;
    bool null_list;
    uint16_t port;
  } refused[] = {
      {"null list", {v4}, true, 7000},
      {"count 0", {}, false, 7000},
      {"no IPv4 or IPv6 address", {none, none}, false, 7000},
      {"more than 16 addresses", std::vector<IpAddr>(17, v4), false, 7000},
      {"port 0", {v4}, false, 0},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    errno = 0;
    EXPECT_EQ(binding_for(nullptr, nullptr, c.null_list ? nullptr : c.addresses.data(),
                          static_cast<int32_t>(c.addresses.size()), c.port, 0),
              nullptr);
    EXPECT_EQ(errno, EINVAL);
  }
  // Addresses of no family are skipped; both families are kept.
  const IpAddr mixed[] = {v4, none, v6};
  RpcBinding *binding = binding_for(nullptr, nullptr, mixed, 3, 40123, 0);
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->address_count(), 2);
  EXPECT_EQ(binding->port(), 40123);

  const auto send = SlotFn<RequestFn>(kSlotSendHostRequest);
  Caller caller;
  const uint8_t garbage[] = {0xff, 0xff, 0xff};
  EXPECT_EQ(send(nullptr, kHostProgram, 1, nullptr, 0, nullptr, nullptr, Caller::Done, &caller),
            22);
  EXPECT_EQ(send(binding, kHostProgram, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr), 22);
  EXPECT_EQ(send(binding, kHostProgram, 1, garbage, 3, nullptr, nullptr, Caller::Done, &caller),
            22);
  EXPECT_EQ(send(binding, kHostProgram, 1, nullptr, 4, nullptr, nullptr, Caller::Done, &caller),
            22);
  EXPECT_EQ(send(binding, kHostProgram, 1, garbage, -1, nullptr, nullptr, Caller::Done, &caller),
            22);

  const auto reply = SlotFn<ReplyFn>(kSlotSendHostReply);
  EXPECT_EQ(reply(nullptr, garbage, 3, nullptr, nullptr), 22);

  const auto start = SlotFn<StartFn>(kSlotStartHostRpc);
  const int32_t programs[] = {kHostProgram};
  EXPECT_EQ(start("h", nullptr, 0, 0, programs, 1, 0, false, nullptr), -22);
  EXPECT_EQ(start("h", nullptr, 0, 0, programs, 1, 4, false, HostHandler), -22);
  EXPECT_EQ(start("h", nullptr, 0, 0, nullptr, 1, 0, false, HostHandler), -22);
}

}  // namespace
}  // namespace tesk
