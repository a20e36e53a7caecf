// A client server given parse offload CPUs: reply messages from its
// threshold on are parsed on CPU slots 15 onward in turn, shorter ones on
// the RPC thread, and the call goes on with its data and result as if the
// RPC thread had parsed it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "rpc/binding/binding_table.h"
#include "rpc/call_test_support.h"
#include "rpc/rpc_log_test.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr int32_t kThreshold = 10;

class ReplyParseOffloadTest : public ::testing::Test {
 protected:
  // The clock is installed before the servers start, so that their timers
  // and every deadline use it.
  ReplyParseOffloadTest() : override_(clock_), instance(NextTestInstance()) {
    InstallBindingLayer();
    server.reset(new LoopServer(instance, 0));
    server->server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
    RpcServerInitParams params;
    params.reply_offload_count = 2;
    params.reply_offload_threshold = kThreshold;
    client.reset(new LoopServer(instance, 1, params));
  }
  ~ReplyParseOffloadTest() override {
    client.reset();
    server.reset();
  }
  RpcBinding *Binding() { return GetBindingToOn(instance, LoopbackRequest(server->port(), 1)); }

  // The CPU slots of the "Deserialize" lines of `log`, in order.
  static std::vector<int> ParseCpus(const std::string &log) {
    static const std::regex line(" Deserialize 5001\\.1 at cpu (\\d+) wa ");
    std::vector<int> cpus;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
      cpus.push_back(std::stoi((*it)[1].str()));
    }
    return cpus;
  }

  ManualClock clock_;
  ScopedClockOverride override_;
  FrameLayoutKeeper layout;
  const int instance;
  EchoProgram echo;
  std::unique_ptr<LoopServer> server;
  std::unique_ptr<LoopServer> client;
  DispatcherThread first_parse_slot{instance, 15};
  DispatcherThread second_parse_slot{instance, 16};
};

TEST_F(ReplyParseOffloadTest, LongRepliesTakeTheParseSlotsInTurnWithTheirData) {
  struct Case {
    const char *what;
    size_t text;         // length of the echoed text
    size_t data;         // bytes of bulk data echoed back
    bool offloaded;
  };
  const Case cases[] = {
      {"long message", 200, 0, true},
      {"short message", 2, 0, false},
      {"long message, data in its frame", 200, 100, true},
      {"long message, data read from the socket", 200, 200000, true},
      {"short message, data read from the socket", 2, 200000, false},
  };
  CapturedRpcLog log(RpcLogTarget{instance, 1}, 6);
  std::vector<int> expected;
  int cursor = 0;
  for (const Case &c : cases) {
    std::string sent(c.data, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 13 + 1);
    std::string back(c.data, 'x');
    fs::RpcBindingRequest request, reply;
    request.set_text13(std::string(c.text, 'q'));
    std::vector<iovec> out, in;
    if (c.data) {
      out.push_back({&sent[0], sent.size()});
      in.push_back({&back[0], back.size()});
    }
    ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kEcho, &request, &reply, out, in), 0)
        << c.what;
    EXPECT_EQ(reply.text13(), std::string(c.text, 'q') + "!") << c.what;
    EXPECT_TRUE(back == sent) << c.what;
    if (c.offloaded) {
      cursor = (cursor + 1) % 2;
      expected.push_back(15 + cursor);
    }
    const std::string text = log.Text();
    EXPECT_EQ(ParseCpus(text), expected) << c.what << "\n" << text;
  }
  EXPECT_EQ(expected, (std::vector<int>{16, 15, 16}));
  EXPECT_NE(log.Text().find(" Deserialization done: (5001.1) err 0 w "), std::string::npos);
}

TEST_F(ReplyParseOffloadTest, AnOffloadedReplyThatDoesNotParseEndsTheCallWith134) {
  CapturedRpcLog log(RpcLogTarget{instance, 1}, 6);
  fs::RpcBindingRequest request;
  fs::RpcHeader reply;  // has required fields the answer lacks
  EXPECT_EQ(Binding()->SendRequest(kEchoProgram, kWrongType, &request, &reply), kRpcBindingClosed);
  const std::string text = log.Text();
  EXPECT_NE(text.find(" Deserialize 5001.3 at cpu 16 wa "), std::string::npos) << text;
  EXPECT_NE(text.find(" Deserialization done: (5001.3) err 134 w "), std::string::npos) << text;
  // The connection goes on.
  fs::RpcBindingRequest echo_request, echo_reply;
  echo_request.set_text13("again");
  ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kEcho, &echo_request, &echo_reply), 0);
  EXPECT_EQ(echo_reply.text13(), "again!");
}

// A call whose deadline passes while its reply is parsed on an offload
// slot is not failed by the time-out scan: the scan reports it once as
// moved, and the parse ends the call with its answer.
TEST_F(ReplyParseOffloadTest, ADeadlinePassedDuringAnOffloadedParseLeavesTheCallToTheParse) {
  CapturedRpcLog log(RpcLogTarget{instance, 1}, 6);
  RpcBinding *binding = Binding();
  binding->set_call_timeout_ms(1000);
  // The first long reply is parsed on slot 16: hold that slot.
  HeldSlot hold(instance, 16);
  fs::RpcBindingRequest request, reply;
  request.set_text13(std::string(200, 'q'));
  Completion done;
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply, {}, {}, Completion::Done,
                                 &done),
            0);
  bool handed_over = false;
  for (int i = 0; i < 1000 && !handed_over; ++i) {
    handed_over = ParseCpus(log.Text()).size() == 1;
    if (!handed_over) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(handed_over) << log.Text();
  RunScans(clock_, instance, {RpcCpuOfThreadIndex(1)}, 30);
  {
    std::lock_guard<std::mutex> lock(done.mutex);
    EXPECT_FALSE(done.done);
  }
  const std::string text = log.Text();
  const std::string moved = "Moved rpcwa for 5001.1 to dispatch list";
  const size_t first = text.find(moved);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(moved, first + 1), std::string::npos) << text;
  EXPECT_EQ(text.find("Timing out request 5001.1"), std::string::npos) << text;
  hold.LetGo();
  EXPECT_EQ(done.Wait(), 0);
  EXPECT_EQ(reply.text13(), std::string(200, 'q') + "!");
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
