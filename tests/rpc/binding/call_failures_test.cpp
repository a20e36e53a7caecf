#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "rpc/call_test_support.h"
#include "rpc/frame_test_support.h"
#include "platform/clock.h"
#include "rpc/frame/frame_encoder.h"
#include "rpc/frame/frame_header.h"
#include "rpc/runtime/rpc_timeout.h"
#include "support/reserved_port.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr int64_t kMs = 1'000'000;

// The clock is installed before the servers start, so that their timers
// and every deadline use it.
class CallTimeoutTest : public ::testing::Test {
 protected:
  CallTimeoutTest() : override_(clock_) {}
  // One round trip on the binding: the client's loop has turned (and run
  // its due timers) since the clock was last moved.
  void Turn() { ASSERT_EQ(calls_.Echo("turn", nullptr), 0); }
  // The same without a call: two items run on the RPC thread of `slot`, so
  // one whole turn of its loop (and its due timers) saw the clock.
  void TurnLoop(int slot) {
    for (int i = 0; i < 2; ++i) RunOnSlot(calls_.instance, RpcCpuOfThreadIndex(slot), [] {});
  }
  // An echo whose result is awaited for a bounded time (-1000: none came).
  int BoundedEcho(const std::string &text) {
    Completion done;
    fs::RpcBindingRequest request, reply;
    request.set_text13(text);
    if (calls_.Binding()->SendRequest(kEchoProgram, kEcho, &request, &reply, {}, {},
                                      Completion::Done, &done) != 0) {
      return -1;
    }
    const int result = done.Wait();
    if (result == 0) {
      EXPECT_EQ(reply.text13(), text + "!");
    }
    return result;
  }
  // True once the RPC thread of the binding has written 'd' at `byte`
  // (polled in real time, for at most 10 s).
  bool ReadOnSlotBy(const char *byte) {
    for (int i = 0; i < 1000; ++i) {
      bool read = false;
      RunOnSlot(calls_.instance, calls_.Binding()->rpc_cpu(), [&] { read = *byte == 'd'; });
      if (read) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Scan runs of `slot` (see RunScans).
  void Scans(int slot, int n) { RunScans(clock_, calls_.instance, {RpcCpuOfThreadIndex(slot)}, n); }
  // `done` has not completed yet.
  static bool Waiting(Completion *done) {
    std::lock_guard<std::mutex> lock(done->mutex);
    return !done->done;
  }
  // `held`, armed before the client slot's next scan run, still waits
  // after `scan` - 1 runs and times out in run `scan`.
  void ExpectTimeOutInScan(Completion *held, int scan) {
    Scans(1, scan - 1);
    EXPECT_TRUE(Waiting(held)) << "after " << scan - 1 << " scans";
    Scans(1, 1);
    EXPECT_EQ(held->Wait(), kRpcTimedOut);
  }
  void HoldCall(uint16_t procedure, Completion *done) {
    ASSERT_EQ(calls_.Binding()->SendRequest(kEchoProgram, procedure, &request_, nullptr, {}, {},
                                            Completion::Done, done),
              0);
  }

  ManualClock clock_;
  ScopedClockOverride override_;
  CallFixture calls_;
  fs::RpcBindingRequest request_, reply_;
};

// A time-out counts whole scan periods from the scan tick at which the call
// was armed, and the call fails in the run after its deadline tick: in the
// second run for 150 ms, however little or much time the runs take.
TEST_F(CallTimeoutTest, TheBindingScanTimesOutACallAtItsDeadline) {
  struct Case {
    uint64_t timeout_ms;
    int scan;  // the run that fails the call
  };
  for (const Case &c : {Case{50, 1}, Case{150, 2}, Case{1000, 11}}) {
    SCOPED_TRACE(c.timeout_ms);
    calls_.Binding()->set_call_timeout_ms(c.timeout_ms);
    Turn();
    Completion held;
    HoldCall(kHold, &held);
    ASSERT_EQ(calls_.echo.WaitForHeld(1).size(), 1u);
    ExpectTimeOutInScan(&held, c.scan);
  }
}

// One scan run after the clock jumped far ahead is one tick only.
TEST_F(CallTimeoutTest, AClockJumpCountsAsOneScanRun) {
  calls_.Binding()->set_call_timeout_ms(1000);
  Turn();
  Completion held;
  HoldCall(kHold, &held);
  ASSERT_EQ(calls_.echo.WaitForHeld(1).size(), 1u);
  clock_.Advance(3600 * 1000 * kMs);
  TurnLoop(1);
  EXPECT_TRUE(Waiting(&held));
  ExpectTimeOutInScan(&held, 10);
}

TEST_F(CallTimeoutTest, ACallWithTheNoTimeoutBitWaitsForItsReply) {
  calls_.Binding()->set_call_timeout_ms(1000);
  Completion held;
  HoldCall(kHold | kNoTimeoutProcedureBit, &held);
  auto contexts = calls_.echo.WaitForHeld(1);
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_TRUE(contexts[0]->header.notimeout());
  EXPECT_EQ(contexts[0]->header.progproc() & 0xffff, kHold);  // sent with the bit cleared
  clock_.Advance(3600 * 1000 * kMs);
  Turn();
  fs::RpcBindingRequest reply;
  ASSERT_EQ(RpcBinding::ReplyWithMessage(contexts[0], reply), 0);
  EXPECT_EQ(held.Wait(), 0);
}

// A call started before its binding is connected takes the connect
// time-out, and keeps that deadline once the connection is there: it
// covers the connect, the write and the wait for the reply together.
TEST_F(CallTimeoutTest, TheFirstCallOfANewBindingKeepsTheConnectTimeOut) {
  RpcBinding *binding = calls_.Binding();
  ASSERT_EQ(binding->state(), RpcBinding::State::kIdle);
  binding->set_connect_timeout_ms(400);
  binding->set_call_timeout_ms(20000);
  Completion held;
  HoldCall(kHold, &held);
  ASSERT_EQ(calls_.echo.WaitForHeld(1).size(), 1u);
  ExpectTimeOutInScan(&held, 5);
}

TEST_F(CallTimeoutTest, AReplyAfterTheTimeOutIsDroppedAndTheConnectionGoesOn) {
  calls_.Binding()->set_call_timeout_ms(500);
  Completion held;
  HoldCall(kHold, &held);
  auto contexts = calls_.echo.WaitForHeld(1);
  ASSERT_EQ(contexts.size(), 1u);
  Scans(1, 6);
  EXPECT_EQ(held.Wait(), kRpcTimedOut);
  fs::RpcBindingRequest late;
  late.set_text13("late");
  ASSERT_EQ(RpcBinding::ReplyWithMessage(contexts[0], late), 0);
  std::string answer;
  EXPECT_EQ(calls_.Echo("next", &answer), 0);
  EXPECT_EQ(answer, "next!");
  EXPECT_EQ(held.result, kRpcTimedOut);  // completed once only
}

// Restores the process-wide time-outs a test changed.
struct ProcessTimeoutsGuard {
  const int32_t rpc_sec = RpcTimeoutSec();
  const int32_t connect_ms = ConnectTimeoutMs();
  ~ProcessTimeoutsGuard() {
    SetRpcTimeoutSec(rpc_sec);
    SetConnectTimeoutMs(connect_ms);
  }
};

TEST_F(CallTimeoutTest, TheProcessWideTimeOutsApplyByBindingState) {
  ProcessTimeoutsGuard guard;
  RpcBinding *connected = calls_.Binding();
  Turn();
  RpcBinding *unconnected = GetBindingToOn(calls_.instance, LoopbackRequest(1, 1));
  struct Case {
    int32_t rpc_sec;
    int32_t connect_ms;
    uint64_t unconnected_ms;
    uint64_t connected_ms;
  };
  for (const Case &c : {Case{300, 5000, 5000, 300000}, Case{7, 0, 7000, 7000},
                        Case{7, 250, 250, 7000}}) {
    SetRpcTimeoutSec(c.rpc_sec);
    SetConnectTimeoutMs(c.connect_ms);
    EXPECT_EQ(unconnected->CallTimeoutMs(), c.unconnected_ms) << c.rpc_sec << " " << c.connect_ms;
    EXPECT_EQ(connected->CallTimeoutMs(), c.connected_ms) << c.rpc_sec << " " << c.connect_ms;
  }
}

TEST_F(CallTimeoutTest, AStartedCallTakesItsTimeOutInSeconds) {
  Turn();
  Completion held;
  RpcCall call;
  call.program = kEchoProgram;
  call.procedure = kHold;
  call.request = &request_;
  call.completion = Completion::Done;
  call.user_data = &held;
  RunOnSlot(calls_.instance, calls_.Binding()->rpc_cpu(),
            [&] { EXPECT_EQ(calls_.Binding()->StartCall(&call, 2), 0); });
  ASSERT_EQ(calls_.echo.WaitForHeld(1).size(), 1u);
  ExpectTimeOutInScan(&held, 21);
}

// Reply data that waits on the socket is read within the call time-out,
// counted from the start of the read: a read that stalls fails with 138,
// and the connection closes when the rest of the frame comes (here, with
// the next reply). Data whose owner has not asked yet has no deadline: an
// owner asking after the call time-out still gets it whole.
TEST_F(CallTimeoutTest, ReplyDataNotReadInTimeFailsWith138) {
  enum class Mode { kReadAtOnce, kOwnerAsks, kOwnerAsksLate };
  struct Case {
    const char *name;
    Mode mode;
    bool stall;       // the peer sends all but the last 1000 bytes
    int read_result;
    int next_result;  // of the first call after the time-out
  } cases[] = {
      {"read with the reply, stalled", Mode::kReadAtOnce, true, kRpcTimedOut, kRpcTimedOut},
      {"owner asks, stalled", Mode::kOwnerAsks, true, kRpcTimedOut, kRpcTimedOut},
      {"owner asks after the time-out", Mode::kOwnerAsksLate, false, 0, 0},
  };
  RpcBinding *binding = calls_.Binding();
  binding->set_call_timeout_ms(1000);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent(70000, 'd');
    std::string storage(sent.size(), 'x');
    const ReplySendHook cut = [](const RpcCallContext &, const fs::Key *, std::string *frame) {
      if (frame->size() > 60000) frame->resize(frame->size() - 1000);  // only the large reply
      return ReplyHookAction::kSend;
    };
    SetReplySendHook(c.stall ? cut : nullptr);
    RpcCall call;
    Completion arrived, started, read;
    call.program = kEchoProgram;
    call.procedure = kEcho;
    call.request = &request_;
    call.reply = &reply_;
    call.data = {{const_cast<char *>(sent.data()), sent.size()}};
    call.reply_buffers = {{&storage[0], storage.size()}};
    // Told the data's length when the reply has arrived; the clock moves
    // right after it.
    call.sizer = [](void *data, uint64_t, std::vector<iovec> *) { Completion::Done(data, 0); };
    call.sizer_data = &arrived;
    call.data_on_demand = c.mode != Mode::kReadAtOnce;
    call.completion = Completion::Done;
    call.user_data = c.mode == Mode::kReadAtOnce ? &read : &started;
    RunOnSlot(calls_.instance, binding->rpc_cpu(), [&] { binding->StartCall(&call); });
    ASSERT_EQ(arrived.Wait(), 0);
    if (c.mode != Mode::kReadAtOnce) {
      ASSERT_EQ(started.Wait(), 0);
      EXPECT_EQ(call.reply_data_pending, sent.size());
      call.user_data = &read;
    }
    if (c.mode == Mode::kOwnerAsks) {
      binding->GetData(&call);
      TurnLoop(1);  // the read has started
    }
    // Every byte the peer sent is read before the clock moves: a late one
    // would end the connection before the next call is sent.
    if (c.stall) {
      ASSERT_TRUE(ReadOnSlotBy(&storage[sent.size() - 1001]));
    }
    Scans(1, 10);
    EXPECT_TRUE(Waiting(&read));
    Scans(1, 1);
    if (c.mode == Mode::kOwnerAsksLate) binding->GetData(&call);
    EXPECT_EQ(read.Wait(), c.read_result);
    // The binding's history ends with the data's time-out, if any.
    std::vector<uint16_t> codes;
    RunOnSlot(calls_.instance, binding->rpc_cpu(), [&] { codes = binding->RecentEvents(); });
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back() == uint16_t(BindingEvent::kDataTimedOut), c.read_result != 0);
    if (c.read_result == 0) {
      EXPECT_EQ(storage, sent);
    }
    SetReplySendHook(nullptr);
    EXPECT_EQ(BoundedEcho("next"), c.next_result);
    EXPECT_EQ(BoundedEcho("then"), 0);
  }
}

