#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "rpc/call_test_support.h"

namespace tesk {
namespace testing_rpc {
namespace {

class BindingTransmitTest : public ::testing::Test, public CallFixture {};

size_t CountOf(const std::string &text, const std::string &part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// At trace level 4 a request is traced once as it is handed to
// transmission: the one that waits in the send queue behind a frame still
// being written too, before any of its bytes go out.
TEST_F(BindingTransmitTest, ARequestWaitingForAnIdleConnectionIsTracedOnceAsItIsHandedOver) {
  uint16_t port = 0;
  const int listener = ListenLoopback(&port);
  RpcBinding *binding = GetBindingToOn(instance, LoopbackRequest(port, 1));
  client->server().set_trace_level(4);
  ::testing::internal::CaptureStderr();
  // More data than the sockets between the two ends hold: the peer reads
  // none of it, so the frame stays half written.
  const std::string big(64 << 20, 'b');
  fs::RpcBindingRequest request, reply;
  request.set_text13("first");
  Completion first, second;
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &request, &reply,
                                 {{const_cast<char *>(big.data()), big.size()}}, {},
                                 Completion::Done, &first),
            0);
  const int peer = accept(listener, nullptr, nullptr);
  char start[4];
  ASSERT_EQ(recv(peer, start, sizeof start, MSG_WAITALL), 4);  // the first frame is on its way
  fs::RpcBindingRequest queued, queued_reply;
  queued.set_text13("second");
  ASSERT_EQ(binding->SendRequest(kEchoProgram, kEcho, &queued, &queued_reply, {}, {},
                                 Completion::Done, &second),
            0);
  RunOnSlot(instance, RpcCpuOfThreadIndex(1), [] {});  // the second was handed over
  const std::string log = ::testing::internal::GetCapturedStderr();
  client->server().set_trace_level(0);
  close(peer);
  EXPECT_NE(first.Wait(), 0);
  EXPECT_NE(second.Wait(), 0);
  close(listener);
  EXPECT_EQ(CountOf(log, ">Rpc "), 2u) << log;
  EXPECT_EQ(CountOf(log, " e:"), 2u) << log;
  EXPECT_EQ(CountOf(log, "callid:1, in pkt"), 1u) << log;
  EXPECT_EQ(CountOf(log, "callid:2, in pkt"), 1u) << log;
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
