/*
 * Parses the external address setting in a local copy that strtok_r cuts up in place. The part
 * before the first ';' gives the addresses and the next part gives the port groups. Addresses are
 * handled first, so a bad one ends the call before any port is read.
 */
#include "rpc/address/external_addresses.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rpc/address/env_text.h"

namespace tesk {

namespace {

// A port in C notation; false without digits or above 65535.
bool ParsePort(const char *text, uint16_t *port) {
  // strtoul would also take a sign or leading space, and "-1" would wrap to a huge value.
  if (!isdigit(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  char *end = nullptr;
  // Base 0 reads a 0x prefix as hexadecimal and a leading 0 as octal: "0x1F90" is 8080.
  unsigned long value = strtoul(text, &end, 0);
  if (end == text || errno == ERANGE || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// The two nested loops need separate save pointers. strtok_r skips empty groups, so in "1::2" port
// 2 belongs to instance 1.
bool ParsePorts(RpcLogTarget log, char *text, ExternalPorts *ports) {
  char *group_save = nullptr;
  int instance = 0;
  for (char *group = strtok_r(text, ":", &group_save); group != nullptr;
       group = strtok_r(nullptr, ":", &group_save), ++instance) {
    char *port_save = nullptr;
    for (char *token = strtok_r(group, ",", &port_save); token != nullptr;
         token = strtok_r(nullptr, ",", &port_save)) {
      uint16_t port = 0;
      if (!ParsePort(token, &port)) {
        RPC_LOG_TO(log, 0, "TESK_EXTERNAL: Invalid Port Number %s\n", token);
        return false;
      }
      // Surplus ports are dropped only after parsing, so a malformed one still fails the call.
      if (instance >= kExternalPortInstances) continue;
      uint32_t &count = ports->counts[instance];
      if (count < kMaxExternalPortsPerInstance) ports->ports[instance][count++] = port;
    }
  }
  return true;
}

}  // namespace

bool ParseExternalAddresses(RpcLogTarget log, const char *text,
                            int max_addresses, IpAddr *addresses,
                            ExternalPorts *ports, int *address_count) {
  *address_count = 0;
  char buffer[kEnvTextSize];
  CopyWithoutSpaces(text, buffer);
  char *part_save = nullptr;
  char *address_part = strtok_r(buffer, ";", &part_save);
  char *port_part = address_part != nullptr ? strtok_r(nullptr, ";", &part_save)
                                            : nullptr;
  int count = 0;
  if (address_part != nullptr) {
    char *save = nullptr;
    for (char *token = strtok_r(address_part, ",", &save);
         token != nullptr && count < max_addresses;
         token = strtok_r(nullptr, ",", &save)) {
      IpAddr address;
      if (!address.Parse(token, false)) {
        RPC_LOG_TO(log, 0, "TESK_EXTERNAL: Invalid IP Address %s\n", token);
        return false;
      }
      addresses[count++] = address;
    }
  }
  *address_count = count;
  ports->has_external_addresses = count > 0;
  // Addresses without ports are a complete setting.
  if (port_part == nullptr) return true;
  return ParsePorts(log, port_part, ports);
}

}  // namespace tesk