// A request's data waits on its connection until the program asks for it,
// however long that takes; the caller meanwhile times out as usual.
TEST_F(CallTimeoutTest, RequestDataWaitsForItsProgramPastTheTimeOut) {
  ProcessTimeoutsGuard guard;
  SetRpcTimeoutSec(1);  // of both ends' bindings
  const std::string sent(70000, 'r');
  Completion done;
  RpcCall call;
  call.binding = calls_.Binding();
  call.program = kEchoProgram;
  call.procedure = kHoldData;
  call.request = &request_;
  call.data = {{const_cast<char *>(sent.data()), sent.size()}};
  call.completion = Completion::Done;
  call.user_data = &done;
  RunOnSlot(calls_.instance, call.binding->rpc_cpu(), [&] { call.binding->StartCall(&call); });
  auto held = calls_.echo.WaitForHeld(1);
  ASSERT_EQ(held.size(), 1u);
  RunScans(clock_, calls_.instance, {RpcCpuOfThreadIndex(0), RpcCpuOfThreadIndex(1)}, 15);
  EXPECT_EQ(done.Wait(), kRpcTimedOut);  // the caller gave up
  std::string storage(sent.size(), 'x');
  Completion read;
  RpcBinding::GetData(held[0], {{&storage[0], storage.size()}}, Completion::Done, &read);
  EXPECT_EQ(read.Wait(), 0);
  EXPECT_EQ(storage, sent);
  fs::RpcBindingRequest out;
  ASSERT_EQ(RpcBinding::ReplyWithMessage(held[0], out), 0);
  EXPECT_EQ(BoundedEcho("next"), 0);
}

