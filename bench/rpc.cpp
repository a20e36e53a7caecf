// Round trips on loopback: the library's RPC transport against a simulated
// cluster node (echo program; small payloads in the message, bulk payloads
// as bulk data both ways), plain and secure, beside a raw TCP ping-pong of
// the same sizes, the floor any RPC round trip stands on. Every figure is
// taken three times in the same run: on the machine as it is ("idle"), and
// with a load generator of this program keeping every core busy, either at
// the lowest priority ("busy": one spinning thread per core at nice 19) or
// as a loaded application does ("spin": one spinning thread per core at
// normal priority).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common.pb.h"
#include "load_generator.h"
#include "rpc/runtime/dispatch.h"
#include "rpc/binding/rpc_binding.h"
#include "rpc/server/rpc_server.h"
#include "security/security.h"
#include "testcluster/cluster.h"
#include "testcluster/programs/echo.h"

namespace {

constexpr int64_t kSmall = 64;
constexpr int64_t kBulk = 1 << 20;

bool ReadFull(int sock, char *buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = recv(sock, buffer + done, length - done, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFull(int sock, const char *buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = send(sock, buffer + done, length - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void NoDelay(int sock) {
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A peer that sends back every message of `size` bytes it receives.
class TcpEcho {
 public:
  explicit TcpEcho(size_t size) : size_(size) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    listen(listener_, 1);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TcpEcho() {
    thread_.join();
    close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    const int sock = accept(listener_, nullptr, nullptr);
    NoDelay(sock);
    std::string buffer(size_, '\0');
    while (ReadFull(sock, &buffer[0], size_) && WriteFull(sock, buffer.data(), size_)) {
    }
    close(sock);
  }

  size_t size_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// One message of `range(0)` bytes each way; `range(1)` messages in flight
// (only small ones: the single-threaded peer then never blocks on a full
// socket buffer); `range(2)` the load mode.
void BM_TcpPingPong(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  LoadGenerator load(state.range(2));
  TcpEcho echo(size);
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(echo.port());
  if (connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
    close(sock);
    return;
  }
  NoDelay(sock);
  std::string out(size * depth, 'x'), in(size * depth, '\0');
  for (auto _ : state) {
    if (!WriteFull(sock, out.data(), out.size()) || !ReadFull(sock, &in[0], in.size())) {
      state.SkipWithError("ping-pong failed");
      break;
    }
  }
  close(sock);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * depth * 2);
  state.SetItemsProcessed(state.iterations() * depth);
  state.SetLabel(LoadLabel(state.range(2)));
}
BENCHMARK(BM_TcpPingPong)
    ->ArgNames({"size", "depth", "load"})
    ->ArgsProduct({{kSmall}, {1, 32}, {kIdle, kBusy, kSpin}})
    ->ArgsProduct({{kBulk}, {1}, {kIdle, kBusy, kSpin}})
    ->UseRealTime();

// The client side: an RPC server of the library on slot 1 of an RPC
// instance of its own, whose thread carries the client's bindings.
class ClientSlot {
 public:
  ClientSlot(int instance, const char *cluster) {
    tesk::RpcServerInitParams params;
    params.instance = instance;
    params.thread_index = 1;
    params.cluster_name = cluster;
    server_.Init(params);
    server_.Listen(0, true, 0);
    thread_ = std::thread([this] { server_.Run(); });
  }
  ~ClientSlot() {
    server_.RequestStop();
    thread_.join();
  }

 private:
  tesk::RpcServer server_;
  std::thread thread_;
};

// One node and a client bound to it, plain or secure.
struct RpcSetup {
  explicit RpcSetup(bool secure) {
    tesk::testcluster::ClusterOptions options;
    options.name = secure ? "bench.secure" : "bench.plain";
    options.secure = secure;
    cluster = std::make_unique<tesk::testcluster::Cluster>(options);
    ok = cluster->Start() == 0;
    instance = tesk::testcluster::AcquireNodeInstance();
    if (secure) {
      const std::string file =
          cluster->folder().TicketFilePath(cluster->options().users[0].name);
      std::thread loader([&] {
        tesk::RegisterDispatcherThread(20, instance);
        ok =
            ok && tesk::fs::Security::GetSecurityInstance()->SetTicketAndKeyFile(file.c_str()) == 0;
      });
      loader.join();
    }
    client = std::make_unique<ClientSlot>(instance, secure ? options.name.c_str() : nullptr);
    tesk::fs::RpcBindingRequest request;
    tesk::IpAddr(0x7f000001).ToIPAddress(request.add_ips());
    request.set_port(cluster->node(0).port());
    request.set_moduleidx(1);
    if (secure) {
      request.set_secure(true);
      request.set_clustername(options.name);
      request.set_keytype(tesk::fs::ServerKey);
    }
    binding = tesk::GetBindingToOn(instance, request);
  }
  ~RpcSetup() {
    client.reset();
    cluster.reset();
    tesk::testcluster::ReleaseNodeInstance(instance);
  }

  bool ok = false;
  int instance = -1;
  std::unique_ptr<tesk::testcluster::Cluster> cluster;
  std::unique_ptr<ClientSlot> client;
  tesk::RpcBinding *binding = nullptr;
};

void BM_RpcRoundTrip(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const bool secure = state.range(1) != 0;
  LoadGenerator load(state.range(2));
  tesk::InstallBindingLayer();
  RpcSetup setup(secure);
  if (!setup.ok) {
    state.SkipWithError("cluster did not start");
    return;
  }
  // Small payloads travel in the message, bulk ones as bulk data.
  tesk::fs::RpcBindingRequest request, reply;
  std::string out(size, 'x'), in(size, '\0');
  if (size <= static_cast<size_t>(kSmall)) request.set_text13(out);
  for (auto _ : state) {
    std::vector<iovec> data, into;
    if (size > static_cast<size_t>(kSmall)) {
      data.push_back({&out[0], size});
      into.push_back({&in[0], size});
    }
    const int result = setup.binding->SendRequest(tesk::testcluster::kEchoProgramId,
                                                  tesk::testcluster::kEchoProc, &request, &reply,
                                                  data, into);
    if (result != 0) {
      state.SkipWithError(("call failed: " + std::to_string(result)).c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * 2);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(std::string(secure ? "secure " : "plain ") + LoadLabel(state.range(2)));
}
// Calls in flight, counted down by their completions.
struct InFlight {
  std::mutex mutex;
  std::condition_variable all_done;
  int outstanding = 0;
  int failures = 0;

  static void Done(void *data, int32_t result) {
    auto *self = static_cast<InFlight *>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (result != 0) ++self->failures;
    if (--self->outstanding == 0) self->all_done.notify_all();
  }
};

// Calls of `range(0)` bytes each way, 32 in flight on one binding, plain or
// secure (`range(1)`), under the load mode `range(2)`.
void BM_RpcPipelined(benchmark::State &state) {
  constexpr int kDepth = 32;
  const size_t size = static_cast<size_t>(state.range(0));
  const bool secure = state.range(1) != 0;
  LoadGenerator load(state.range(2));
  tesk::InstallBindingLayer();
  RpcSetup setup(secure);
  if (!setup.ok) {
    state.SkipWithError("cluster did not start");
    return;
  }
  const bool bulk = size > static_cast<size_t>(kSmall);
  std::vector<tesk::fs::RpcBindingRequest> requests(kDepth), replies(kDepth);
  std::vector<std::string> outs(kDepth), ins(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    outs[i].assign(size, 'x');
    ins[i].assign(size, '\0');
    if (!bulk) requests[i].set_text13(outs[i]);
  }
  InFlight flight;
  for (auto _ : state) {
    flight.outstanding = kDepth;
    for (int i = 0; i < kDepth; ++i) {
      std::vector<iovec> data, into;
      if (bulk) {
        data.push_back({&outs[i][0], size});
        into.push_back({&ins[i][0], size});
      }
      setup.binding->SendRequest(tesk::testcluster::kEchoProgramId, tesk::testcluster::kEchoProc,
                                 &requests[i], &replies[i], data, into, InFlight::Done, &flight);
    }
    std::unique_lock<std::mutex> lock(flight.mutex);
    flight.all_done.wait(lock, [&] { return flight.outstanding == 0; });
  }
  if (flight.failures) state.SkipWithError("calls failed");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * kDepth * 2);
  state.SetItemsProcessed(state.iterations() * kDepth);
  state.SetLabel(std::string(secure ? "secure " : "plain ") + LoadLabel(state.range(2)));
}

BENCHMARK(BM_RpcRoundTrip)
    ->ArgNames({"size", "secure", "load"})
    ->ArgsProduct({{kSmall, kBulk}, {0, 1}, {kIdle, kBusy, kSpin}})
    ->UseRealTime();
BENCHMARK(BM_RpcPipelined)
    ->ArgNames({"size", "secure", "load"})
    ->ArgsProduct({{kSmall, kBulk}, {0, 1}, {kIdle, kBusy, kSpin}})
    ->UseRealTime();

}  // namespace
