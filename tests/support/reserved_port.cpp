/*
 * Binds a TCP socket to a port the kernel picks and holds it open until destruction. It never
 * listens, so the port is taken without accepting connections.
 */
#include "support/reserved_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace tesk::testing {

ReservedPort::ReservedPort() : socket_(socket(AF_INET, SOCK_STREAM, 0)) {
  int one = 1;
  // Zeroed, so the port stays 0, which asks bind for a free one; getsockname then reads back the
  // number chosen.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (socket_ < 0 || setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    ADD_FAILURE() << "reserving a port: " << strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
}

ReservedPort::~ReservedPort() { close(socket_); }

}  // namespace tesk::testing