// A program's read of its request's data that stalls ends at the call
// time-out with 138 and the line that names the call, where it came from
// and the binding's addresses with its port.
TEST_F(CallTimeoutTest, ARequestDataReadThatStallsTimesOut) {
  ProcessTimeoutsGuard guard;
  SetRpcTimeoutSec(1);  // of the server's binding of the connection
  const int s = ConnectLoopback(calls_.server->port());
  ASSERT_GE(s, 0);
  const std::string sent(70000, 'r');
  std::string frame = testing::PlainFrame(
      testing::RequestHeader(kEchoProgram, kHoldData, 1).SerializeAsString(),
      request_.SerializeAsString(), sent);
  frame.resize(frame.size() - 1000);  // the rest never comes
  ASSERT_EQ(send(s, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
  auto held = calls_.echo.WaitForHeld(1);
  ASSERT_EQ(held.size(), 1u);
  std::string storage(sent.size(), 'x');
  Completion read;
  RpcBinding::GetData(held[0], {{&storage[0], storage.size()}}, Completion::Done, &read);
  TurnLoop(0);  // the read has started
  Scans(0, 10);
  EXPECT_TRUE(Waiting(&read));
  ::testing::internal::CaptureStderr();
  Scans(0, 1);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read.Wait(), kRpcTimedOut);
  unsigned from_port = 0, binding_port = 0;
  const size_t line = log.find("Timing out GetData 5001.");
  ASSERT_NE(line, std::string::npos) << log;
  ASSERT_EQ(sscanf(log.c_str() + line,
                   "Timing out GetData 5001.%*u from [127.0.0.1]:%u request 1\n"
                   "binding ips are: [127.0.0.1]:%u",
                   &from_port, &binding_port),
            2)
      << log.substr(line);
  EXPECT_EQ(from_port, binding_port);
  RpcBinding::ReplyWithMessage(held[0], fs::RpcBindingRequest());  // the call ends
  close(s);
}

// A reply whose caller stops reading cannot be written for ever: at the
// call time-out it ends and its connection closes, with the line that
// names where it was going.
TEST_F(CallTimeoutTest, AReplyThatCannotBeWrittenInTimeClosesItsConnection) {
  ProcessTimeoutsGuard guard;
  SetRpcTimeoutSec(1);  // of the server's binding of the connection
  const int s = ConnectLoopback(calls_.server->port());
  ASSERT_GE(s, 0);
  fs::RpcBindingRequest request;
  request.set_text13("never read");
  // Echoed back whole: far more than the socket buffers take.
  const std::string bulk(24 << 20, 'b');
  const std::string frame = testing::PlainFrame(
      testing::RequestHeader(kEchoProgram, kEcho, 1).SerializeAsString(),
      request.SerializeAsString(), bulk);
  for (size_t sent = 0; sent < frame.size();) {
    const ssize_t n = send(s, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += size_t(n);
  }
  for (int i = 0; i < 1000 && calls_.echo.calls.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(calls_.echo.calls.load(), 1);
  TurnLoop(0);
  ::testing::internal::CaptureStderr();
  Scans(0, 11);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Timing out request 5001.1 xmitting to [127.0.0.1]:"), std::string::npos)
      << log;
  // What was written arrives, then the end of the connection.
  bool ended = false;
  char buffer[65536];
  for (size_t got = 0; !ended && got <= frame.size();) {
    pollfd wait{s, POLLIN, 0};
    if (poll(&wait, 1, 10000) != 1) break;
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) ended = true;
    got += n > 0 ? size_t(n) : 0;
  }
  EXPECT_TRUE(ended);
  close(s);
}

// A peer that accepts but never reads: the request's frame stays half
// written, and its time-out closes the connection (the frame cannot be
// continued); the next call connects anew.
TEST_F(CallTimeoutTest, ACallTimedOutHalfWrittenClosesItsConnection) {
  uint16_t port = 0;
  const int listener = ListenLoopback(&port);
  auto accept_within = [listener] {
    pollfd p{listener, POLLIN, 0};
    return poll(&p, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
  };
  RpcBinding *binding = GetBindingToOn(calls_.instance, LoopbackRequest(port, 1));
  binding->set_call_timeout_ms(1000);
  const std::string sent(64 << 20, 'w');
  Completion done;
  RpcCall call;
  call.program = kEchoProgram;
  call.procedure = kEcho;
  call.request = &request_;
  call.data = {{const_cast<char *>(sent.data()), sent.size()}};
  call.completion = Completion::Done;
  call.user_data = &done;
  RunOnSlot(calls_.instance, binding->rpc_cpu(), [&] { binding->StartCall(&call); });
  const int first = accept_within();
  ASSERT_GE(first, 0);
  pollfd writing{first, POLLIN, 0};
  ASSERT_EQ(poll(&writing, 1, 10000), 1);  // the frame is on its way
  TurnLoop(1);  // and the socket took what it can
  Scans(1, 11);
  EXPECT_EQ(done.Wait(), kRpcTimedOut);
  // What was written arrives, then the end of the connection.
  std::string drain(1 << 20, '\0');
  ssize_t n = 0;
  size_t total = 0;
  pollfd p{first, POLLIN, 0};
  while (poll(&p, 1, 10000) == 1 && (n = recv(first, &drain[0], drain.size(), 0)) > 0) {
    total += static_cast<size_t>(n);
  }
  EXPECT_EQ(n, 0);
  EXPECT_LT(total, sent.size());
  close(first);
  Completion again;
  call.data.clear();
  call.user_data = &again;
  RunOnSlot(calls_.instance, binding->rpc_cpu(), [&] { binding->StartCall(&call); });
  const int second = accept_within();
  EXPECT_GE(second, 0);
  if (second >= 0) close(second);  // fails the call
  EXPECT_NE(again.Wait(), -1000);
  close(listener);
}

// The error reply of a server that lacks its key closes the connection with
// 20025; a client that is itself a file server takes it for a refused
// ticket (20021).
TEST(CallErrorReplyTest, AMissingServerKeyIs20025Or20021OnAFileServer) {
  for (bool file_server : {false, true}) {
    SCOPED_TRACE(file_server);
    const int instance = NextTestInstance();
    InstallBindingLayer();
    EchoProgram echo;
    LoopServer server(instance, 0);
    server.server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
    LoopServer client(instance, 1, 0, nullptr, file_server);
    RpcBinding *binding = GetBindingToOn(instance, LoopbackRequest(server.port(), 1));
    fs::RpcBindingRequest request;
    EXPECT_EQ(binding->SendRequest(kEchoProgram, kKeyMissingReply, &request, nullptr),
              file_server ? kRpcTicketRefused : kRpcServerKeyMissing);
  }
}

class CallFailureTest : public ::testing::Test, public CallFixture {
 protected:
  void TearDown() override { SetReplySendHook(nullptr); }
};

// What the server does with the reply of a held call.
struct ReplyMischief {
  const char *name;
  ReplySendHook hook;
};

class CallPeerMischiefTest : public CallFailureTest,
                             public ::testing::WithParamInterface<ReplyMischief> {};

TEST_P(CallPeerMischiefTest, TheCallFailsWithAnErrorAndTheBindingRecovers) {
  Completion held;
  fs::RpcBindingRequest request;
  request.set_text13("x");
  fs::RpcBindingRequest reply;
  ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kHold, &request, &reply, {}, {},
                                   Completion::Done, &held),
            0);
  auto contexts = echo.WaitForHeld(1);
  ASSERT_EQ(contexts.size(), 1u);
  SetReplySendHook(GetParam().hook);
  fs::RpcBindingRequest answer;
  answer.set_text13("answer that goes wrong");
  ASSERT_EQ(RpcBinding::ReplyWithMessage(contexts[0], answer), 0);
  const int result = held.Wait();
  EXPECT_NE(result, 0);
  EXPECT_NE(result, -1000);
  SetReplySendHook(nullptr);
  std::string text;
  EXPECT_EQ(Echo("again", &text), 0);  // a new connection
  EXPECT_EQ(text, "again!");
}

INSTANTIATE_TEST_SUITE_P(
    CallReplies, CallPeerMischiefTest,
    ::testing::Values(
        ReplyMischief{"CloseInsteadOfReplying",
                      [](const RpcCallContext &, const fs::Key *, std::string *) {
                        return ReplyHookAction::kClose;
                      }},
        ReplyMischief{"CutTheFrameAndClose",
                      [](const RpcCallContext &, const fs::Key *, std::string *frame) {
                        frame->resize(frame->size() / 2);
                        return ReplyHookAction::kSendThenClose;
                      }},
        ReplyMischief{"GarbleTheBody",
                      [](const RpcCallContext &, const fs::Key *, std::string *frame) {
                        frame->back() = static_cast<char>(frame->back() ^ 0x5a);
                        return ReplyHookAction::kSend;
                      }},
        ReplyMischief{"GarbleTheLengths",
                      [](const RpcCallContext &, const fs::Key *, std::string *frame) {
                        (*frame)[4] = static_cast<char>(0x7f);
                        return ReplyHookAction::kSend;
                      }}),
    [](const ::testing::TestParamInfo<ReplyMischief> &info) { return info.param.name; });

// A reply whose connection went is dropped: the binding it would go on is
// in another epoch. A reply the program framed itself ends with -126, as
// on a closing binding, and without the line.
TEST_F(CallFailureTest, AReplyForAConnectionThatWentIsDroppedWith116AFramedOneWithMinus126) {
  Completion held[2];
  fs::RpcBindingRequest request;
  for (Completion &done : held) {
    ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kHold, &request, nullptr, {}, {},
                                     Completion::Done, &done),
              0);
  }
  auto contexts = echo.WaitForHeld(2);
  ASSERT_EQ(contexts.size(), 2u);
  RpcBinding *served = RpcBinding::OfContext(contexts[0]);
  ASSERT_EQ(Binding()->CloseAndWait(), 0);
  for (Completion &done : held) EXPECT_EQ(done.Wait(), kRpcConnectionClosed);
  // The server saw its connection go: the binding it made for it retired.
  bool retired = false;
  for (int i = 0; i < 1000 && !retired; ++i) {
    RunOnSlot(instance, RpcCpuOfThreadIndex(0),
              [&] { retired = served->state() == RpcBinding::State::kRetired; });
    if (!retired) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(retired);
  server->server().set_trace_level(1);
  char byte = 'x';
  struct Case {
    const char *what;
    std::function<int(RpcCallContext *, Completion *)> reply;
    int result;
    bool line;
  };
  const Case cases[] = {
      {"reply", [&](RpcCallContext *context, Completion *sent) {
         return RpcBinding::SendReply(context, {&byte, 1}, Completion::Done, sent);
       },
       kRpcStaleEpoch, true},
      {"prepared frame", [&](RpcCallContext *context, Completion *sent) {
         return RpcBinding::SendPreparedReply(context, {{&byte, 1}}, Completion::Done, sent);
       },
       -kRpcBindingClosing, false},
  };
  for (size_t i = 0; i < 2; ++i) {
    const Case &c = cases[i];
    ::testing::internal::CaptureStderr();
    Completion sent;
    ASSERT_EQ(c.reply(contexts[i], &sent), 0) << c.what;
    EXPECT_EQ(sent.Wait(), c.result) << c.what;
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Epoch mistmach: Dropping reply (to be sent), seqno") != std::string::npos,
              c.line)
        << c.what << "\n"
        << log;
  }
  server->server().set_trace_level(0);
}

