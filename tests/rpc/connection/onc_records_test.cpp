// Connections accepted on the server's ONC listening port carry ONC RPC
// records: each record that is a call of a served program goes to it (the
// rest of an NFS version 3 write as bulk data read on demand), anything
// else closes the connection with its line; frames on the server's other
// port go on as before.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "rpc/call_test_support.h"
#include "rpc/rpc_log_test.h"
#include "rpcadminserver.pb.h"

namespace tesk {
namespace testing_rpc {
namespace {

constexpr uint32_t kNfsProgram = 100003;
constexpr uint32_t kLastFragment = 0x80000000;
constexpr size_t kFirstPiece = 1536;

void PutWord(std::string *out, uint32_t word) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(char(word >> shift));
}

// The record mark and the call of `length` bytes: its six header words,
// then bytes of a pattern.
struct OncRecord {
  uint32_t mark;
  uint32_t message_type = 0;
  uint32_t rpc_version = 2;
  uint32_t program = kNfsProgram;
  uint32_t program_version = 3;
  uint32_t procedure = 1;

  size_t length() const { return mark & ~kLastFragment; }
  std::string Call() const {
    std::string call;
    for (uint32_t word : {7u, message_type, rpc_version, program, program_version, procedure}) {
      PutWord(&call, word);
    }
    for (size_t i = call.size(); i < length(); ++i) call.push_back(char(i % 251));
    call.resize(length());
    return call;
  }
  std::string Bytes() const {
    std::string bytes;
    PutWord(&bytes, mark);
    return bytes + Call();
  }
};

// Serves the NFS program number: notes each call (its message, bulk data
// read on demand, and the binding's ONC mark) and lets its context go.
class OncProgram : public RpcProgram {
 public:
  struct Served {
    uint16_t procedure = 0;
    std::string message;
    std::string data;
    int data_result = 0;
    bool onc_binding = false;
  };

  OncProgram() : RpcProgram(kNfsProgram) {}
  int HandleCall(RpcBinding *binding, RpcCallContext *context, uint16_t procedure,
                 int32_t request_length, const uint8_t *request) override {
    auto *read = new Read{this, context, {}};
    read->served.procedure = procedure;
    read->served.message.assign(reinterpret_cast<const char *>(request), size_t(request_length));
    read->served.onc_binding = binding->onc_records();
    const uint64_t pending = RpcBinding::DataLength(context);
    if (pending == 0) {
      Read::Done(read, 0);
      return 0;
    }
    read->served.data.assign(std::min<uint64_t>(pending, data_room.load()), '\0');
    RpcBinding::GetData(context, {{&read->served.data[0], read->served.data.size()}}, Read::Done,
                        read);
    return 0;
  }
  // Waits (real time, bounded) for `n` calls; returns them.
  std::vector<Served> WaitForCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return served_.size() >= n; });
    return served_;
  }
  std::vector<Served> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
  }
  // Bytes of bulk data the program reads at most.
  std::atomic<size_t> data_room{SIZE_MAX};
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    served_.clear();
  }

 private:
  struct Read {
    OncProgram *program;
    RpcCallContext *context;
    Served served;
    static void Done(void *data, int32_t result) {
      auto *read = static_cast<Read *>(data);
      RpcCallContext::Release(read->context);
      read->served.data_result = result;
      {
        std::lock_guard<std::mutex> lock(read->program->mutex_);
        read->program->served_.push_back(std::move(read->served));
      }
      read->program->cv_.notify_all();
      delete read;
    }
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Served> served_;
};

