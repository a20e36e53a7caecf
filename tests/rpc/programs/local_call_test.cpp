#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "rpc/call_test_support.h"
#include "rpc/binding/binding_table.h"
#include "rpc/rpc_log_test.h"
#include "rpc/server/rpc_server.h"

namespace tesk {
namespace testing_rpc {
namespace {

struct LocalCase {
  const char *name;
  bool loopback;      // else the server's first local address
  uint32_t flags;
  uint16_t program;
  int expected;
  bool runs_locally;  // no connection is accepted
};

TEST(LocalCallTest, CallsToTheOwnServerRunWithoutASocketUnlessAConnectionIsAskedFor) {
  const int instance = NextTestInstance();
  InstallBindingLayer();
  EchoProgram echo;
  LoopServer server(instance, 0);
  server.server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
  ASSERT_GT(server.port(), 0);
  // The loop's wake-up connection (to its own listener) is accepted before
  // counting. The instance's count may hold what earlier servers of the
  // process accepted on it.
  const auto initial = GetRpcInstanceStats(instance).connections.load();
  server.server().Wakeup();
  for (int i = 0; i < 1000 && GetRpcInstanceStats(instance).connections.load() == initial; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(GetRpcInstanceStats(instance).connections.load(), initial);
  const LocalCase cases[] = {
      {"own address", false, 0, kEchoProgram, 0, true},
      {"loopback", true, 0, kEchoProgram, 0, true},
      {"no such program", false, 0, 5999, kRpcErrorReply, true},
      {"a connection asked for", false, kNoLocalBindingFlag, kEchoProgram, 0, false},
  };
  for (const LocalCase &c : cases) {
    fs::RpcBindingRequest where;
    const IpAddr address = c.loopback ? IpAddr(0x7f000001) : server.server().local_ip(0);
    address.ToIPAddress(where.add_ips());
    where.set_port(server.port());
    where.set_moduleidx(0);
    where.set_flags(c.flags);
    RpcBinding *binding = GetBindingToOn(instance, where);
    const auto before = GetRpcInstanceStats(instance).connections.load();
    fs::RpcBindingRequest request, reply;
    request.set_text13(c.name);
    char data[] = "bulk";
    char back[16] = {};
    const int result = binding->SendRequest(c.program, kEcho, &request, &reply,
                                            {{data, 4}}, {{back, sizeof back}});
    EXPECT_EQ(result, c.expected) << c.name;
    if (c.expected == 0) {
      EXPECT_EQ(reply.text13(), std::string(c.name) + "!") << c.name;
      EXPECT_STREQ(back, "bulk") << c.name;
    }
    // A connection asked for counts at both of its ends.
    const auto connections = GetRpcInstanceStats(instance).connections.load() - before;
    EXPECT_EQ(connections, c.runs_locally ? 0u : 2u) << c.name;
    EXPECT_EQ(binding->state() == RpcBinding::State::kLocal, c.runs_locally) << c.name;
  }
}

// A server of slot 0 with the echo program, called through its local
// binding.
class LocalCallRulesTest : public ::testing::Test {
 protected:
  LocalCallRulesTest() : instance_(NextTestInstance()), server_(instance_, 0) {
    server_.server().RegisterProgram(&echo_, RpcCpuOfThreadIndex(0));
    fs::RpcBindingRequest where = LoopbackRequest(server_.port(), 0);
    binding_ = GetBindingToOn(instance_, where);
  }

  // The binding layer is in place before the server starts.
  const bool layer_ = (InstallBindingLayer(), true);
  const int instance_;
  EchoProgram echo_;
  LoopServer server_;
  RpcBinding *binding_ = nullptr;
};

TEST_F(LocalCallRulesTest, BuffersWithoutAMessageAreTheMessage) {
  ASSERT_EQ(binding_->state(), RpcBinding::State::kLocal);
  fs::RpcBindingRequest request, reply;
  request.set_text13(std::string(40, 'm'));
  std::string bytes = request.SerializeAsString();
  ASSERT_GT(bytes.size(), 30u);
  // Three pieces of one serialised request.
  std::vector<iovec> pieces = {{&bytes[0], 10}, {&bytes[10], 20}, {&bytes[30], bytes.size() - 30}};
  char back[8] = {};
  ASSERT_EQ(binding_->SendRequest(kEchoProgram, kEcho, nullptr, &reply, pieces, {{back, 8}}), 0);
  EXPECT_EQ(reply.text13(), std::string(40, 'm') + "!");
  EXPECT_STREQ(back, "") << "no bulk data went with the call";
}

TEST_F(LocalCallRulesTest, RepliesTheCallerCannotTakeEndItWithTheirResult) {
  struct Case {
    const char *name;
    uint16_t procedure;
    int expected;
    const char *line;
  } cases[] = {
      {"buffer that is no reply message", kBufferReply, -2,
       "local reply: parse from IOV failed"},
      {"message that does not serialise", kUnsendableReply, -1,
       "******* local serialize failed"},
  };
  for (const Case &c : cases) {
    fs::RpcBindingRequest request;
    request.set_text13("\xff\xff\xff");
    fs::RpcHeader reply;  // its required fields are not in the answer
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(binding_->SendRequest(kEchoProgram, c.procedure, &request, &reply), c.expected)
        << c.name;
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << log;
  }
}

TEST_F(LocalCallRulesTest, ARequestTooLargeToPrepareFailsWithForty) {
  fs::RpcBindingRequest request;
  request.set_text13(std::string(0xFFFFFF, 'x'));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(binding_->SendRequest(kEchoProgram, kEcho, &request, nullptr), kRpcErrorReply);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("localrpc: msglen"), std::string::npos) << log;
  EXPECT_EQ(echo_.calls.load(), 0);
}

TEST_F(LocalCallRulesTest, AReplyMessageGoesToTheRawConsumerOfACallWithoutOne) {
  struct Raw {
    std::mutex mutex;
    std::string bytes;
    static void Take(void *data, size_t length, const uint8_t *bytes) {
      auto *raw = static_cast<Raw *>(data);
      std::lock_guard<std::mutex> lock(raw->mutex);
      raw->bytes.assign(reinterpret_cast<const char *>(bytes), length);
    }
  } raw;
  struct Start {
    WorkItemHeader item{};
    RpcCall call;
    fs::RpcBindingRequest request;
    static void Run(void *data, int32_t) {
      auto *start = static_cast<Start *>(data);
      start->call.binding->StartCall(&start->call);
    }
  } start;
  Completion done;
  start.request.set_text13("raw");
  start.call.binding = binding_;
  start.call.program = kEchoProgram;
  start.call.procedure = kEcho;
  start.call.request = &start.request;
  start.call.raw_reply = Raw::Take;
  start.call.raw_reply_data = &raw;
  start.call.completion = Completion::Done;
  start.call.user_data = &done;
  // Asked from the server's own RPC thread, as a step of the library would.
  PostToSlot(instance_, RpcCpuOfThreadIndex(0), &start.item, Start::Run, &start, 0);
  ASSERT_EQ(done.Wait(), 0);
  fs::RpcBindingRequest reply;
  std::lock_guard<std::mutex> lock(raw.mutex);
  ASSERT_TRUE(reply.ParseFromString(raw.bytes));
  EXPECT_EQ(reply.text13(), "raw!");
}

// Calls of the process's own binding run in this process: however long
// their program takes, no time-out fails them. The clock is installed
// before the server starts, so that its scan runs on it.
TEST(LocalCallTimeoutTest, AHeldLocalCallIsNeverTimedOut) {
  ManualClock clock;
  ScopedClockOverride override_clock(clock);
  const int instance = NextTestInstance();
  InstallBindingLayer();
  EchoProgram echo;
  LoopServer server(instance, 0);
  server.server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
  RpcBinding *binding = GetBindingToOn(instance, LoopbackRequest(server.port(), 0));
  ASSERT_EQ(binding->state(), RpcBinding::State::kLocal);
  binding->set_call_timeout_ms(300);
  Completion held;
  fs::RpcBindingRequest request, reply;
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kHold, &request, &reply, {}, {}, Completion::Done,
                                 &held),
            0);
  auto contexts = echo.WaitForHeld(1);
  ASSERT_EQ(contexts.size(), 1u);
  CapturedRpcLog log(RpcLogTarget{instance, 0});
  RunScans(clock, instance, {RpcCpuOfThreadIndex(0)}, 10);  // past the 300 ms
  {
    std::lock_guard<std::mutex> lock(held.mutex);
    EXPECT_FALSE(held.done);
  }
  EXPECT_EQ(log.Text(), "");
  fs::RpcBindingRequest answer;
  answer.set_text13("late");
  ASSERT_EQ(RpcBinding::ReplyWithMessage(contexts[0], answer), 0);
  EXPECT_EQ(held.Wait(), 0);
  EXPECT_EQ(reply.text13(), "late");
}

// A caller that takes the reply as raw bytes has no buffers for bulk data:
// a program of this process that answers it with some breaks the rule of
// local replies.
TEST(LocalCallDeathTest, BulkDataForARawReplyCallerEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        InstallBindingLayer();
        const int instance = NextTestInstance();
        EchoProgram echo;  // answers with the call's data
        LoopServer server(instance, 0);
        server.server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
        RpcBinding *binding = GetBindingToOn(instance, LoopbackRequest(server.port(), 0));
        if (binding->state() != RpcBinding::State::kLocal) return;
        fs::RpcBindingRequest request;
        char data[] = "bulk";
        binding->SendRequest(kEchoProgram, kEcho, &request, nullptr, {{data, 4}}, {}, nullptr,
                             nullptr, nullptr, nullptr, true, false,
                             [](void *, size_t, const uint8_t *) {}, nullptr);
      },
      "Assertion failed: !iwa->IsJavaCall\\(\\)");
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
