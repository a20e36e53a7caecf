#include "testcluster/reserved_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tesk::testcluster {

ReservedPort::ReservedPort(const std::string &address, uint16_t port) {
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
    error_ = EINVAL;
    return;
  }
  // Not inherited by programs a test starts: the port is this process's.
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  socklen_t length = sizeof bound;
  if (socket_ < 0 || setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(socket_, reinterpret_cast<sockaddr *>(&bound), sizeof bound) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
    error_ = errno;
    return;
  }
  port_ = ntohs(bound.sin_port);
}

ReservedPort::~ReservedPort() {
  if (socket_ >= 0) close(socket_);
}

}  // namespace tesk::testcluster
