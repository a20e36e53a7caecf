// Bucket functions of the binding table's hashes.
#pragma once

#include <cstdint>

#include "rpc/address/ip_addr.h"

namespace tesk {

constexpr uint32_t kCallTableBuckets = 1021;
constexpr uint32_t kAddressTableBuckets = 2053;
constexpr uint32_t kSocketTableBuckets = 2053;

// Outstanding calls by call id and epoch.
inline uint32_t CallTableBucket(uint32_t call_id, uint32_t epoch) {
  return (call_id + epoch) % kCallTableBuckets;
}

// Peers by address and port.
inline uint32_t AddressTableBucket(const IpAddr &address, uint16_t port) {
  return static_cast<uint32_t>((address.Hash() + port) % kAddressTableBuckets);
}

// Connections by socket.
inline uint32_t SocketTableBucket(int socket) {
  return static_cast<uint32_t>(socket) % kSocketTableBuckets;
}

}  // namespace tesk
