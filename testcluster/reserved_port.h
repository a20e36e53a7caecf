// A TCP port held: bound with SO_REUSEADDR and never listening, until the
// object goes. Meanwhile no other socket of this machine is given the port
// for a port 0 bind at an address the reservation covers or for a
// connect, a connection to it is refused, a plain bind of it there fails,
// and servers that set SO_REUSEADDR (the library's, the simulated nodes')
// may listen on it, one per address.
#pragma once

#include <cstdint>
#include <string>

namespace tesk::testcluster {

class ReservedPort {
 public:
  // `address`: the IPv4 address held ("0.0.0.0": every address); `port`
  // 0: an ephemeral one.
  explicit ReservedPort(const std::string &address = "0.0.0.0", uint16_t port = 0);
  ~ReservedPort();
  ReservedPort(const ReservedPort &) = delete;
  ReservedPort &operator=(const ReservedPort &) = delete;

  // 0 when it could not be reserved.
  uint16_t port() const { return port_; }
  // 0, or the errno of the failed reservation (EADDRINUSE: a server
  // listens on the port at the address).
  int error() const { return error_; }

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
  int error_ = 0;
};

}  // namespace tesk::testcluster
