// Wake-up of an RPC thread that sleeps in its loop: an empty frame on a
// loopback connection to the server's own listening port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "rpc/server/rpc_server.h"

namespace tesk {

namespace {

// Attempts to get one frame out (the send on the open connection, then at
// most this many fresh connections) before the wake-up is given up.
constexpr int kWakeConnectAttempts = 2;

// The server's own listening address (`listen` when valid, else the IPv4
// loopback address) and `port`.
int ConnectLoopback(const IpAddr &listen, uint16_t port, int *error) {
  const IpAddr target = listen.IsValid() ? listen : IpAddr(INADDR_LOOPBACK);
  sockaddr_storage address;
  const socklen_t length = target.ToSockaddr(port, &address);
  const int sock = socket(address.ss_family, SOCK_STREAM, 0);
  if (sock < 0) {
    *error = errno;
    return -1;
  }
  if (connect(sock, reinterpret_cast<sockaddr *>(&address), length) != 0) {
    *error = errno;
    close(sock);
    return -1;
  }
  int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return sock;
}

}  // namespace

void RpcServer::Wakeup() {
  if (wake_pending_.load()) return;
  pthread_mutex_lock(&wake_mutex_);
  if (!wake_pending_.load()) {
    wake_pending_.store(true);
    GetRpcInstanceStats(instance_).wakeups.fetch_add(1, std::memory_order_relaxed);
    // A wake-up that cannot go out is given up rather than retried for
    // ever under the mutex; the flag is cleared so that the next one tries
    // again.
    if (!SendWakeFrame()) wake_pending_.store(false);
  }
  pthread_mutex_unlock(&wake_mutex_);
}

bool RpcServer::SendWakeFrame() {
  static const uint8_t kEmptyFrame[15] = {};
  const size_t size = RpcSecureCluster() ? 15 : 11;
  const uint16_t port = listen_ports_[0];
  int error = 0;
  for (int attempt = 0; attempt <= kWakeConnectAttempts; ++attempt) {
    if (wake_socket_ >= 0) {
      const ssize_t sent = send(wake_socket_, kEmptyFrame, size, MSG_NOSIGNAL);
      if (sent == static_cast<ssize_t>(size)) return true;
      error = sent < 0 ? errno : EIO;
      close(wake_socket_);
      wake_socket_ = -1;
    }
    if (attempt == kWakeConnectAttempts || port == 0) break;
    wake_socket_ = ConnectLoopback(listen_address_, port, &error);
    if (wake_socket_ < 0) RPC_LOG_TO(log_target(), 0, "ConnectTo: socket error %d\n", error);
  }
  RPC_LOG_TO(log_target(), 0, "Wakeup: no wake-up connection to port %u, error %d\n", port, error);
  return false;
}

void RpcServer::ClearWakePending() {
  pthread_mutex_lock(&wake_mutex_);
  wake_pending_.store(false);
  pthread_mutex_unlock(&wake_mutex_);
}

}  // namespace tesk
