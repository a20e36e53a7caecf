// Round trips on loopback: a raw TCP ping-pong of the payload sizes the RPC
// benchmarks use, the floor any RPC round trip stands on.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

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

void BM_TcpPingPong(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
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
  std::string out(size, 'x'), in(size, '\0');
  for (auto _ : state) {
    if (!WriteFull(sock, out.data(), size) || !ReadFull(sock, &in[0], size)) {
      state.SkipWithError("ping-pong failed");
      break;
    }
  }
  close(sock);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size) * 2);
}
BENCHMARK(BM_TcpPingPong)->Arg(kSmall)->Arg(kBulk)->UseRealTime();

}  // namespace
