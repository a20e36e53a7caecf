#include <gtest/gtest.h>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rpc/binding/binding_table.h"
#include "rpc/call_test_support.h"

namespace tesk {
namespace testing_rpc {
namespace {

uint64_t RealtimeMicros() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

// The epoch a fresh binding of the client slot sends in its first request,
// as a peer on a real socket reads it.
uint32_t FirstEpochSeen(int instance) {
  uint16_t port = 0;
  const int listener = ListenLoopback(&port);
  RpcBinding *binding = GetBindingToOn(instance, LoopbackRequest(port, 1));
  Completion done;
  fs::RpcBindingRequest request, reply;
  request.set_text13("epoch");
  EXPECT_EQ(
      binding->SendRequest(kEchoProgram, kEcho, &request, &reply, {}, {}, Completion::Done, &done),
      0);
  uint32_t epoch = 0;
  {
    RawPeer peer(accept(listener, nullptr, nullptr), FrameLayout::kPlain);
    EXPECT_TRUE(peer.Read(FrameKeyContext{}));
    epoch = peer.decoder().header().epoch();
  }
  EXPECT_NE(done.Wait(), 0);  // the peer went away unanswered
  close(listener);
  return epoch;
}

// The seed a server takes from the time of day `micros`: seconds x 100 +
// microseconds, cut to 32 bits.
uint32_t SeedAt(uint64_t micros) {
  return static_cast<uint32_t>((micros / 1000000) * 100 + micros % 1000000);
}

// Whether `epoch` is one of the first hundred epochs after a seed taken at
// some time between `before` and `after` (the seed falls back by 999,900
// where a second begins).
bool FollowsASeedBetween(uint32_t epoch, uint64_t before, uint64_t after) {
  for (uint64_t second = before / 1000000; second <= after / 1000000; ++second) {
    const uint64_t from = std::max(before, second * 1000000);
    const uint64_t to = std::min(after, second * 1000000 + 999999);
    const uint32_t since = epoch - SeedAt(from);
    if (since >= 1 && since <= (to - from) + 100) return true;
  }
  return false;
}

// Each start of a slot's server seeds the slot's epochs from the time of
// day: a process started anew, or a server started again, does not send
// the epochs of the one before.
TEST(BindingConnectTest, ASlotsEpochsGoOnFromTheTimeOfDayAtItsServersStart) {
  InstallBindingLayer();
  FrameLayoutKeeper layout;
  const int instance = NextTestInstance();
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    const uint64_t before = RealtimeMicros();
    LoopServer client(instance, 1);
    const uint32_t epoch = FirstEpochSeen(instance);
    const uint64_t after = RealtimeMicros();
    // A few epochs may go to the bindings of accepted connections first.
    EXPECT_TRUE(FollowsASeedBetween(epoch, before, after))
        << epoch << " after seeds " << SeedAt(before) << " to " << SeedAt(after);
  }
}

// Runs on the client's RPC CPU after the first call of a binding started
// its connect, again and again until the binding is Connected; then it
// starts `call`. The established connection replays the calls that waited
// in a step queued after it, so `call` is started before that replay.
struct StartOnceConnected {
  WorkItemHeader item{};
  RpcBinding *binding;
  RpcCall *call;
  bool connected = false;

  static void Run(void *data, int32_t) {
    auto *self = static_cast<StartOnceConnected *>(data);
    const RpcBinding::State state = self->binding->state();
    if (state == RpcBinding::State::kConnected) {
      self->connected = true;
      self->binding->SubmitOnRpcCpu(self->call);
    } else if (state == RpcBinding::State::kConnecting) {
      self->item = WorkItemHeader{};
      PostToSlot(self->binding->instance(), self->binding->rpc_cpu(), &self->item, Run, self, 0);
    } else {
      self->call->completion(self->call->user_data, -1);  // the connect failed
    }
  }
};

// A call started on a Connected binding goes out at once, even while the
// calls that waited for the connection are still to be replayed.
TEST(BindingConnectTest, ACallOnAConnectedBindingDoesNotWaitForTheReplayOfWaitingCalls) {
  CallFixture fixture;
  RpcBinding *binding = fixture.Binding();
  fs::RpcBindingRequest request;
  Completion waited, started;
  RpcCall call;
  call.program = kEchoProgram;
  call.procedure = kHoldData;  // held like kHold, told apart by its procedure
  call.request = &request;
  call.completion = Completion::Done;
  call.user_data = &started;
  StartOnceConnected watch;
  watch.binding = binding;
  watch.call = &call;
  RunOnSlot(fixture.instance, binding->rpc_cpu(), [&] {
    ASSERT_EQ(binding->SendRequest(kEchoProgram, kHold, &request, nullptr, {}, {},
                                   Completion::Done, &waited),
              0);
    PostToSlot(fixture.instance, binding->rpc_cpu(), &watch.item, StartOnceConnected::Run,
               &watch, 0);
  });
  const std::vector<RpcCallContext *> held = fixture.echo.WaitForHeld(2);
  ASSERT_EQ(held.size(), 2u);
  RunOnSlot(fixture.instance, binding->rpc_cpu(), [&] { EXPECT_TRUE(watch.connected); });
  EXPECT_EQ(held[0]->procedure, kHoldData);
  EXPECT_EQ(held[1]->procedure, kHold);
  fs::RpcBindingRequest out;
  for (RpcCallContext *context : held) EXPECT_EQ(RpcBinding::ReplyWithMessage(context, out), 0);
  EXPECT_EQ(waited.Wait(), 0);
  EXPECT_EQ(started.Wait(), 0);
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
