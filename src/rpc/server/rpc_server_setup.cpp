// RpcServer::Init's reading of the environment, the local interface list and
// the external addresses.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "platform/errno_text.h"
#include "rpc/address/rpc_addresses.h"
#include "rpc/server/rpc_server.h"
#include "rpc/server/rpc_server_env.h"

namespace tesk {

void RpcServer::ReadEnvironment() {
  const RpcServerEnv env = ReadRpcServerEnv();
  const RpcLogTarget log = log_target();
  // Set before anything else is logged, so that the level 3 lines below already follow the level
  // from the environment.
  set_trace_level(env.trace_level);
  ignore_nat_ip_ = env.ignore_nat_ip;
  splice_enabled_ = env.splice_enabled;
  if (env.splice_disabled) RPC_LOG_TO(log, 0, "Splice Disabled\n");

  SubnetList &subnets = addresses_.subnets();
  if (env.subnets) {
    ParseSubnets(env.subnets, &subnets);
    // The trace check sits in the loop condition, so below level 3 the loop ends at once and no
    // address is formatted.
    for (uint32_t i = 0; i < subnets.count && TraceAtLeast(3); ++i) {
      char text[kIpTextSize];
      subnets.subnets[i].Format(text, sizeof text);
      RPC_LOG_TO(log, 3, "SUBNET[%d]: subnet %s, prefix %d\n", static_cast<int>(i), text,
                 subnets.prefixes[i]);
    }
  } else {
    RPC_LOG_TO(log, 3, "RpcServer: No TESK_SUBNETS defined, all subnets allowed\n");
  }

  addresses_.SetHonourSubnets(env.honour_subnets);
  RPC_LOG_TO(log, 3, "RpcServer: TESK_SOURCE_HONOUR_SUBNETS: %s\n",
             env.honour_subnets ? "true" : "false");
  RPC_LOG_TO(log, 3, "RpcServer: Filter local sources based on subnets: %s\n",
             addresses_.UsesSourceSubnets() ? "true" : "false");
}

// Fills the local address table from the system's interface list. A failing getifaddrs is logged
// and leaves the table as it was; the caller gets no error.
void RpcServer::EnumerateInterfaces() {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    // Saved at once, because later calls may overwrite errno.
    const int error = errno;
    // Plain text, to the stream of RPC thread 0 of this instance.
    const RpcLogTarget first{instance_, 0};
    const char *text = ErrnoToString(error);
    // The generic text carries no number, so the other branch prints the error code as well.
    if (strcmp(text, "Unknown error") != 0) {
      RpcLogPlain(first, "%s: %s\n", "getifaddrs", text);
    } else {
      RpcLogPlain(first, "%s: Unknown error %d\n", "getifaddrs", error);
    }
    return;
  }
  for (ifaddrs *entry = list; entry && local_ip_count() < kMaxLocalIps; entry = entry->ifa_next) {
    ConsiderInterfaceAddress(entry->ifa_name, (entry->ifa_flags & IFF_UP) != 0, entry->ifa_addr);
  }
  if (local_nonloopback_count_ == 0) {
    RPC_LOG_TO(log_target(), 0, "RpcServer: NO Local IPs. Is TESK_SUBNETS set correctly?");
  } else {
    RPC_LOG_TO(log_target(), 3, "RpcServer: Found %u IPs with %d hostnames, %d local\n",
               static_cast<unsigned>(local_ip_count()), hostname_count_,
               local_nonloopback_count_);
  }
  freeifaddrs(list);
}

// Each filter returns before the address table, the non-loopback count or the host names change,
// so a skipped interface leaves no trace but a log line. The order matters for the last step:
// AddLocal must accept the address before it is counted and looked up.
void RpcServer::ConsiderInterfaceAddress(const char *name, bool up, const sockaddr *address) {
  const RpcLogTarget log = log_target();
  // getifaddrs may report an interface without an address, hence the null test. The capacity is
  // checked here too because this method can be called outside the enumeration loop.
  if (local_ip_count() >= kMaxLocalIps || !up || !address) return;
  const int family = address->sa_family;
  if (family != AF_INET && family != AF_INET6) {
    RPC_LOG_TO(log, 5, "RpcServer: Skipping interface %s with unsupported address family: %d\n",
               name, family);
    return;
  }
  // Matches the marker anywhere in the name, so "eth0:~m1" is skipped while a plain alias such as
  // "eth0:1" goes on.
  if (strstr(name, ":~m")) {
    RPC_LOG_TO(log, 5, "RpcServer: Skipping virtual interface %s with address family: %d\n",
               name, family);
    return;
  }
  char text[kIpTextSize];
  // inet_ntop wants the bare address bytes, which lie at different offsets in the two sockaddr
  // layouts.
  const void *raw =
      family == AF_INET
          ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(address)->sin_addr)
          : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr);
  if (!inet_ntop(family, raw, text, sizeof text)) {
    RPC_LOG_TO(log, 0, "RpcServer: Skipping interface %s failed with inet_ntop err: %d\n", name,
               errno);
    return;
  }
  RPC_LOG_TO(log, 5, "RpcServer: Adding interface %s with address: %s\n", name, text);

  IpAddr ip;
  ip.FromSockaddr(address);
  if (TraceAtLeast(5)) {
    char details[1024] = {};
    ip.Dump(details, sizeof details);
    RPC_LOG_TO(log, 5, "\nIP: %s\nDetails:\n%s\n", text, details);
  }
  if (addresses_.subnets().Configured() && !ip.IsLoopback() && !addresses_.AddressInSubnets(ip)) {
    RPC_LOG_TO(log, 5, "RpcServer: Skipping interface %s, subnet not allowed or loopback address\n",
               name);
    return;
  }
  if (ip.IsLinkLocal()) {
    RPC_LOG_TO(log, 5, "RpcServer: Skipping interface %s, link-local address\n", name);
    return;
  }
  if (!addresses_.AddLocal(ip, name)) {
    RPC_LOG_TO(log, 5, "RpcServer: Skipping interface %s, IP address already added\n", name);
    return;
  }
  const int index = local_ip_count() - 1;
  RPC_LOG_TO(log, 3, "RpcServer: Added IP Address[%u]: %s, Interface: %s\n",
             static_cast<unsigned>(index), text, local_ip_interface(index));
  if (!ip.IsLoopback()) ++local_nonloopback_count_;
  AddHostname(ip, address, text);
}

