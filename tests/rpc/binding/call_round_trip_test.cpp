#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "rpc/call_test_support.h"
#include "rpc/binding/binding_table.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpcadminserver.pb.h"

namespace tesk {
namespace testing_rpc {
namespace {

class CallRoundTripTest : public ::testing::Test, public CallFixture {
 protected:
  // The client server's listing of its slot's bindings, through its
  // administration program.
  fs::QueryBindingsResponse ClientListing(bool detailed) {
    RpcBinding *admin = GetBindingToOn(instance, LoopbackRequest(client->port(), 0));
    fs::QueryBindingsRequest query;
    query.set_detailed(detailed);
    fs::QueryBindingsResponse listing;
    EXPECT_EQ(
        admin->SendRequest(fs::RpcAdminServerProgramId, fs::QueryBindingProc, &query, &listing), 0);
    EXPECT_EQ(listing.status(), 0);
    return listing;
  }
};

TEST_F(CallRoundTripTest, ASmallCallComesBackEchoed) {
  std::string answer;
  ASSERT_EQ(Echo("hello", &answer), 0);
  EXPECT_EQ(answer, "hello!");
  EXPECT_EQ(Binding()->state(), RpcBinding::State::kConnected);
  EXPECT_EQ(echo.calls.load(), 1);
}

// Bulk data goes after the request and comes back after the reply, for
// frames read whole and frames whose data is read in parts.
TEST_F(CallRoundTripTest, ACallToTheProcesssOwnServerOnItsOwnRpcThreadIsServed) {
  RpcBinding *local = GetBindingToOn(instance, LoopbackRequest(server->port(), 0));
  EXPECT_EQ(local->rpc_cpu(), RpcCpuOfThreadIndex(0));
  fs::RpcBindingRequest request, reply;
  request.set_text13("self");
  ASSERT_EQ(local->SendRequest(kEchoProgram, kEcho, &request, &reply), 0);
  EXPECT_EQ(reply.text13(), "self!");
}

TEST_F(CallRoundTripTest, BulkDataTravelsBothWays) {
  for (size_t size : {size_t(1), size_t(1000), size_t(1536), size_t(70000), size_t(3 << 20)}) {
    std::string sent(size, '\0');
    for (size_t i = 0; i < size; ++i) sent[i] = static_cast<char>(i * 7 + size);
    std::string back(size + 10, 'x');
    fs::RpcBindingRequest request, reply;
    request.set_text13("bulk");
    RpcBinding *binding = Binding();
    const int result = binding->SendRequest(kEchoProgram, kEcho, &request, &reply,
                                            {{sent.data(), sent.size()}},
                                            {{back.data(), back.size()}});
    ASSERT_EQ(result, 0) << size;
    EXPECT_EQ(reply.text13(), "bulk!");
    EXPECT_EQ(back.substr(0, size), sent) << size;
    EXPECT_EQ(back.substr(size), std::string(10, 'x'));
  }
}

// The detailed listing's bytes received of a binding are the message and
// data bytes of the frames it took, not the bytes read for them: one reply
// with an 8-byte message and 100 data bytes counts 108.
TEST_F(CallRoundTripTest, TheListingCountsTheMessageAndDataBytesOfTheRepliesTaken) {
  uint16_t port = 0;
  const int listener = ListenLoopback(&port);
  RpcBinding *binding = GetBindingToOn(instance, LoopbackRequest(port, 1));
  Completion done;
  fs::RpcBindingRequest request, reply;
  request.set_text13("count");
  std::string back(100, '\0');
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply, {},
                                 {{back.data(), back.size()}}, Completion::Done, &done),
            0);
  {
    RawPeer peer(accept(listener, nullptr, nullptr), FrameLayout::kPlain);
    ASSERT_TRUE(peer.Read(FrameKeyContext{}));
    fs::RpcHeader header;
    FillReplyHeader(peer.decoder().header(), 0, false, false, nullptr, &header);
    fs::RpcBindingRequest answer;
    answer.set_text13("eight!");
    const std::string message = answer.SerializeAsString();
    ASSERT_EQ(message.size(), 8u);
    OutgoingFrame frame;
    frame.message = message;
    frame.data_length = 100;
    std::string bytes;
    ASSERT_EQ(EncodeFrame(frame, &header, &bytes), 0);
    ASSERT_TRUE(peer.Send(bytes + std::string(100, 'd')));
    ASSERT_EQ(done.Wait(), 0);
  }
  EXPECT_EQ(back, std::string(100, 'd'));
  const fs::QueryBindingsResponse listing = ClientListing(true);
  int found = 0;
  for (const fs::RpcConnectionInfo &info : listing.connections()) {
    if (info.port() != port || !info.has_connectstate()) continue;
    ++found;
    EXPECT_EQ(info.num33(), 108u);
  }
  EXPECT_EQ(found, 1) << listing.DebugString();
  close(listener);
}

// The listing gives a binding's state in the numbers of its state word
// (0 Unconnected, 2 Connected), and the session-key renewal bit that a
// binding made by a lookup starts with.
TEST_F(CallRoundTripTest, TheListingNumbersTheBindingStateAsItsStateWordDoes) {
  std::string answer;
  ASSERT_EQ(Echo("state", &answer), 0);
  struct Case {
    const char *name;
    bool close;
    int32_t state;
  } cases[] = {{"connected", false, 2}, {"closed", true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.close) {
      ASSERT_EQ(Binding()->CloseAndWait(), 0);
    }
    const fs::QueryBindingsResponse listing = ClientListing(false);
    int found = 0;
    for (const fs::RpcConnectionInfo &info : listing.connections()) {
      if (info.port() != server->port() || !info.has_connectstate()) continue;
      ++found;
      EXPECT_EQ(info.connectstate(), c.state);
      EXPECT_TRUE(info.flag17());
    }
    EXPECT_EQ(found, 1) << listing.DebugString();
  }
}

// At trace level 6 the receive path names each piece it read by the
// states it leaves and enters: a small frame is read whole after its
// prefix; a frame with more data is read as its parts, the data that its
// program asks for later in one more read; a large message on its own.
TEST_F(CallRoundTripTest, EachPieceReadIsTracedAtLevelSix) {
  struct Case {
    const char *name;
    uint16_t procedure;
    size_t message;
    size_t data;
    std::vector<std::string> lines;  // in this order
  } cases[] = {
      {"small", kEcho, 10, 0, {"state 1 ---> 2\n", "state 3 ---> 4\n"}},
      {"data on demand", kEchoOnDemand, 10, 5000,
       {"state 1 ---> 2\n", "state 5 ---> 6\n", "state 14 ---> 15\n"}},
      {"large message", kEcho, 3000, 0,
       {"state 1 ---> 2\n", "state 7 ---> 8\n", "state 9 ---> 10\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::RpcBindingRequest request, reply;
    request.set_text13(std::string(c.message, 't'));
    std::string sent(c.data, 'd'), back(c.data, '\0');
    std::vector<iovec> out, in;
    if (c.data) {
      out.push_back({sent.data(), sent.size()});
      in.push_back({back.data(), back.size()});
    }
    server->server().set_trace_level(6);
    ::testing::internal::CaptureStderr();
    const int result = Binding()->SendRequest(kEchoProgram, c.procedure, &request, &reply, out, in);
    const std::string log = ::testing::internal::GetCapturedStderr();
    server->server().set_trace_level(0);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(back, sent);
    size_t at = 0;
    for (const std::string &line : c.lines) {
      at = log.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << log;
    }
  }
}

TEST_F(CallRoundTripTest, ReplyDataLargerThanTheBuffersFailsTheCall) {
  std::string sent(100, 'a'), back(60, 'b');
  fs::RpcBindingRequest request, reply;
  EXPECT_EQ(Binding()->SendRequest(kEchoProgram, kEcho, &request, &reply, {{sent.data(), 100}},
                                   {{back.data(), 60}}),
            EINVAL);
}

TEST_F(CallRoundTripTest, ManyThreadsShareOneBinding) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        std::string answer;
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        if (Echo(text, &answer) != 0 || answer != text + "!") failures.fetch_add(1);
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(echo.calls.load(), 320);
}

TEST_F(CallRoundTripTest, ManyAsynchronousCallsCompleteOnceEach) {
  constexpr int kCalls = 300;
  std::vector<Completion> done(kCalls);
  std::vector<fs::RpcBindingRequest> requests(kCalls), replies(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    requests[i].set_text13(std::to_string(i));
    ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kEcho, &requests[i], &replies[i], {}, {},
                                     Completion::Done, &done[i]),
              0);
  }
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(done[i].Wait(), 0) << i;
    EXPECT_EQ(replies[i].text13(), std::to_string(i) + "!");
    // Completions of SendRequest run on the binding's RPC thread.
    EXPECT_EQ(done[i].cpu, RpcCpuOfThreadIndex(1));
  }
}