TEST_F(CallFailureTest, ThePeerClosingMidCallFailsItWithConnectionClosed) {
  Completion held;
  fs::RpcBindingRequest request;
  ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kHold, &request, nullptr, {}, {},
                                   Completion::Done, &held),
            0);
  ASSERT_EQ(echo.WaitForHeld(1).size(), 1u);
  SetReplySendHook([](const RpcCallContext &, const fs::Key *, std::string *) {
    return ReplyHookAction::kClose;
  });
  // Any reply of the server now closes the connection instead.
  Completion second;
  ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kEcho, &request, nullptr, {}, {},
                                   Completion::Done, &second),
            0);
  EXPECT_EQ(second.Wait(), kRpcConnectionClosed);
  EXPECT_EQ(held.Wait(), kRpcConnectionClosed);
}

TEST_F(CallFailureTest, ClosingTheBindingFailsItsCallsAndItReconnects) {
  Completion held;
  fs::RpcBindingRequest request;
  ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kHold, &request, nullptr, {}, {},
                                   Completion::Done, &held),
            0);
  ASSERT_EQ(echo.WaitForHeld(1).size(), 1u);
  const uint32_t epoch = Binding()->epoch();
  Binding()->Close(kRpcConnectionClosed);
  EXPECT_EQ(held.Wait(), kRpcConnectionClosed);
  EXPECT_EQ(Echo("back", nullptr), 0);
  EXPECT_NE(Binding()->epoch(), epoch);
}

