// An IPv4 or IPv6 address as the library holds it: IPv4 as a host-order
// 32-bit value in the first four bytes, IPv6 as 16 bytes in network order.
// Plain value: no allocation, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "security.pb.h"

namespace tesk {

struct IpAddr {
  static constexpr int kIpv4Family = 2;
  static int Ipv6Family();

  uint8_t addr[16] = {};
  int32_t family = 0;
  uint8_t flags = 0;

  bool IsIpv4() const { return family == kIpv4Family; }
  bool IsIpv6() const { return family != 0 && family == Ipv6Family(); }
  bool IsValid() const { return IsIpv4() || IsIpv6(); }
  uint32_t Ipv4() const;
  void SetIpv4(uint32_t host_order);
  void SetIpv6(const uint8_t bytes[16]);
  void Clear() { *this = IpAddr(); }

  bool IsLoopback() const;
  bool IsLinkLocal() const;
  // Same family and same address; the flags are not compared.
  bool SameAddress(const IpAddr &other) const;

  // Numeric IPv4, numeric IPv6, else (unless numeric_only) name resolution.
  bool Parse(const char *text, bool numeric_only);
  // Resolves a name (not all digits): the first result that is neither
  // loopback nor link-local, else the last one.
  bool Resolve(const char *name, int family_wanted);

  void FromIpAddrMsg(const fs::IpAddrMsg &msg);
  void ToIpAddrMsg(fs::IpAddrMsg *msg) const;
  bool EqualsIpAddrMsg(const fs::IpAddrMsg &msg) const;

  // Dotted quad or the IPv6 text form; "" for no address. At least 65 bytes.
  void ToText(char *buffer, size_t size) const;
};

// IPv6 text: every group "%02x%02x"; only leading zero bytes are dropped, in
// steps of four bytes.
void FormatIpv6(const uint8_t bytes[16], char *buffer, size_t size);

// "address:port" (bracketed IPv6 accepted): true when an address was found
// and the port is at least 1. The port is written whenever a ':' is found.
bool ParseIpPort(const char *text, IpAddr *addr, uint16_t *port);

}  // namespace tesk
