/*
 * Turns a gateway lookup reply into flat, index-aligned lists in two passes. The first pass checks
 * every port and counts the addresses, the second fills the lists, so a bad port is refused before
 * anything has been added.
 */
#include "table/admin/gateway_reply.h"

#include <cerrno>

namespace tesk {

int GatewayAddressesFromReply(const fs::GatewayLookupResponse &reply, GatewayAddresses *out) {
  out->perGateway.clear();
  out->addresses.clear();
  out->ports.clear();
  size_t total = 0;
  for (const fs::IPPort &gateway : reply.gateways()) {
    // The check must precede the narrowing to uint16_t below, which would turn 65536 into port 0.
    if (gateway.port() < 0 || gateway.port() > 0xffff) return EINVAL;
    total += static_cast<size_t>(gateway.ips_size()) + gateway.ipaddrs_size();
  }
  out->perGateway.reserve(reply.gateways_size());
  out->addresses.reserve(total);
  out->ports.reserve(total);
  for (const fs::IPPort &gateway : reply.gateways()) {
    const auto port = static_cast<uint16_t>(gateway.port());
    // This count lets a reader cut the flat lists up again: counts 2 and 3 mean that the second
    // gateway owns indexes 2 to 4.
    out->perGateway.push_back(static_cast<uint32_t>(gateway.ips_size() + gateway.ipaddrs_size()));
    for (const int32_t ip : gateway.ips()) {
      out->addresses.emplace_back(static_cast<uint32_t>(ip));
      out->ports.push_back(port);
    }
    for (const fs::IpAddrMsg &address : gateway.ipaddrs()) {
      IpAddr ip;
      ip.FromIpAddrMsg(address);
      out->addresses.push_back(ip);
      out->ports.push_back(port);
    }
  }
  return 0;
}

}  // namespace tesk