// While a close fails the binding's calls, the binding is Closing: a call
// submitted from a failed call's completion on the RPC thread fails with
// 126, a call started there with 134. Afterwards the binding connects again.
TEST_F(CallFailureTest, CallsMadeWhileTheBindingClosesFailWith126Or134) {
  struct Closing {
    RpcBinding *binding;
    RpcCall held, submitted, started;
    fs::RpcBindingRequest request;
    Completion held_done, submitted_done, started_done;
    int start_result = -1;
    static void HeldDone(void *data, int32_t result) {
      auto *self = static_cast<Closing *>(data);
      for (RpcCall *call : {&self->submitted, &self->started}) {
        call->program = kEchoProgram;
        call->procedure = kEcho;
        call->request = &self->request;
      }
      self->submitted.completion = Completion::Done;
      self->submitted.user_data = &self->submitted_done;
      self->started.completion = Completion::Done;
      self->started.user_data = &self->started_done;
      self->binding->SubmitOnRpcCpu(&self->submitted);
      self->start_result = self->binding->StartCall(&self->started);
      Completion::Done(&self->held_done, result);
    }
  };
  Closing closing;
  closing.binding = Binding();
  ASSERT_EQ(Echo("up", nullptr), 0);
  RpcCall &held = closing.held;
  held.program = kEchoProgram;
  held.procedure = kHold;
  held.request = &closing.request;
  held.completion = Closing::HeldDone;
  held.user_data = &closing;
  RunOnSlot(instance, closing.binding->rpc_cpu(),
            [&] { closing.binding->SubmitOnRpcCpu(&held); });
  ASSERT_EQ(echo.WaitForHeld(1).size(), 1u);
  closing.binding->Close(kRpcConnectionClosed);
  EXPECT_EQ(closing.held_done.Wait(), kRpcConnectionClosed);
  EXPECT_EQ(closing.submitted_done.Wait(), kRpcBindingClosing);
  EXPECT_EQ(closing.start_result, kRpcBindingClosed);
  EXPECT_EQ(closing.started_done.Wait(), kRpcBindingClosed);
  EXPECT_EQ(StateBetweenSteps(closing.binding), RpcBinding::State::kIdle);
  EXPECT_EQ(Echo("back", nullptr), 0);
}

