// Two RPC servers of one process talking over loopback: a server on RPC
// slot 0 serving the echo program, and a client slot 1 whose RPC thread
// carries the bindings of the test's calls. Each fixture takes an RPC
// instance of its own.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common.pb.h"
#include "platform/clock.h"
#include "rpc/frame/frame_decoder.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/programs/rpc_call_context.h"
#include "rpc/programs/rpc_program.h"
#include "rpc/server/rpc_server.h"

namespace tesk {
namespace testing_rpc {

constexpr int kEchoProgram = 5001;
// Echo procedures.
constexpr uint16_t kEcho = 1;         // text13 + "!" and the data back
constexpr uint16_t kHold = 2;         // keeps the call unanswered
constexpr uint16_t kWrongType = 3;    // a reply that is no RpcHeader
constexpr uint16_t kErrorReply = 4;   // an error reply of program 1
constexpr uint16_t kWhereAmI = 5;     // text13 = the CPU slot that served it
// Procedures whose bulk data the handler reads on demand.
constexpr uint16_t kEchoOnDemand = 6;  // as kEcho, the data read by GetData
constexpr uint16_t kHoldData = 7;      // as kHold, the data left to the test
constexpr uint16_t kKeyMissingReply = 8;  // the error reply of a missing server key
// text13 = "uid <uid>" of the caller's credentials ("no credentials"), then
// " flags <hex>" of the receive context's identity flags.
constexpr uint16_t kWhoAmI = 9;
constexpr uint16_t kBufferReply = 10;      // one buffer of text13's bytes, no message
constexpr uint16_t kUnsendableReply = 11;  // a reply message lacking its required fields

// An RPC instance for each fixture of the process (reused after 31, its
// bindings forgotten).
int NextTestInstance();
// Runs `fn` on the dispatcher thread of (instance, cpu) and waits for it.
void RunOnSlot(int instance, int cpu, const std::function<void()> &fn);
// The state of `binding` as its RPC thread sees it between two steps (a
// binding is Closing only while a step fails its calls).
RpcBinding::State StateBetweenSteps(RpcBinding *binding);
// Moves `clock` on `scans` times by a little more than a scan period, and
// after each move turns the loops of (instance, each of `cpus`): the binding
// scan of each of those slots runs once per move.
void RunScans(ManualClock &clock, int instance, std::initializer_list<int> cpus, int scans);

// A dispatcher thread of its own CPU slot, as the library's callers are.
class DispatcherThread {
 public:
  DispatcherThread(int instance, int cpu) {
    thread_ = std::thread([=] {
      RegisterDispatcherThread(cpu, instance);
      while (!stop_.load()) DispatchRunLoop(false);
    });
  }
  ~DispatcherThread() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Keeps a dispatcher CPU slot busy with a step that waits until LetGo()
// (or the end of the object, however the test ends).
class HeldSlot {
 public:
  HeldSlot(int instance, int cpu);
  ~HeldSlot() { LetGo(); }
  void LetGo();

 private:
  static void Hold(void *data, int32_t);
  WorkItemHeader item_{};
  std::promise<void> started_;
  std::promise<void> release_;
  std::shared_future<void> released_{release_.get_future().share()};
  bool let_go_ = false;
};

// A server of (instance, slot) whose select loop runs on its own thread.
class LoopServer {
 public:
  // `peer_stats` (of `peer_stats_size` bytes): the server's per-peer
  // traffic table; none: the two rows of its own.
  LoopServer(int instance, int slot, uint16_t port = 0, const char *cluster_name = nullptr,
             bool file_server_mode = false, void *peer_stats = nullptr,
             size_t peer_stats_size = 0);
  // A server set up with `params` (its instance and thread index are
  // `instance` and `slot`), listening on any port.
  LoopServer(int instance, int slot, RpcServerInitParams params);
  ~LoopServer();
  // Stops the loop and closes the slot's sockets, like the end of a process.
  void Stop();
  RpcServer &server() { return *server_; }
  uint16_t port() const { return port_; }

 private:
  void Start(RpcServerInitParams params, uint16_t port);
  std::unique_ptr<RpcServer> server_;
  std::thread thread_;
  int instance_;
  int slot_;
  uint16_t port_ = 0;
};

// Each server's start sets the process's frame layout from its cluster:
// a fixture holds one of these before its servers, so that once they are
// gone the tests after it find the layout it found.
class FrameLayoutKeeper {
 public:
  FrameLayoutKeeper() : secure_(RpcSecureCluster()) {}
  ~FrameLayoutKeeper() { SetRpcSecureClusterForTest(secure_); }

 private:
  const bool secure_;
};

// The process's service name (the RPC threads' start sets it): a test that
// names the process holds one of these, so that the tests after it find
// the name it found.
class ServiceNameKeeper {
 public:
  ServiceNameKeeper() { GetRpcServiceName(name_); }
  ~ServiceNameKeeper() { SetRpcServiceName(name_); }

 private:
  char name_[16];
};

// The echo program; held calls are kept for the test to answer.
class EchoProgram : public RpcProgram {
 public:
  EchoProgram() : RpcProgram(kEchoProgram) {}
  int HandleCall(RpcBinding *binding, RpcCallContext *context, uint16_t procedure,
                 int32_t request_length, const uint8_t *request) override;
  bool DataOnDemand(uint16_t procedure) const override {
    return procedure == kEchoOnDemand || procedure == kHoldData;
  }
  // Waits (real time, bounded) for `n` held calls; returns them.
  std::vector<RpcCallContext *> WaitForHeld(size_t n);
  std::atomic<int> calls{0};

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RpcCallContext *> held_;
};

// Result of an asynchronous call, awaited in real time (bounded).
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  int result = -1;
  int cpu = -1;
  static void Done(void *data, int32_t result);
  // The result, or -1000 when nothing came within `ms`.
  int Wait(int ms = 10000);
};

// The binding request of 127.0.0.1:port on RPC slot `slot`.
fs::RpcBindingRequest LoopbackRequest(uint16_t port, int slot);

// A peer that speaks the wire itself: reads whole frames (without bulk
// data) from a blocking socket through the codec. Owns the socket.
class RawPeer {
 public:
  RawPeer(int socket, FrameLayout layout) : socket_(socket), decoder_(layout) {}
  ~RawPeer();
  bool Send(const std::string &bytes);
  // Reads one frame; false when the peer closed or the frame failed.
  bool Read(const FrameKeyContext &keys);
  // True when the other side closes the connection (within 10 s).
  bool Closed();
  FrameDecoder &decoder() { return decoder_; }
  int socket() const { return socket_; }

 private:
  int socket_;
  FrameDecoder decoder_;
};

int ConnectLoopback(uint16_t port);
// A listening socket on 127.0.0.1 and its port.
int ListenLoopback(uint16_t *port);

class CallFixture {
 public:
  CallFixture();
  ~CallFixture();
  RpcBinding *Binding();  // the client's binding to the echo server
  int Echo(const std::string &text, std::string *answer);

  FrameLayoutKeeper layout;
  const int instance;
  EchoProgram echo;
  std::unique_ptr<LoopServer> server;
  std::unique_ptr<LoopServer> client;
};

}  // namespace testing_rpc
}  // namespace tesk
