// Reply data: read by the binding into buffers given up front or chosen by
// the sizing callback, or left on the socket until the owner of the call
// asks for it or drops it. Each case runs with data that comes inside its
// frame and with data read from the socket afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/call_test_support.h"
#include "rpc/rpc_log_test.h"

namespace tesk {
namespace testing_rpc {
namespace {

class CallReplyDataTest : public ::testing::Test, public CallFixture {
 protected:
  static std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + 5);
    return bytes;
  }
  // Starts an echo of `sent` whose reply data stays on the socket until the
  // test decides; the result of the call.
  int StartOnDemand(const std::string &sent, RpcCall *call, Completion *done) {
    call->binding = Binding();
    call->program = kEchoProgram;
    call->procedure = kEcho;
    call->request = &request_;
    call->reply = &reply_;
    call->data = {{const_cast<char *>(sent.data()), sent.size()}};
    call->data_on_demand = true;
    call->completion = Completion::Done;
    call->user_data = done;
    RunOnSlot(instance, call->binding->rpc_cpu(), [call] { call->binding->StartCall(call); });
    return done->Wait();
  }
  // The same echo once more works on the binding.
  void ExpectNextCallWorks() {
    std::string answer;
    EXPECT_EQ(Echo("next", &answer), 0);
    EXPECT_EQ(answer, "next!");
  }

  fs::RpcBindingRequest request_, reply_;
};

struct BufferCase {
  const char *name;
  size_t data;
  std::vector<size_t> buffers;
  int result;
  size_t length;  // bytes written into the buffers
};

const BufferCase kBufferCases[] = {
    {"exact, in the frame", 1000, {1000}, 0, 1000},
    {"exact, on the socket", 70000, {70000}, 0, 70000},
    {"split buffers, in the frame", 250, {100, 100, 100}, 0, 250},
    {"split buffers, on the socket", 70000, {30000, 30000, 30000}, 0, 70000},
    {"buffers larger, in the frame", 50, {350}, 0, 50},
    {"buffers larger, on the socket", 70000, {100000}, 0, 70000},
    {"data larger, in the frame", 1000, {400, 200}, kRpcDataLength, 600},
    {"data larger, on the socket", 70000, {20000, 10000}, kRpcDataLength, 30000},
    {"no buffers, on the socket", 70000, {}, kRpcDataLength, 0},
    {"no data", 0, {100}, 0, 0},
};

// The buffers of `c`, carved out of `storage` (filled with x).
std::vector<iovec> Buffers(const BufferCase &c, std::string *storage) {
  size_t total = 0;
  for (size_t n : c.buffers) total += n;
  storage->assign(total, 'x');
  std::vector<iovec> out;
  size_t offset = 0;
  for (size_t n : c.buffers) {
    out.push_back({&(*storage)[offset], n});
    offset += n;
  }
  return out;
}

void ExpectFilled(const BufferCase &c, const std::string &sent, const std::string &storage) {
  EXPECT_EQ(storage.substr(0, c.length), sent.substr(0, c.length));
  EXPECT_EQ(storage.substr(c.length), std::string(storage.size() - c.length, 'x'));
}

TEST_F(CallReplyDataTest, BuffersGivenUpFront) {
  for (const BufferCase &c : kBufferCases) {
    SCOPED_TRACE(c.name);
    const std::string sent = Pattern(c.data);
    std::string storage;
    fs::RpcBindingRequest request, reply;
    std::vector<iovec> data;
    if (c.data) data.push_back({const_cast<char *>(sent.data()), sent.size()});
    EXPECT_EQ(Binding()->SendRequest(kEchoProgram, kEcho, &request, &reply, data,
                                     Buffers(c, &storage)),
              c.result);
    ExpectFilled(c, sent, storage);
    ExpectNextCallWorks();
  }
}

struct Sizing {
  const BufferCase *c;
  std::string *storage;
  uint64_t told = 0;
  static void Size(void *data, uint64_t pending, std::vector<iovec> *buffers) {
    auto *self = static_cast<Sizing *>(data);
    self->told = pending;
    *buffers = Buffers(*self->c, self->storage);
  }
};

TEST_F(CallReplyDataTest, TheSizingCallbackChoosesTheBuffers) {
  for (const BufferCase &c : kBufferCases) {
    if (c.data == 0) continue;  // told only when there is data
    SCOPED_TRACE(c.name);
    const std::string sent = Pattern(c.data);
    std::string storage;
    Sizing sizing{&c, &storage};
    fs::RpcBindingRequest request, reply;
    EXPECT_EQ(Binding()->SendRequest(kEchoProgram, kEcho, &request, &reply,
                                     {{const_cast<char *>(sent.data()), sent.size()}}, {},
                                     nullptr, nullptr, Sizing::Size, &sizing),
              c.result);
    EXPECT_EQ(sizing.told, c.data);
    ExpectFilled(c, sent, storage);
    ExpectNextCallWorks();
  }
}

// Answers every procedure with an empty message and no data.
class NoDataProgram : public RpcProgram {
 public:
  explicit NoDataProgram(int32_t id) : RpcProgram(id) {}
  int HandleCall(RpcBinding *, RpcCallContext *context, uint16_t, int32_t,
                 const uint8_t *) override {
    return RpcBinding::ReplyRaw(context, std::string_view());
  }
};

// The data-returning reads size their buffers even for a reply without
// data; other procedures learn nothing.
TEST_F(CallReplyDataTest, ReadsWithoutReplyDataAreToldZeroBytes) {
  static NoDataProgram files(28), tables(35);  // outlive the servers
  server->server().RegisterProgram(&files, RpcCpuOfThreadIndex(0));
  server->server().RegisterProgram(&tables, RpcCpuOfThreadIndex(0));
  struct Case {
    uint16_t program;
    uint16_t procedure;
    bool told;
  } cases[] = {{28, 22, true}, {28, 122, true}, {35, 3, true},
               {28, 4, false}, {35, 2, false}, {kEchoProgram, kEcho, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.program) + "." + std::to_string(c.procedure));
    struct Told {
      int times = 0;
      uint64_t pending = 1;
      static void Size(void *data, uint64_t pending, std::vector<iovec> *) {
        auto *self = static_cast<Told *>(data);
        ++self->times;
        self->pending = pending;
      }
    } told;
    fs::RpcBindingRequest request;
    EXPECT_EQ(Binding()->SendRequest(c.program, c.procedure, &request, nullptr, {}, {}, nullptr,
                                     nullptr, Told::Size, &told),
              0);
    EXPECT_EQ(told.times, c.told ? 1 : 0);
    if (c.told) {
      EXPECT_EQ(told.pending, 0u);
    }
  }
}