TEST_F(CallFailureTest, ReconnectsAfterThePeersServerRestarts) {
  // The server on a port held until the restart, so that no other socket
  // takes it while the server is down.
  testing::ReservedPort reserved;
  server->Stop();
  server.reset(new LoopServer(instance, 0, reserved.port()));
  ASSERT_EQ(server->port(), reserved.port());
  server->server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
  ASSERT_EQ(Echo("first", nullptr), 0);
  const uint32_t epoch = Binding()->epoch();
  const uint16_t port = server->port();
  RpcBinding *binding = Binding();
  server->Stop();
  // The old connection is gone: the call fails, whether the client saw the
  // close first (connect refused) or not (connection closed).
  const int result = Echo("in between", nullptr);
  EXPECT_TRUE(result == ECONNREFUSED || result == kRpcConnectionClosed) << result;
  server.reset(new LoopServer(instance, 0, port));
  ASSERT_EQ(server->port(), port);
  server->server().RegisterProgram(&echo, RpcCpuOfThreadIndex(0));
  std::string answer;
  ASSERT_EQ(Echo("after", &answer), 0);
  EXPECT_EQ(answer, "after!");
  EXPECT_EQ(Binding(), binding);  // the same binding, reconnected
  EXPECT_NE(binding->epoch(), epoch);
}