// After a synchronous caller's reply the RPC thread polls awake for a short
// while and work queued then goes without a wake-up frame. Calls queued at
// every distance from that window's end, before and after it closes, must
// still run at once: a lost wake-up would leave a call waiting for the
// binding scan's 100 ms timer to turn the loop. A loaded machine may delay
// one try past 80 ms; a lost wake-up delays every try at its distance.
TEST_F(CallRoundTripTest, CallsQueuedAroundTheAwakeWindowAllRun) {
  std::string answer;
  for (int round = 0; round < 200; ++round) {
    bool prompt = false;
    for (int attempt = 0; attempt < 3 && !prompt; ++attempt) {
      ASSERT_EQ(Echo("sync", &answer), 0);
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::microseconds(round % 50);
      while (std::chrono::steady_clock::now() < until) {
      }
      Completion done;
      fs::RpcBindingRequest request, reply;
      request.set_text13(std::to_string(round));
      ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kEcho, &request, &reply, {}, {},
                                       Completion::Done, &done),
                0);
      prompt = done.Wait(80) == 0;
      ASSERT_EQ(done.Wait(), 0) << round;
      EXPECT_EQ(reply.text13(), std::to_string(round) + "!");
    }
    EXPECT_TRUE(prompt) << "round " << round << " waited past 80 ms three times";
  }
}