class OncRecordsTest : public ::testing::Test {
 protected:
  OncRecordsTest() {
    calls_.server->server().RegisterProgram(&program_, RpcCpuOfThreadIndex(0));
    OnServerThread([this] {
      const int port = server().Listen(0, true, 0);
      ASSERT_GT(port, 0);
      onc_port_ = static_cast<uint16_t>(port);
      server().SetOncListenPort(onc_port_);
    });
  }
  RpcServer &server() { return calls_.server->server(); }
  // Runs on the server's RPC thread between two of its loop's turns: what
  // the loop was doing when it was called is done.
  void OnServerThread(const std::function<void()> &fn) {
    RunOnSlot(calls_.instance, RpcCpuOfThreadIndex(0), fn);
  }
  // The line of the server's binding that closed a connection with `error`.
  static bool HasCloseLine(const std::string &log, int error) {
    const std::string end = ", err " + std::to_string(error) + "\n";
    for (size_t at = log.find("Closing connection ["); at != std::string::npos;
         at = log.find("Closing connection [", at + 1)) {
      if (log.compare(log.find('\n', at) + 1 - end.size(), end.size(), end) == 0) return true;
    }
    return false;
  }

  CallFixture calls_;
  OncProgram program_;
  uint16_t onc_port_ = 0;
};

