/*
 * Turns message addresses into text, with the wrapper types falling through to the IPv4 and IPv6
 * formatters.
 */
#include "wire/ip_text.h"

#include <arpa/inet.h>

namespace tesk {

std::string Ipv4ToString(uint32_t address) {
  return std::to_string(address >> 24) + "." +
         std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." +
         std::to_string(address & 0xFF);
}

std::string IpAddrMsgToString(const fs::IpAddrMsg &address) {
  if (address.has_ipv4()) return Ipv4ToString(address.ipv4().ip());
  // inet_ntop reads 16 bytes from the pointer, so the length must be checked before the call.
  if (!address.has_ipv6() || address.ipv6().ip().size() != 16) return "";
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, address.ipv6().ip().data(), text, sizeof text) ==
      nullptr) {
    return "";
  }
  return text;
}

std::string IPAddressToString(const fs::IPAddress &address) {
  if (address.has_host()) {
    return Ipv4ToString(static_cast<uint32_t>(address.host()));
  }
  if (address.has_hostipaddr()) return IpAddrMsgToString(address.hostipaddr());
  if (address.has_virtualipaddr()) {
    return IpAddrMsgToString(address.virtualipaddr());
  }
  return "";
}

}  // namespace tesk
