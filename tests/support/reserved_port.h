// A TCP port held for a test: bound on the wildcard address with
// SO_REUSEADDR and never listening, until the object goes. Meanwhile no
// other socket of this machine is given the port for a port 0 bind or a
// connect, a connection to it is refused, and servers that set
// SO_REUSEADDR (the library's, the simulated nodes') may listen on it, one
// per address.
#pragma once

#include <cstdint>

namespace tesk::testing {

class ReservedPort {
 public:
  ReservedPort();
  ~ReservedPort();
  ReservedPort(const ReservedPort &) = delete;
  ReservedPort &operator=(const ReservedPort &) = delete;

  uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

}  // namespace tesk::testing
