// Listening sockets, the server's binding to itself, and the reserved source
// port of outgoing connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common.pb.h"
#include "platform/error_numbers.h"
#include "rpc/runtime/rpc_assert.h"
#include "rpc/runtime/rpc_call_layer.h"
#include "rpc/server/rpc_server.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {

namespace {

// A wildcard address of `family` with `port`; dual-stack for IPv6.
socklen_t WildcardAddress(int family, uint16_t port, sockaddr_storage *out) {
  // Clearing the whole storage leaves the fields not set below, such as the IPv6 flow info and
  // scope id, at zero for bind.
  memset(out, 0, sizeof *out);
  if (family == AF_INET6) {
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(port);
    return sizeof *in6;
  }
  auto *in4 = reinterpret_cast<sockaddr_in *>(out);
  in4->sin_family = AF_INET;
  in4->sin_addr.s_addr = htonl(INADDR_ANY);
  in4->sin_port = htons(port);
  return sizeof *in4;
}

// `only` (when valid) replaces the wildcard address.
int OpenBoundSocket(RpcLogTarget log, int family, uint16_t port, const char *function,
                    int *error_out, const IpAddr &only = IpAddr()) {
  const int sock = socket(family, SOCK_STREAM, 0);
  if (sock < 0) {
    *error_out = errno;
    RPC_LOG_TO(log, 0, "socket: error %d\n", *error_out);
    return -1;
  }
  int one = 1;
  // Has to precede bind to have effect: it lets a restarted server take its port again while old
  // connections on it are still in TIME_WAIT.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) {
    int zero = 0;
    // Also needed before bind. With V6ONLY off, an IPv6 wildcard socket accepts IPv4 peers too, as
    // mapped addresses, so one listener serves both families.
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  sockaddr_storage address;
  const socklen_t length =
      only.IsValid() ? only.ToSockaddr(port, &address) : WildcardAddress(family, port, &address);
  if (bind(sock, reinterpret_cast<sockaddr *>(&address), length) != 0) {
    *error_out = errno;
    RPC_LOG_TO(log, 0, "%s: %d: bind: error %d port %d\n", function, __LINE__, *error_out, port);
    close(sock);
    return -1;
  }
  return sock;
}

// Asks the kernel which port the socket really got, which matters after binding to port 0. Returns
// 0 or a positive errno, and leaves the port untouched on failure.
int BoundPort(int sock, uint16_t *port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) != 0) return errno;
  *port = ntohs(address.ss_family == AF_INET6
                    ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                    : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
  return 0;
}

}  // namespace

// Opens the listener first and announces it afterwards: a failure up to that point returns a
// negative value with the listener count, hook flag and advertised port unchanged. Success returns
// the bound port, which is never negative, so the sign alone tells the two apart.
int RpcServer::Listen(uint16_t port, bool advertise_bound_port, uint16_t hook_flag) {
  if (listen_count_ >= kMaxListenSockets) return -kTooBig;
  int count = 0;
  // Counts the leading valid local addresses; the same count later decides which ones go into the
  // binding request. Without any, the server has nothing to announce and no socket is opened.
  while (count < local_ip_count() && local_ip(count).IsValid()) {
    if (TraceAtLeast(3)) {
      char text[kIpTextSize];
      local_ip(count).Format(text, sizeof text);
      RPC_LOG_TO(log_target(), 0, "Using IP [%s]:%u\n", text, port);
    }
    ++count;
  }
  if (count == 0) {
    RPC_LOG_TO(log_target(), 0, "No IPs found on the machine\n");
    return -1;
  }
  const int bound = IsDualStack() ? ListenIPv6(port, 0, listen_count_)
                                  : ListenIPv4(port, 0, listen_count_);
  if (bound < 0) return bound;
  ++listen_count_;
  // The two choices differ only for port 0: if the kernel picked 41000, the flag makes the server
  // advertise 41000, and without it 0 is advertised.
  const uint16_t advertised = advertise_bound_port ? static_cast<uint16_t>(bound) : port;

  // The binding layer is optional: when no function is installed the server still listens, just
  // without a binding to itself.
  if (const auto bind_to_self = GetRpcCallLayer().bind_to_self) {
    fs::RpcBindingRequest request;
    for (int i = 0; i < count; ++i) local_ip(i).ToIPAddress(request.add_ips());
    request.set_port(advertised);
    request.set_listenport(advertised);
    request.set_keytype(fs::ServerKey);
    request.set_moduleidx(thread_index_);
    request.set_flags(512);
    bind_to_self(this, request);
  }
  listener_hook_flag_ = hook_flag;
  advertised_port_ = advertised;
  // Runs last because the hook learns the flag and the advertised port from the two fields set
  // just above.
  HookServerStarted(this);
  return bound;
}