TEST_F(OncRecordsTest, EachRecordIsServedOrClosesTheConnectionWithItsLine) {
  struct Case {
    const char *name;
    OncRecord record;
    const char *line;  // the refusal; none: served
    int close_error;
  } cases[] = {
      {"a call of a served program", {kLastFragment | 100}, nullptr, 0},
      {"the shortest record", {kLastFragment | 24, 0, 2, kNfsProgram, 3, 0}, nullptr, 0},
      {"without the last-fragment bit", {64}, nullptr, 0},
      {"a first piece of 1536 bytes", {kLastFragment | 1536, 0, 2, kNfsProgram, 3, 6}, nullptr, 0},
      {"the longest NFS v3 write", {kLastFragment | 131571, 0, 2, kNfsProgram, 3, 7}, nullptr, 0},
      {"too long", {kLastFragment | 131572}, "*****ONC: total Len too long, 131572\n", 7},
      {"too short", {kLastFragment | 23}, "*****ONC: total Len too short, 23\n", 29},
      {"a reply",
       {kLastFragment | 40, 1},
       "***ONC bad call, len 40, msgtype 1, rpcvers 2, prog 100003, proc 1\n",
       40},
      {"RPC version 3",
       {kLastFragment | 40, 0, 3},
       "***ONC bad call, len 40, msgtype 0, rpcvers 3, prog 100003, proc 1\n",
       40},
      {"an unknown program",
       {kLastFragment | 40, 0, 2, 100005, 3, 1},
       "***ONC prog not found, len 40, msgtype 0, rpcvers 2, prog 100005, proc 1\n",
       40},
      {"longer than 1536, an NFS v3 read",
       {kLastFragment | 1537, 0, 2, kNfsProgram, 3, 6},
       "***ONC: no support for >1k packets, except NFSv3 write\n",
       7},
      {"longer than 1536, an NFS v2 write",
       {kLastFragment | 1537, 0, 2, kNfsProgram, 2, 7},
       "***ONC: no support for >1k packets, except NFSv3 write\n",
       7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CapturedRpcLog log(server().log_target(), 5);
    program_.Forget();
    const OncRecord &record = c.record;
    RawPeer peer(ConnectLoopback(onc_port_), FrameLayout::kPlain);
    ASSERT_GE(peer.socket(), 0);
    char trace[128];
    std::snprintf(trace, sizeof trace, "ONC: len %d, msgtype %d, rpcvers %d, prog %d, proc %d\n",
                  int(record.length()), int(record.message_type), int(record.rpc_version),
                  int(record.program), int(record.procedure));
    if (!c.line) {
      // Record after record on one connection.
      ASSERT_TRUE(peer.Send(record.Bytes() + record.Bytes()));
      const std::vector<OncProgram::Served> served = program_.WaitForCalls(2);
      ASSERT_EQ(served.size(), 2u);
      const std::string call = record.Call();
      const size_t piece = std::min(call.size(), kFirstPiece);
      for (const OncProgram::Served &s : served) {
        EXPECT_EQ(s.procedure, record.procedure);
        EXPECT_EQ(s.message, call.substr(0, piece));
        EXPECT_EQ(s.data, call.substr(piece));
        EXPECT_EQ(s.data_result, 0);
        EXPECT_TRUE(s.onc_binding);
      }
      EXPECT_NE(log.Text().find(trace), std::string::npos) << log.Text();
      continue;
    }
    const std::string bytes = record.Bytes();
    const bool refused_at_mark = record.length() < 24 || record.length() > 131571;
    ASSERT_TRUE(peer.Send(bytes.substr(0, refused_at_mark ? 4 : 4 + kFirstPiece)));
    EXPECT_TRUE(peer.Closed());
    OnServerThread([] {});
    const std::string text = log.Text();
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(text.find(trace) != std::string::npos, !refused_at_mark) << text;
    EXPECT_TRUE(HasCloseLine(text, c.close_error)) << text;
    EXPECT_TRUE(program_.Calls().empty());
  }
}

TEST_F(OncRecordsTest, FramesOnTheOtherPortAreServedAsBefore) {
  RawPeer onc(ConnectLoopback(onc_port_), FrameLayout::kPlain);
  const OncRecord record{kLastFragment | 24};
  ASSERT_TRUE(onc.Send(record.Bytes()));
  ASSERT_EQ(program_.WaitForCalls(1).size(), 1u);
  std::string answer;
  ASSERT_EQ(calls_.Echo("native", &answer), 0);
  EXPECT_EQ(answer, "native!");
}

// The first listener keeps frames even when named as the ONC port: it
// also carries the server's wake-up connection.
TEST_F(OncRecordsTest, TheFirstListenerKeepsFrames) {
  OnServerThread([this] { server().SetOncListenPort(calls_.server->port()); });
  std::string answer;
  ASSERT_EQ(calls_.Echo("first", &answer), 0);
  EXPECT_EQ(answer, "first!");
  OnServerThread([] {});  // a wake-up frame reaches the loop
  ASSERT_EQ(calls_.Echo("again", &answer), 0);
  EXPECT_EQ(answer, "again!");
}

// A write whose data is longer than the program's buffers fills them; the
// rest is dropped and the next record follows.
TEST_F(OncRecordsTest, DataBeyondTheProgramsBuffersIsDroppedBeforeTheNextRecord) {
  program_.data_room = 1000;
  const OncRecord write{kLastFragment | 5000, 0, 2, kNfsProgram, 3, 7};
  RawPeer peer(ConnectLoopback(onc_port_), FrameLayout::kPlain);
  ASSERT_TRUE(peer.Send(write.Bytes() + write.Bytes()));
  const std::vector<OncProgram::Served> served = program_.WaitForCalls(2);
  ASSERT_EQ(served.size(), 2u);
  for (const OncProgram::Served &s : served) {
    EXPECT_EQ(s.data_result, kRpcDataLength);
    EXPECT_EQ(s.data, write.Call().substr(kFirstPiece, 1000));
  }
}

// The server's listing of its bindings marks the one of an ONC connection
// (and no other) as framed by ONC records.
TEST_F(OncRecordsTest, TheListingMarksTheBindingOfAnOncConnection) {
  RawPeer onc(ConnectLoopback(onc_port_), FrameLayout::kPlain);
  ASSERT_TRUE(onc.Send(OncRecord{kLastFragment | 24}.Bytes()));
  ASSERT_EQ(program_.WaitForCalls(1).size(), 1u);
  fs::QueryBindingsRequest query;
  fs::QueryBindingsResponse listing;
  ASSERT_EQ(calls_.Binding()->SendRequest(fs::RpcAdminServerProgramId, fs::QueryBindingProc, &query,
                                          &listing),
            0);
  int onc_bindings = 0;
  for (const fs::RpcConnectionInfo &info : listing.connections()) {
    if (info.flag8()) {
      ++onc_bindings;
      EXPECT_TRUE(info.isanon());
    }
  }
  EXPECT_EQ(onc_bindings, 1) << listing.DebugString();
}

}  // namespace
}  // namespace testing_rpc
}  // namespace tesk
