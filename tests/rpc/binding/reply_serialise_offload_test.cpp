// A server given offload CPU slots: its reply messages from the threshold
// on are serialised (and, on a secure binding, encrypted) on slots 15
// onward in turn, shorter ones on the RPC thread, and every reply reaches
// its caller whole.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "rpc/binding/binding_table.h"
#include "rpc/call_test_support.h"
#include "rpc/rpc_log_test.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr int32_t kThreshold = 1000;
// An echoed text of n characters comes back as a reply message of n + 4
// bytes (field tag, two length bytes and the "!").
constexpr size_t kAtThreshold = kThreshold - 4;

constexpr int kHeaderReplyProgram = 5002;

// Answers every call with an RpcHeader whose only field is the request's
// text13 (its required fields left out, so it does not serialise), and
// keeps how each reply ended.
class HeaderReplies : public RpcProgram {
 public:
  HeaderReplies() : RpcProgram(kHeaderReplyProgram) {}
  int HandleCall(RpcBinding *, RpcCallContext *context, uint16_t, int32_t request_length,
                 const uint8_t *request) override {
    fs::RpcBindingRequest parsed;
    parsed.ParseFromArray(request, request_length);
    fs::RpcHeader reply;
    reply.set_spare9(parsed.text13());
    Completion *ended = &ends[next++];
    return RpcBinding::SendReplyTimed(context, reply, {}, false, Completion::Done, ended);
  }
  Completion ends[2];
  int next = 0;  // on the server's RPC thread only
};

class ReplySerialiseOffloadTest : public ::testing::Test {
 protected:
  ReplySerialiseOffloadTest() : instance(NextTestInstance()) {
    InstallBindingLayer();
    RpcServerInitParams params;
    params.reply_offload_count = 2;
    params.reply_offload_threshold = kThreshold;
    server.reset(new LoopServer(instance, 0, params));
    server->server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
    server->server().RegisterProgram(&headers, RpcCpuOfThreadIndex(0));
    client.reset(new LoopServer(instance, 1));
  }
  ~ReplySerialiseOffloadTest() override {
    client.reset();
    server.reset();
  }
  RpcBinding *Binding() { return GetBindingToOn(instance, LoopbackRequest(server->port(), 1)); }
  // The lengths of the replies the server handed to an offload slot.
  static std::vector<int> OffloadedLengths(const std::string &log) {
    static const std::regex line(
        "Going to dispatch RPC work from 1 ProgramId: 5001 ProcedureId:1 Length "
        "serialized/encrypted ProtoBuf:(\\d+)\n");
    std::vector<int> lengths;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
      lengths.push_back(std::stoi((*it)[1].str()));
    }
    return lengths;
  }

  FrameLayoutKeeper layout;
  const int instance;
  EchoProgram echo;
  HeaderReplies headers;
  Completion unanswered[2];  // the callers of `headers`, never answered
  std::unique_ptr<LoopServer> server;
  std::unique_ptr<LoopServer> client;
  DispatcherThread first_offload_slot{instance, 15};
  DispatcherThread second_offload_slot{instance, 16};
};

TEST_F(ReplySerialiseOffloadTest, RepliesFromTheThresholdOnTakeTheOffloadSlotsInTurn) {
  CapturedRpcLog log(RpcLogTarget{instance, 0}, 5);
  RpcBinding *binding = Binding();
  // The first offloaded reply goes to slot 16: while it is held there, the
  // replies after it go on.
  HeldSlot held(instance, 16);
  fs::RpcBindingRequest first_request, first_reply;
  first_request.set_text13(std::string(kAtThreshold, 'a'));
  Completion first;
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &first_request, &first_reply, {}, {},
                                 Completion::Done, &first),
            0);
  struct Case {
    size_t length;
    char fill;
  };
  // Below the threshold on the RPC thread; at it on slot 15.
  for (const Case &c : {Case{kAtThreshold - 1, 'b'}, Case{kAtThreshold, 'c'}}) {
    fs::RpcBindingRequest request, reply;
    request.set_text13(std::string(c.length, c.fill));
    ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply), 0) << c.length;
    EXPECT_EQ(reply.text13(), std::string(c.length, c.fill) + "!");
  }
  {
    std::lock_guard<std::mutex> lock(first.mutex);
    EXPECT_FALSE(first.done);  // its slot is still held
  }
  held.LetGo();
  ASSERT_EQ(first.Wait(), 0);
  EXPECT_EQ(first_reply.text13(), std::string(kAtThreshold, 'a') + "!");
  EXPECT_EQ(OffloadedLengths(log.Text()), (std::vector<int>{kThreshold, kThreshold}));
}

// A message that does not serialise fails where it is serialised: on the
// offload slot (134) from the threshold on, in the frame built on the RPC
// thread (-7) below it; neither reply is sent.
TEST_F(ReplySerialiseOffloadTest, AMessageThatDoesNotSerialiseFailsWhereItIsSerialised) {
  RpcBinding *binding = Binding();
  struct Case {
    size_t length;
    int ended;
  } cases[] = {{kThreshold, -134}, {10, -7}};
  for (int i = 0; i < 2; ++i) {
    fs::RpcBindingRequest request;
    request.set_text13(std::string(cases[i].length, 'h'));
    ASSERT_EQ(binding->SendRequest(kHeaderReplyProgram, 1, &request, nullptr, {}, {},
                                   Completion::Done, &unanswered[i]),
              0);
    EXPECT_EQ(headers.ends[i].Wait(), cases[i].ended) << cases[i].length;
  }
  // Closing the binding ends the calls no reply will come for.
  binding->Close(kRpcConnectionClosed);
  for (Completion &call : unanswered) EXPECT_EQ(call.Wait(), kRpcConnectionClosed);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