int RpcServer::ListenIPv4(uint16_t port, int kind, int index) {
  return ListenOn(AF_INET, port, kind, index);
}

int RpcServer::ListenIPv6(uint16_t port, int kind, int index) {
  return ListenOn(AF_INET6, port, kind, index);
}

int RpcServer::ListenAny(uint16_t port, int kind, int index) {
  return IsDualStack() ? ListenIPv6(port, kind, index) : ListenIPv4(port, kind, index);
}

// Shared body of the IPv4 and IPv6 variants. Returns the bound port or a negated error, and closes
// the socket on each error return after it was opened.
int RpcServer::ListenOn(int family, uint16_t port, int kind, int index) {
  InitSocketLibrary();
  if (listen_address_.IsValid()) family = listen_address_.IsIpv4() ? AF_INET : AF_INET6;
  const char *function = family == AF_INET6 ? "tesk::fs::RpcServer::ListenIPv6"
                                            : "tesk::fs::RpcServer::ListenIPv4";
  int error = 0;
  const int sock = OpenBoundSocket(log_target(), family, port, function, &error, listen_address_);
  if (sock < 0) return -error;
  // Port 0 let the kernel choose, so the real number is read back into `port`; the recording and
  // the return value below rely on it.
  if (port == 0) {
    error = BoundPort(sock, &port);
    if (error) {
      RPC_LOG_TO(log_target(), 0, "getsockname: error %d\n", error);
      close(sock);
      return -error;
    }
  }
  TESK_RPC_ASSERT(kind == 0, "0");
  TESK_RPC_ASSERT(index >= 0 && index < kMaxListenSockets, "index < MAX_LISTEN_SOCKETS");
  if (listen(sock, kListenBacklog) != 0) {
    error = errno;
    RPC_LOG_TO(log_target(), 0, "listen: error %d\n", error);
    close(sock);
    return -error;
  }
  // AddSocket leaves a socket it refuses open, so closing it falls to this function.
  if (const int watch_error = AddSocket(sock)) {
    close(sock);
    return -watch_error;
  }
  // Recorded only once the socket listens and is watched, so that a failure
  // leaves no entry behind.
  listen_sockets_[index] = sock;
  // Other threads read the port (wake-ups); a reopened listener keeps it.
  if (listen_ports_[index] != port) listen_ports_[index] = port;
  // Takes effect only while no first port is recorded, so a second listener does not displace the
  // first one's port.
  RecordFirstListenPort(instance_, thread_index_, port);
  return port;
}

int RpcServer::BindToEphemeralIPv4Port(uint16_t *port) { return BindToEphemeral(AF_INET, port); }

int RpcServer::BindToEphemeralIPv6Port(uint16_t *port) { return BindToEphemeral(AF_INET6, port); }

int RpcServer::BindToEphemeralPort(uint16_t *port) {
  return IsDualStack() ? BindToEphemeralIPv6Port(port) : BindToEphemeralIPv4Port(port);
}

// Binds to the wildcard address even when a listen address is set. Errors come back positive here,
// unlike in ListenOn, and a failed call leaves *port at 0.
int RpcServer::BindToEphemeral(int family, uint16_t *port) {
  *port = 0;
  const char *function = family == AF_INET6 ? "tesk::fs::RpcServer::BindToEphemeralIPv6Port"
                                            : "tesk::fs::RpcServer::BindToEphemeralIPv4Port";
  int error = 0;
  const int sock = OpenBoundSocket(log_target(), family, 0, function, &error);
  if (sock < 0) return error;
  error = BoundPort(sock, port);
  if (error) {
    RPC_LOG_TO(log_target(), 0, "%s: %d: getsockname: error %d port %d\n", function, __LINE__,
               error, 0);
    close(sock);
    return error;
  }
  RPC_LOG_TO(log_target(), 3, "client socket %d is bound to ephemeral port %d\n", sock, *port);
  // The socket stays open for the life of the process: it keeps the port.
  return 0;
}

}  // namespace tesk