// A server of our own answers with the identity of other calls, in echo
// replies and in error replies of program 1 alike: a reply of an unknown
// call is dropped, one of an earlier epoch too (with its line at trace
// level 1), one with another sequence number closes the connection with 121.
TEST_F(CallFailureTest, AReplyOfAnUnknownCallIsDroppedAndOneWithAnotherSequenceClosesWith121) {
  for (bool error_reply : {false, true}) {
    SCOPED_TRACE(error_reply ? "error reply" : "echo reply");
    uint16_t port = 0;
    const int listener = ListenLoopback(&port);
    RpcBinding *binding = GetBindingToOn(instance, LoopbackRequest(port, 1));
    Completion done;
    fs::RpcBindingRequest request, reply;
    ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply, {}, {},
                                   Completion::Done, &done),
              0);
    RawPeer peer(accept(listener, nullptr, nullptr), FrameLayout::kPlain);
    ASSERT_TRUE(peer.Read(FrameKeyContext()));
    const fs::RpcHeader asked = peer.decoder().header();
    auto answer = [&](const std::function<void(fs::RpcHeader *)> &change) {
      fs::RpcHeader header;
      FillReplyHeader(asked, 0, false, false, nullptr, &header);
      change(&header);
      fs::RpcBindingRequest message;
      message.set_text13("not yours");
      OutgoingFrame frame;
      std::string bytes;
      if (error_reply) {
        header.set_progproc(uint32_t{kErrorReplyProgram} << 16 | 2);
        EXPECT_EQ(EncodeFrame(frame, &header, &bytes), 0);
      } else {
        EXPECT_EQ(EncodeMessageFrame(frame, &header, message, &bytes), 0);
      }
      EXPECT_TRUE(peer.Send(bytes));
    };
    client->server().set_trace_level(1);
    ::testing::internal::CaptureStderr();
    answer([](fs::RpcHeader *header) { header->set_callid(header->callid() + 100); });
    answer([](fs::RpcHeader *header) { header->set_epoch(header->epoch() + 1); });
    answer([](fs::RpcHeader *header) { header->set_seqno(header->seqno() + 5); });
    EXPECT_EQ(done.Wait(), kRpcWrongReply);
    EXPECT_TRUE(peer.Closed());
    const std::string log = ::testing::internal::GetCapturedStderr();
    client->server().set_trace_level(0);
    EXPECT_EQ(reply.text13(), "");
    const std::string dropped = "Dropping reply, seqno " + std::to_string(asked.seqno()) +
                                " binding epoch " + std::to_string(asked.epoch()) +
                                " hdr epoch " + std::to_string(asked.epoch() + 1);
    EXPECT_NE(log.find(dropped), std::string::npos) << log;
    EXPECT_NE(log.find("Wrong call, closing connection\n"), std::string::npos) << log;
    close(listener);
  }
}