TEST_F(CallRoundTripTest, ACallWithoutReplyMessageOnlyWantsTheResult) {
  fs::RpcBindingRequest request;
  EXPECT_EQ(Binding()->SendRequest(kEchoProgram, kEcho, &request, nullptr), 0);
}

TEST_F(CallRoundTripTest, AnErrorReplyKeepsTheConnectionARequestOfAnUnknownProgramClosesIt) {
  fs::RpcBindingRequest request, reply;
  RpcBinding *binding = Binding();
  ASSERT_EQ(Echo("first", nullptr), 0);
  EXPECT_EQ(binding->SendRequest(kEchoProgram, kErrorReply, &request, &reply), kRpcErrorReply);
  EXPECT_EQ(Echo("still", nullptr), 0);
  ::testing::internal::CaptureStderr();
  // The server closes the connection (40 for its side); the caller sees it
  // go away.
  EXPECT_EQ(binding->SendRequest(kEchoProgram + 1, kEcho, &request, &reply),
            kRpcConnectionClosed);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("prog: 5002, proc 1, RpcProgram not found"), std::string::npos) << log;
  EXPECT_EQ(Echo("again", nullptr), 0);  // on a new connection
}

TEST_F(CallRoundTripTest, AServedProgramOfAPlainBindingSeesNoCredentialsButMayImpersonate) {
  fs::RpcBindingRequest request, reply;
  ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kWhoAmI, &request, &reply), 0);
  EXPECT_EQ(reply.text13(), "no credentials flags 20");
}

TEST_F(CallRoundTripTest, AnUnparsableReplyEndsTheCallWithAnErrorNotZero) {
  fs::RpcBindingRequest request;
  fs::RpcHeader reply;  // has required fields the echo's answer lacks
  EXPECT_EQ(Binding()->SendRequest(kEchoProgram, kWrongType, &request, &reply), kRpcBindingClosed);
}

TEST_F(CallRoundTripTest, ASynchronousCallOnTheBindingsOwnThreadIsRefused) {
  Completion inner;
  struct Args {
    RpcBinding *binding;
    Completion *inner;
  } args{Binding(), &inner};
  // From the binding's RPC thread (inside a completion) a waiting call
  // would stop the very thread that has to complete it.
  Completion outer;
  fs::RpcBindingRequest request;
  static Args *g_args;
  g_args = &args;
  ASSERT_EQ(Binding()->SendRequest(
                kEchoProgram, kEcho, &request, nullptr, {}, {},
                [](void *, int32_t) {
                  fs::RpcBindingRequest again;
                  const int result =
                      g_args->binding->SendRequest(kEchoProgram, kEcho, &again, nullptr);
                  Completion::Done(g_args->inner, result);
                },
                nullptr),
            0);
  EXPECT_EQ(inner.Wait(), EDEADLK);
}

struct StartCallOnSlot {
  WorkItemHeader item{};
  RpcCall call;
  fs::RpcBindingRequest request, reply;
  Completion done;
  static void Start(void *data, int32_t) {
    auto *self = static_cast<StartCallOnSlot *>(data);
    self->call.binding->StartCall(&self->call);
  }
};

// A started call completes on the CPU slot that started it, except from
// slots 9..14, whose completions run at once on the binding's RPC thread.
TEST_F(CallRoundTripTest, StartCallCompletesOnTheCallersCpuSlotOrAtOnceFrom9To14) {
  struct Case {
    int caller_cpu;
    bool on_rpc_thread;
  };
  for (const Case &c : {Case{7, false}, Case{8, false}, Case{9, true}, Case{14, true},
                        Case{15, false}}) {
    SCOPED_TRACE(c.caller_cpu);
    DispatcherThread caller(instance, c.caller_cpu);
    StartCallOnSlot start;
    start.call.binding = Binding();
    start.call.program = kEchoProgram;
    start.call.procedure = kEcho;
    start.request.set_text13("async");
    start.call.request = &start.request;
    start.call.reply = &start.reply;
    start.call.completion = Completion::Done;
    start.call.user_data = &start.done;
    PostToSlot(instance, c.caller_cpu, &start.item, StartCallOnSlot::Start, &start, 0);
    ASSERT_EQ(start.done.Wait(), 0);
    EXPECT_EQ(start.done.cpu, c.on_rpc_thread ? Binding()->rpc_cpu() : c.caller_cpu);
    EXPECT_EQ(start.reply.text13(), "async!");
  }
}

TEST_F(CallRoundTripTest, AProgramOnItsOwnCpuSlotServesTheCallThere) {
  constexpr int kProgramCpu = 9;
  DispatcherThread program_slot(instance, kProgramCpu);
  server->server().RegisterProgram(&echo, kProgramCpu);
  fs::RpcBindingRequest request, reply;
  ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kWhereAmI, &request, &reply), 0);
  EXPECT_EQ(reply.text13(), std::to_string(kProgramCpu));
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
