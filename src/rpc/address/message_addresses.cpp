/*
 * Collects the distinct valid addresses from a binding request or an RPC header into a fixed array
 * and returns how many were kept. Both functions convert one entry at a time and pass it to Keep,
 * so message order is preserved; for a header, IPv4 comes before IPv6.
 */
#include "rpc/address/message_addresses.h"

#include "common.pb.h"
#include "rpcheader.pb.h"

namespace tesk {

namespace {

// Appends unless invalid, already present or the list is full.
void Keep(const IpAddr &address, IpAddr (&out)[kMaxIps], int *count) {
  if (!address.IsValid() || *count >= kMaxIps) return;
  for (int i = 0; i < *count; ++i) {
    if (out[i] == address) return;
  }
  out[(*count)++] = address;
}

}  // namespace

int AddressesOfBindingRequest(const fs::RpcBindingRequest &request,
                              IpAddr (&out)[kMaxIps]) {
  int count = 0;
  for (int i = 0; i < request.ips_size() && count < kMaxIps; ++i) {
    // A new object for each entry matters: an empty message leaves it without a family and Keep
    // drops it, instead of seeing the previous address.
    IpAddr address;
    address.FromIPAddress(request.ips(i));
    Keep(address, out, &count);
  }
  return count;
}

int AddressesOfHeader(const fs::RpcHeader &header, IpAddr (&out)[kMaxIps]) {
  int count = 0;
  for (int i = 0; i < header.ipaddr_size() && count < kMaxIps; ++i) {
    Keep(IpAddr(header.ipaddr(i)), out, &count);
  }
  for (int i = 0; i < header.ipv6addr_size() && count < kMaxIps; ++i) {
    const std::string &bytes = header.ipv6addr(i);
    // Header bytes of any other length are skipped, not padded.
    if (bytes.size() != IPV6_ADDR_SIZE) continue;
    Keep(IpAddr::FromIpv6Bytes(reinterpret_cast<const uint8_t *>(bytes.data()),
                               IPV6_ADDR_SIZE),
         out, &count);
  }
  return count;
}

}  // namespace tesk
