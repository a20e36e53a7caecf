// Conversions between IpAddr and the address messages of the wire protocol.
#include <cstring>

#include "common.pb.h"
#include "fileserver.pb.h"
#include "rpc/address/ip_addr.h"
#include "rpc/runtime/rpc_assert.h"
#include "security.pb.h"

namespace tesk {

namespace {

// The first 16 bytes of an IPv6 message, zero-padded when shorter.
void Ipv6MessageBytes(const fs::IpAddrMsg &message, uint8_t out[IPV6_ADDR_SIZE]) {
  // Zeroing first makes a short ip string read as if trailing zero bytes followed: 4 received
  // bytes fill out[0] to out[3] and the other 12 stay 0. A longer string is cut at 16, so the copy
  // stays within both buffers.
  memset(out, 0, IPV6_ADDR_SIZE);
  const std::string &ip = message.ipv6().ip();
  memcpy(out, ip.data(), ip.size() < IPV6_ADDR_SIZE ? ip.size() : IPV6_ADDR_SIZE);
}

}  // namespace

// A message with neither member leaves the value as it was, so a caller that reuses an object must
// clear it first. IPv4 wins when both are present.
void IpAddr::FromIpAddrMsg(const fs::IpAddrMsg &message) {
  if (message.has_ipv4()) {
    *this = IpAddr(message.ipv4().ip());
  } else if (message.has_ipv6()) {
    uint8_t bytes[IPV6_ADDR_SIZE];
    Ipv6MessageBytes(message, bytes);
    *this = FromIpv6Bytes(bytes, IPV6_ADDR_SIZE);
  }
}

void IpAddr::ToIpAddrMsg(fs::IpAddrMsg *message) const {
  if (IsIpv4()) {
    message->mutable_ipv4()->set_ip(Ipv4());
  } else if (IsIpv6()) {
    message->mutable_ipv6()->set_ip(addr_, IPV6_ADDR_SIZE);
  }
}

bool IpAddr::EqualsIpAddrMsg(const fs::IpAddrMsg &message) const {
  if (IsIpv4() && message.has_ipv4()) return message.ipv4().ip() == Ipv4();
  if (IsIpv6() && message.has_ipv6()) {
    // The same padding as in FromIpAddrMsg applies, so a short message equals the value that would
    // be read from it.
    uint8_t bytes[IPV6_ADDR_SIZE];
    Ipv6MessageBytes(message, bytes);
    return memcmp(bytes, addr_, IPV6_ADDR_SIZE) == 0;
  }
  return false;
}

void IpAddr::FromIPAddress(const fs::IPAddress &message) {
  if (message.has_host()) {
    *this = IpAddr(static_cast<uint32_t>(message.host()));
  } else if (message.has_hostipaddr()) {
    FromIpAddrMsg(message.hostipaddr());
  } else if (message.has_virtualipaddr()) {
    FromIpAddrMsg(message.virtualipaddr());
    // This must follow the conversion, which assigns a whole new object and with it the flag byte.
    flags_ = kVirtual;
  }
}

void IpAddr::ToIPAddress(fs::IPAddress *message) const {
  TESK_RPC_ASSERT(message != nullptr, "ipaddr");
  if (IsIpv4()) {
    message->set_host(static_cast<int32_t>(Ipv4()));
  } else if (IsIpv6()) {
    ToIpAddrMsg(message->mutable_hostipaddr());
    if (IsVirtual()) ToIpAddrMsg(message->mutable_virtualipaddr());
  }
}

bool IpAddr::EqualsIPAddress(const fs::IPAddress &message) const {
  if (IsIpv4()) {
    return message.has_host() && static_cast<uint32_t>(message.host()) == Ipv4();
  }
  if (IsIpv6()) {
    // When hostipaddr is present it decides alone, even on a mismatch; virtualipaddr is looked at
    // only without it, the same precedence as in FromIPAddress.
    if (message.has_hostipaddr()) return EqualsIpAddrMsg(message.hostipaddr());
    if (message.has_virtualipaddr()) {
      return EqualsIpAddrMsg(message.virtualipaddr());
    }
  }
  return false;
}

void IpAddr::FromTabletRequest(const fs::AssignForTabletRequest &message) {
  if (message.has_clientip()) {
    *this = IpAddr(message.clientip());
  } else if (message.has_clientipaddr()) {
    // FromIpAddrMsg keeps the old value when the message holds no address, so without this an
    // empty clientipaddr would leave an earlier address in place.
    Clear();
    FromIpAddrMsg(message.clientipaddr());
  } else {
    Clear();
  }
}

void IpAddr::ToTabletRequest(fs::AssignForTabletRequest *message) const {
  if (IsIpv4()) {
    message->set_clientip(Ipv4());
  } else if (IsIpv6()) {
    ToIpAddrMsg(message->mutable_clientipaddr());
  }
}

bool IpAddrMsgEquals(const fs::IpAddrMsg *a, const fs::IpAddrMsg *b) {
  if (a == nullptr || b == nullptr) return false;
  // This starts without a family, so a message with no address converts to none and the comparison
  // returns false: two empty messages are not equal.
  IpAddr first;
  first.FromIpAddrMsg(*a);
  return first.EqualsIpAddrMsg(*b);
}

}  // namespace tesk
