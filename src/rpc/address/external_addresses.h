// The addresses and ports under which a node is reached from outside a
// translating network (TESK_EXTERNAL).
#pragma once

#include <cstdint>

#include "rpc/address/ip_addr.h"
#include "rpc/runtime/rpc_log.h"

namespace tesk {

constexpr int kMaxExternalIps = 16;
constexpr int kExternalPortInstances = 32;
constexpr int kMaxExternalPortsPerInstance = 4;

struct ExternalPorts {
  uint16_t ports[kExternalPortInstances][kMaxExternalPortsPerInstance] = {};
  uint32_t counts[kExternalPortInstances] = {};
  bool has_external_addresses = false;
};

// Parses "addr[,addr...][;port[,port...][:port...]...]": the addresses (at
// most `max_addresses`, numeric or host names) and, per instance (groups
// split at ':'), up to four ports. Ports beyond 32 groups or four in a group
// are ignored. An address or port that does not parse is reported on `log`
// and gives false; the address count stays 0 after a bad address, and the
// addresses and ports parsed so far stay after a bad port.
bool ParseExternalAddresses(RpcLogTarget log, const char *text,
                            int max_addresses, IpAddr *addresses,
                            ExternalPorts *ports, int *address_count);

}  // namespace tesk
