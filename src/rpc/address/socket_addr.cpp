/*
 * Converts an address with its port between socket structures, protobuf messages and text. IpAddr
 * does the address part and the code here adds the port, held in host byte order. Ports read from
 * messages pass through MessagePort, while the Equals methods compare the message's own value.
 */
#include "rpc/address/socket_addr.h"

#include <arpa/inet.h>

#include <cstdio>

#include "common.pb.h"
#include "platform/bounded_format.h"
#include "security.pb.h"

namespace tesk {

namespace {

// A port from a message: values outside 0..65535 are refused (no port)
// rather than cut to 16 bits, which would name another port.
uint16_t MessagePort(int64_t value) {
  // For example, 65616 would be cut to 80; here it gives 0, as -1 does.
  return value >= 0 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

void SocketAddr::FromSockaddr(const sockaddr *sa) {
  if (sa != nullptr && sa->sa_family == AF_INET) {
    ip.FromSockaddr(sa);
    // The port is in network byte order, and the family check must come before this cast.
    port = ntohs(reinterpret_cast<const sockaddr_in *>(sa)->sin_port);
  } else if (sa != nullptr && sa->sa_family == AF_INET6) {
    ip.FromSockaddr(sa);
    port = ntohs(reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_port);
  } else {
    *this = SocketAddr();
  }
}

void SocketAddr::FromIPAddress(const fs::IPAddress &message) {
  ip.FromIPAddress(message);
  port = MessagePort(message.port());
}

void SocketAddr::FromIPPort(const fs::IPPort &message) {
  if (message.ips_size() > 0) {
    ip = IpAddr(static_cast<uint32_t>(message.ips(0)));
  } else if (message.ipaddrs_size() > 0) {
    ip.FromIpAddrMsg(message.ipaddrs(0));
  }
  port = MessagePort(message.port());
}

void SocketAddr::ToIPAddress(fs::IPAddress *message) const {
  ip.ToIPAddress(message);
  message->set_port(port);
}

void SocketAddr::ToIPPort(fs::IPPort *message) const {
  if (ip.IsIpv4()) {
    // Cast to signed, 0xC0A80001 becomes -1062731775; the casts to uint32_t in FromIPPort and
    // EqualsIPPort restore it.
    message->add_ips(static_cast<int32_t>(ip.Ipv4()));
  } else if (ip.IsIpv6()) {
    ip.ToIpAddrMsg(message->add_ipaddrs());
  } else {
    // Clear also drops whatever the message held before, and the early return leaves the port
    // unset.
    message->Clear();
    return;
  }
  message->set_port(port);
}

bool SocketAddr::EqualsIPAddress(const fs::IPAddress &message) const {
  return ip.EqualsIPAddress(message) && message.port() == port;
}

bool SocketAddr::EqualsIPPort(const fs::IPPort &message) const {
  bool same_address = false;
  if (ip.IsIpv4() && message.ips_size() > 0) {
    same_address = static_cast<uint32_t>(message.ips(0)) == ip.Ipv4();
  } else if (ip.IsIpv6() && message.ipaddrs_size() > 0) {
    same_address = ip.EqualsIpAddrMsg(message.ipaddrs(0));
  }
  // The message port is not narrowed first: 65536 does not equal a stored 0, although FromIPPort
  // would store it as 0.
  return same_address && message.port() == port;
}

bool SocketAddr::Parse(const char *text) {
  return ParseIpPort(text, &ip, &port);
}

int SocketAddr::ToString(char *buffer, size_t size) const {
  char text[kIpTextSize] = {};
  if (ip.IsIpv4()) {
    ip.Format(text, sizeof text);
    return _snprintf(buffer, size, "%s:%u", text, port);
  }
  if (ip.IsIpv6()) {
    IpAddr::FormatIpv6(ip.Ipv6Bytes(), text, sizeof text - 1);
    // The brackets keep the colons of the IPv6 address apart from the one before the port.
    return _snprintf(buffer, size, "[%s]:%u", text, port);
  }
  return _snprintf(buffer, size, "[null]:%u", port);
}

void SocketAddr::Dump(char *buffer, size_t size) const {
  char text[kIpTextSize] = {};
  ip.Format(text, sizeof text - 1);
  FormatText(buffer, size, "Socket Address:\nIP = %s\nPort = %u\n", text, port);
}

void SocketAddr::Print() const {
  char buffer[1024];
  Dump(buffer, sizeof buffer);
  printf("\n%s\n", buffer);
}

}  // namespace tesk
