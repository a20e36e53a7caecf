// An address with a port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/address/ip_addr.h"

namespace tesk {
namespace fs {
class IPPort;
}  // namespace fs

struct SocketAddr {
  IpAddr ip;
  uint16_t port = 0;  // host byte order

  bool HasPort() const { return port != 0; }
  void SetPort(uint16_t value) { port = value; }
  bool operator==(const SocketAddr &other) const {
    return ip == other.ip && port == other.port;
  }

  // IPv4 or IPv6 socket address; any other family gives an all-zero value.
  void FromSockaddr(const sockaddr *sa);
  void FromIPAddress(const fs::IPAddress &message);
  // The first of `ips`, else the first of `ipaddrs`; and the port.
  void FromIPPort(const fs::IPPort &message);
  void ToIPAddress(fs::IPAddress *message) const;
  // Appends the address to `ips` or `ipaddrs` and sets `port`; without an
  // address the message is cleared.
  void ToIPPort(fs::IPPort *message) const;
  bool EqualsIPAddress(const fs::IPAddress &message) const;
  bool EqualsIPPort(const fs::IPPort &message) const;
  // "host:port" (see ParseIpPort); true for a valid address and port 1..65535.
  bool Parse(const char *text);
  // "%s:%u", "[%s]:%u" or "[null]:%u"; returns the formatter's result.
  int ToString(char *buffer, size_t size) const;
  void Dump(char *buffer, size_t size) const;
  void Print() const;
};

}  // namespace tesk