// Resolves the name straight into the next free slot and claims that slot only at the end by
// raising the count. On a failed lookup or a duplicate the slot is emptied and the next address
// reuses it.
void RpcServer::AddHostname(const IpAddr &address, const sockaddr *raw, const char *text) {
  const RpcLogTarget log = log_target();
  if (!populate_hostnames_ || address.IsLoopback()) {
    RPC_LOG_TO(log, 5,
               "RpcServer: Skipping IP: %s, do not populate hostnames or loopback address\n", text);
    return;
  }
  if (hostname_count_ >= kMaxHostnames) return;
  char *slot = hostnames_[hostname_count_];
  const socklen_t length = raw->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // NI_NAMEREQD makes the lookup fail when the address has no name; otherwise getnameinfo would
  // hand back the numeric address as if it were a host name.
  if (getnameinfo(raw, length, slot, kHostnameSlotSize, nullptr, 0, NI_NAMEREQD) != 0) {
    slot[0] = '\0';
    return;
  }
  // Several addresses may resolve to one name, for example an IPv4 and an IPv6 address of the same
  // host; the name is listed once, at its first position.
  for (int i = 0; i < hostname_count_; ++i) {
    if (strcmp(hostname_list_[i], slot) == 0) {
      RPC_LOG_TO(log, 5, "RpcServer: Skipping IP: %s hostnames already exists\n", text);
      slot[0] = '\0';
      return;
    }
  }
  RPC_LOG_TO(log, 3, "RpcServer: Adding IP: %s to hostnames\n", text);
  // The list points into the server's own hostnames_ array, so the pointers are valid only as long
  // as the server lives.
  hostname_list_[hostname_count_++] = slot;
}

void RpcServer::AddExternalAddresses(const char *text) {
  // Resetting first means that a null text, or a return before the port is chosen, leaves external
  // port 0.
  external_port_ = 0;
  addresses_.SetExternal(nullptr, 0, ExternalPorts{});
  if (!text) return;

  const RpcLogTarget log = log_target();
  IpAddr parsed[kMaxExternalIps];
  int parsed_count = 0;
  ExternalPorts ports;
  const bool ok = ParseExternalAddresses(log, text, kMaxExternalIps, parsed, &ports, &parsed_count);
  // Stored even when parsing reported a failure; that result only keeps external_port_ from being
  // set further down.
  addresses_.SetExternal(parsed, parsed_count, ports);
  if (trace_level() != 0) {
    IpAddr external[kMaxExternalIps];
    const int count = addresses_.GetExternalIps(external, kMaxExternalIps);
    for (int i = 0; i < count; ++i) {
      char address[kIpTextSize];
      external[i].Format(address, sizeof address);
      RPC_LOG_TO(log, 0, "External Ips: %s \n", address);
    }
    for (int instance = 0; instance < kExternalPortInstances; ++instance) {
      for (uint32_t p = 0; p < ports.counts[instance]; ++p) {
        RPC_LOG_TO(log, 0, "External Ports: instance %d port %u \n", instance,
                   ports.ports[instance][p]);
      }
    }
  }
  if (!ok) return;
  // Ports are handed out by RPC thread index: with two ports listed for this instance, threads 0
  // and 1 take the first and second, and thread 2 keeps 0.
  if (ports.counts[instance_] > static_cast<uint32_t>(thread_index_)) {
    external_port_ = ports.ports[instance_][thread_index_];
  }
  if (trace_level() != 0) {
    RPC_LOG_TO(log, 0, "External port for instance %d server %d : %u \n", instance_,
               thread_index_, external_port_);
  }
}

}  // namespace tesk
