// The peer addresses carried in messages, read with a bound: equal
// addresses are kept once and at most 16 (kMaxIps) are kept whatever the
// message holds.
#pragma once

#include "rpc/address/ip_addr.h"
#include "rpc/runtime/transport_hooks.h"

namespace tesk {
namespace fs {
class RpcBindingRequest;
class RpcHeader;
}  // namespace fs

// `ips` of a binding request; entries without an address are skipped.
int AddressesOfBindingRequest(const fs::RpcBindingRequest &request,
                              IpAddr (&out)[kMaxIps]);
// `ipaddr` then `ipv6addr` of an RPC header; IPv6 entries that are not 16
// bytes long are skipped.
int AddressesOfHeader(const fs::RpcHeader &header, IpAddr (&out)[kMaxIps]);

}  // namespace tesk