TEST_F(CallFailureTest, ConnectionsThatCannotBeMadeFailTheCallWithoutEndingTheProcess) {
  fs::RpcBindingRequest request;
  struct Case {
    const char *name;
    fs::RpcBindingRequest target;
    int expected;
  };
  fs::RpcBindingRequest no_family = LoopbackRequest(80, 1);
  no_family.mutable_ips(0)->Clear();
  fs::RpcBindingRequest no_address = LoopbackRequest(81, 1);
  no_address.clear_ips();
  // Held and not listening: a connection to it is refused.
  testing::ReservedPort unused;
  const Case cases[] = {
      {"refused", LoopbackRequest(unused.port(), 1), ECONNREFUSED},
      {"address of no family", no_family, kRpcConnectionClosed},
      {"no address", no_address, kRpcWrongReply},
  };
  for (const Case &c : cases) {
    RpcBinding *binding = GetBindingToOn(instance, c.target);
    EXPECT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, nullptr), c.expected) << c.name;
    EXPECT_EQ(StateBetweenSteps(binding), RpcBinding::State::kIdle) << c.name;
  }
}

// A connect that fails at once says why, whatever the trace level.
TEST_F(CallFailureTest, AConnectThatFailsAtOnceSaysWhy) {
  fs::RpcBindingRequest target;
  IpAddr(0xe0000001).ToIPAddress(target.add_ips());  // 224.0.0.1: no route for a stream
  target.set_port(1);
  target.set_moduleidx(1);
  RpcBinding *binding = GetBindingToOn(instance, target);
  fs::RpcBindingRequest request;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, nullptr), ENETUNREACH);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to connect to IPv4 [224.0.0.1]:1 error: " +
                     std::to_string(ENETUNREACH) + " sock: "),
            std::string::npos)
      << log;
}

// Sources chosen by subnets that hold no local address: the call fails, the
// process goes on.
class CallSourceAddressTest : public ::testing::Test {
 protected:
  CallSourceAddressTest() {
    setenv("TESK_SUBNETS", "10.213.0.0/16", 1);
    setenv("TESK_SOURCE_HONOUR_SUBNETS", "true", 1);
    calls_.reset(new CallFixture);
    unsetenv("TESK_SUBNETS");
    unsetenv("TESK_SOURCE_HONOUR_SUBNETS");
  }
  std::unique_ptr<CallFixture> calls_;
};

TEST_F(CallSourceAddressTest, NoUsableSourceAddressFailsTheCallWithoutEndingTheProcess) {
  ASSERT_TRUE(calls_->client->server().addresses().UsesSourceSubnets());
  EXPECT_EQ(calls_->Echo("from nowhere", nullptr), EADDRNOTAVAIL);
  EXPECT_EQ(StateBetweenSteps(calls_->Binding()), RpcBinding::State::kIdle);
}

TEST_F(CallFailureTest, AFailedAddressIsPassedOverForTheNextOne) {
  fs::RpcBindingRequest target = LoopbackRequest(server->port(), 1);
  target.clear_ips();
  target.add_ips();  // no family: cannot be connected
  IpAddr(0x7f000001).ToIPAddress(target.add_ips());
  fs::RpcBindingRequest request, reply;
  request.set_text13("second");
  EXPECT_EQ(GetBindingToOn(instance, target)->SendRequest(kEchoProgram, kEcho, &request, &reply),
            0);
  EXPECT_EQ(reply.text13(), "second!");
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