// GetDataExact reads a reply's data as GetData does, whatever count of
// buffers its caller expected.
TEST_F(CallReplyDataTest, DataReadWhenTheOwnerAsks) {
  for (const bool exact : {false, true}) {
    for (const BufferCase &c : kBufferCases) {
      SCOPED_TRACE(std::string(c.name) + (exact ? ", exact" : ""));
      const std::string sent = Pattern(c.data);
      RpcCall call;
      Completion started;
      ASSERT_EQ(StartOnDemand(sent, &call, &started), 0);
      EXPECT_EQ(call.reply_data_pending, c.data);
      if (c.data == 0) continue;
      std::string storage;
      call.reply_buffers = Buffers(c, &storage);
      Completion read;
      call.user_data = &read;
      if (exact) {
        Binding()->GetDataExact(&call, c.buffers.size() + 1);
      } else {
        Binding()->GetData(&call);
      }
      EXPECT_EQ(read.Wait(), c.result);
      EXPECT_EQ(call.reply_data_length, c.length);
      ExpectFilled(c, sent, storage);
      ExpectNextCallWorks();
    }
  }
}

TEST_F(CallReplyDataTest, DiscardedDataLeavesTheConnectionUsable) {
  struct Case {
    const char *name;
    size_t data;
  } cases[] = {
      {"discard, in the frame", 1000},
      {"discard, on the socket", 70000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sent = Pattern(c.data);
    RpcCall call;
    Completion started;
    ASSERT_EQ(StartOnDemand(sent, &call, &started), 0);
    ASSERT_EQ(call.reply_data_pending, c.data);
    Binding()->DiscardData(&call);
    ExpectNextCallWorks();
  }
}

TEST_F(CallReplyDataTest, DataOfAClosedConnectionFailsTheReadWith126) {
  const std::string sent = Pattern(70000);
  RpcCall call;
  Completion started;
  ASSERT_EQ(StartOnDemand(sent, &call, &started), 0);
  {
    // The waiting data is forgotten, and the log says so.
    CapturedRpcLog log(RpcLogTarget{instance, Binding()->slot()});
    Binding()->Close(kRpcConnectionClosed);
    RunOnSlot(instance, Binding()->rpc_cpu(), [] {});  // after the close
    EXPECT_NE(log.Text().find("*********Not readdatamode, but waiting for getdata\n"),
              std::string::npos)
        << log.Text();
  }
  std::string storage(70000, 'x');
  call.reply_buffers = {{&storage[0], storage.size()}};
  Completion read;
  call.user_data = &read;
  Binding()->GetData(&call);
  EXPECT_EQ(read.Wait(), kRpcBindingClosing);
  ExpectNextCallWorks();
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
