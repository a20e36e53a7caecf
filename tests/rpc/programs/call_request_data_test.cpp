// Bulk data of received calls read on demand: the program's handler reads
// it into its own buffers or drops it, and the connection reads nothing
// else meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/call_test_support.h"

namespace tesk {
namespace testing_rpc {
namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

class CallRequestDataTest : public ::testing::Test, public CallFixture {
 protected:
  // Sends `sent` as the data of a held call; the server's context of it.
  RpcCallContext *Hold(const std::string &sent, Completion *done) {
    call_.binding = Binding();
    call_.program = kEchoProgram;
    call_.procedure = kHoldData;
    call_.request = &request_;
    call_.data = {{const_cast<char *>(sent.data()), sent.size()}};
    call_.completion = Completion::Done;
    call_.user_data = done;
    RunOnSlot(instance, call_.binding->rpc_cpu(), [this] { call_.binding->StartCall(&call_); });
    auto held = echo.WaitForHeld(1);
    return held.size() == 1 ? held[0] : nullptr;
  }
  void Answer(RpcCallContext *context, Completion *done) {
    fs::RpcBindingRequest out;
    out.set_text13("answered");
    ASSERT_EQ(RpcBinding::ReplyWithMessage(context, out), 0);
    EXPECT_EQ(done->Wait(), 0);
  }
  // The connection went on with the next frame.
  void ExpectNextCallWorks() {
    std::string answer;
    EXPECT_EQ(Echo("next", &answer), 0);
    EXPECT_EQ(answer, "next!");
  }

  RpcCall call_;
  fs::RpcBindingRequest request_;
};

TEST_F(CallRequestDataTest, TheHandlerReadsTheDataIntoItsOwnBuffer) {
  // In the frame, just past it, and far larger than the receive buffers.
  for (size_t size : {size_t{0}, size_t{1000}, size_t{1537}, size_t{70000}, size_t{3000000}}) {
    SCOPED_TRACE(size);
    const std::string sent = Pattern(size);
    std::string storage(size, 'x');
    fs::RpcBindingRequest request, reply;
    request.set_text13("data");
    std::vector<iovec> data, back;
    if (size) {
      data.push_back({const_cast<char *>(sent.data()), sent.size()});
      back.push_back({&storage[0], storage.size()});
    }
    ASSERT_EQ(Binding()->SendRequest(kEchoProgram, kEchoOnDemand, &request, &reply, data, back), 0);
    EXPECT_EQ(reply.text13(), "data!");
    EXPECT_TRUE(storage == sent);
  }
  ExpectNextCallWorks();
}

TEST_F(CallRequestDataTest, TheBuffersAreTrimmedToTheData) {
  struct Case {
    const char *name;
    size_t data;
    std::vector<size_t> buffers;
    int result;
    size_t length;  // bytes written into the buffers
  } cases[] = {
      {"split, in the frame", 250, {100, 100, 100}, 0, 250},
      {"split, on the socket", 70000, {30000, 30000, 30000}, 0, 70000},
      {"larger, in the frame", 50, {350}, 0, 50},
      {"larger, on the socket", 70000, {100000}, 0, 70000},
      {"data larger, in the frame", 1000, {400, 200}, kRpcDataLength, 600},
      {"data larger, on the socket", 70000, {20000, 10000}, kRpcDataLength, 30000},
  };
  // GetDataExact reads data that came over the connection as GetData
  // does, whatever count of buffers its caller expected.
  for (const bool exact : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (exact ? ", exact" : ""));
      const std::string sent = Pattern(c.data);
      Completion done, read;
      RpcCallContext *context = Hold(sent, &done);
      ASSERT_NE(context, nullptr);
      EXPECT_EQ(RpcBinding::DataLength(context), c.data);
      size_t total = 0;
      for (size_t n : c.buffers) total += n;
      std::string storage(total, 'x');
      std::vector<iovec> buffers;
      for (size_t n = 0, offset = 0; n < c.buffers.size(); offset += c.buffers[n++]) {
        buffers.push_back({&storage[offset], c.buffers[n]});
      }
      if (exact) {
        RpcBinding::GetDataExact(context, buffers, c.buffers.size() + 1, Completion::Done, &read);
      } else {
        RpcBinding::GetData(context, buffers, Completion::Done, &read);
      }
      EXPECT_EQ(read.Wait(), c.result);
      EXPECT_EQ(storage.substr(0, c.length), sent.substr(0, c.length));
      EXPECT_EQ(storage.substr(c.length), std::string(total - c.length, 'x'));
      Answer(context, &done);
      ExpectNextCallWorks();
    }
  }
}

TEST_F(CallRequestDataTest, DataDroppedOrNotReadLeavesTheConnectionUsable) {
  enum class Way { kDiscard, kAnswerOnly };
  struct Case {
    const char *name;
    size_t data;
    Way way;
  } cases[] = {
      {"discarded, in the frame", 1000, Way::kDiscard},
      {"discarded, on the socket", 70000, Way::kDiscard},
      {"answered unread, on the socket", 70000, Way::kAnswerOnly},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent = Pattern(c.data);
    Completion done;
    RpcCallContext *context = Hold(sent, &done);
    ASSERT_NE(context, nullptr);
    if (c.way == Way::kDiscard) RpcBinding::DiscardData(context);
    Answer(context, &done);
    ExpectNextCallWorks();
  }
}

TEST_F(CallRequestDataTest, DataOfAClosedConnectionFailsTheReadWith126) {
  const std::string sent = Pattern(70000);
  Completion done, read;
  RpcCallContext *context = Hold(sent, &done);
  ASSERT_NE(context, nullptr);
  RpcBinding::OfContext(context)->Close(kRpcConnectionClosed);
  std::string storage(sent.size(), 'x');
  RpcBinding::GetData(context, {{&storage[0], storage.size()}}, Completion::Done, &read);
  EXPECT_EQ(read.Wait(), kRpcBindingClosing);
  const int caller = done.Wait();  // the connection's end or its reset
  EXPECT_NE(caller, 0);
  EXPECT_NE(caller, -1000);
  fs::RpcBindingRequest out;
  EXPECT_EQ(RpcBinding::ReplyWithMessage(context, out), 0);  // goes nowhere, lets go
  ExpectNextCallWorks();
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
