// RpcServer::Init's reading of the environment, the local interface list and
// the external addresses.
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <arpa/inet.h>

#include <cstring>

#include "platform/errno_text.h"
#include "rpc/rpc_addresses.h"
#include "rpc/rpc_log.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_server_env.h"

namespace tesk {

// Call this before EnumerateInterfaces: the address filter there reads the subnets and prefixes
// stored here.
void RpcServer::ReadEnvironment() {
  const RpcServerEnv env = ReadRpcServerEnv();
  // Set first, so that the trace tests below already follow the level from the environment.
  set_trace_level(env.trace_level);
  ignore_nat_ip_ = env.ignore_nat_ip;
  splice_enabled_ = env.splice_enabled;
  if (env.splice_disabled) RpcLog(__LINE__, "Splice Disabled\n");

  if (env.subnets) {
    ParseSubnets(env.subnets, subnets_, subnet_prefixes_, &subnet_count_);
    if (TraceAtLeast(3)) {
      for (uint32_t i = 0; i < subnet_count_; ++i) {
        char text[kIpTextSize];
        subnets_[i].Format(text, sizeof text);
        RpcLog(__LINE__, "SUBNET[%d]: subnet %s, prefix %d\n", static_cast<int>(i), text,
               subnet_prefixes_[i]);
      }
    }
  } else if (TraceAtLeast(3)) {
    RpcLog(__LINE__, "RpcServer: No TESK_SUBNETS defined, all subnets allowed\n");
  }

  honour_subnets_ = env.honour_subnets;
  if (TraceAtLeast(3)) {
    RpcLog(__LINE__, "RpcServer: TESK_SOURCE_HONOUR_SUBNETS: %s\n",
           honour_subnets_ ? "true" : "false");
    // Filtering is reported as on only when the flag is set and at least one subnet was parsed;
    // the flag with an empty list prints false.
    RpcLog(__LINE__, "RpcServer: Filter local sources based on subnets: %s\n",
           honour_subnets_ && subnet_count_ > 0 ? "true" : "false");
  }
}

// Offers the system's interface entries one by one to ConsiderInterfaceAddress, which does the
// filtering and the counting. If the list cannot be read, the error is printed and the address
// tables stay as they were.
void RpcServer::EnumerateInterfaces() {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) {
    // Saved at once, because the calls below may overwrite errno before it is printed.
    const int error = errno;
    // Plain text, to the stream of RPC thread 0 of this instance.
    RpcServer *first = GetRpcServer(instance_, 0);
    // Falls back to this server's own stream when thread 0 has no server yet or that server has no
    // stream.
    FILE *stream = first && first->log_stream() ? first->log_stream() : log_stream_;
    const char *text = ErrnoToString(error);
    // The generic text says nothing about the cause, so in that case the number is printed with
    // it.
    if (strcmp(text, "Unknown error") != 0) {
      fprintf(stream, "%s: %s\n", "getifaddrs", text);
    } else {
      fprintf(stream, "%s: Unknown error %d\n", "getifaddrs", error);
    }
    return;
  }
  for (ifaddrs *entry = list; entry && local_ip_count_ < kMaxLocalIps; entry = entry->ifa_next) {
    ConsiderInterfaceAddress(entry->ifa_name, (entry->ifa_flags & IFF_UP) != 0, entry->ifa_addr);
  }
  // Loopback addresses are stored but not counted here, so a host with only loopback gets this
  // message too.
  if (local_nonloopback_count_ == 0) {
    RpcLog(__LINE__, "RpcServer: NO Local IPs. Is TESK_SUBNETS set correctly?");
  } else if (TraceAtLeast(3)) {
    RpcLog(__LINE__, "RpcServer: Found %u IPs with %d hostnames, %d local\n",
           static_cast<unsigned>(local_ip_count_), hostname_count_, local_nonloopback_count_);
  }
  // Names and addresses of the entries live inside the list, so it must outlast the loop that
  // reads them.
  freeifaddrs(list);
}

// Passes one address through the filters in turn and stores it if none rejects it. The capacity
// test is repeated here, so the method keeps the table bounds whoever calls it.
void RpcServer::ConsiderInterfaceAddress(const char *name, bool up, const sockaddr *address) {
  if (local_ip_count_ >= kMaxLocalIps || !up || !address) return;
  const int family = address->sa_family;
  if (family != AF_INET && family != AF_INET6) {
    if (TraceAtLeast(5)) {
      RpcLog(__LINE__, "RpcServer: Skipping interface %s with unsupported address family: %d\n",
             name, family);
    }
    return;
  }
  if (strstr(name, ":~m")) {
    if (TraceAtLeast(5)) {
      RpcLog(__LINE__, "RpcServer: Skipping virtual interface %s with address family: %d\n",
             name, family);
    }
    return;
  }
  char text[kIpTextSize];
  // inet_ntop wants the bare address bytes, which sit in a different field of the IPv4 and the
  // IPv6 structure.
  const void *raw = family == AF_INET
                        ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(address)->sin_addr)
                        : static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr);
  if (!inet_ntop(family, raw, text, sizeof text)) {
    RpcLog(__LINE__, "RpcServer: Skipping interface %s failed with inet_ntop err: %d\n", name, errno);
    return;
  }
  if (TraceAtLeast(5)) RpcLog(__LINE__, "RpcServer: Adding interface %s with address: %s\n", name, text);

  IpAddr ip;
  ip.FromSockaddr(address);
  if (TraceAtLeast(5)) {
    char details[1024] = {};
    ip.Dump(details, sizeof details);
    RpcLog(__LINE__, "\nIP: %s\nDetails:\n%s\n", text, details);
  }
  // Loopback skips the subnet test, so it is kept even when no configured subnet contains it. With
  // an empty subnet list nothing is rejected here.
  if (subnet_count_ > 0 && !ip.IsLoopback()) {
    bool allowed = false;
    for (uint32_t i = 0; i < subnet_count_ && !allowed; ++i) {
      allowed = ip.IsInSubnet(subnets_[i], subnet_prefixes_[i]);
    }
    if (!allowed) {
      if (TraceAtLeast(5)) {
        RpcLog(__LINE__, "RpcServer: Skipping interface %s, subnet not allowed or loopback address\n",
               name);
      }
      return;
    }
  }
  if (ip.IsLinkLocal()) {
    if (TraceAtLeast(5)) RpcLog(__LINE__, "RpcServer: Skipping interface %s, link-local address\n", name);
    return;
  }
  // The same address can appear under several interface names; the first one seen keeps its entry
  // and its name.
  for (int i = 0; i < local_ip_count_; ++i) {
    if (local_ips_[i] == ip) {
      if (TraceAtLeast(5)) {
        RpcLog(__LINE__, "RpcServer: Skipping interface %s, IP address already added\n", name);
      }
      return;
    }
  }
  const int index = local_ip_count_++;
  local_ips_[index] = ip;
  // The name is copied because the caller frees the interface list; one that is too long is cut to
  // fit and still ends in a null.
  snprintf(local_ip_names_[index], kInterfaceNameSize, "%s", name);
  if (TraceAtLeast(3)) {
    RpcLog(__LINE__, "RpcServer: Added IP Address[%u]: %s, Interface: %s\n",
           static_cast<unsigned>(index), text, local_ip_names_[index]);
  }
  if (!ip.IsLoopback()) ++local_nonloopback_count_;
  AddHostname(ip, address, text);
}

// Looks up the host name of an address and keeps it if it is new. The lookup can wait on the name
// service, so interface set-up may take as long as that does.
void RpcServer::AddHostname(const IpAddr &address, const sockaddr *raw, const char *text) {
  if (!populate_hostnames_ || address.IsLoopback()) {
    if (TraceAtLeast(5)) {
      RpcLog(__LINE__, "RpcServer: Skipping IP: %s, do not populate hostnames or loopback address\n",
             text);
    }
    return;
  }
  if (hostname_count_ >= kMaxHostnames) return;
  // The name is written straight into the next free slot, but the slot is taken only when
  // hostname_count_ grows at the end. Until then a failed or duplicate name just empties it for
  // the next address.
  char *slot = hostnames_[hostname_count_];
  const socklen_t length = raw->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // NI_NAMEREQD makes the call fail when there is no name, instead of returning the address as
  // digits, so numeric text never enters the list.
  if (getnameinfo(raw, length, slot, kHostnameSlotSize, nullptr, 0, NI_NAMEREQD) != 0) {
    slot[0] = '\0';
    return;
  }
  for (int i = 0; i < hostname_count_; ++i) {
    if (strcmp(hostname_list_[i], slot) == 0) {
      if (TraceAtLeast(5)) RpcLog(__LINE__, "RpcServer: Skipping IP: %s hostnames already exists\n", text);
      slot[0] = '\0';
      return;
    }
  }
  if (TraceAtLeast(3)) RpcLog(__LINE__, "RpcServer: Adding IP: %s to hostnames\n", text);
  hostname_list_[hostname_count_++] = slot;
}

// Replaces earlier external settings: everything is cleared first, so null text leaves no
// addresses and port 0. The local addresses must already be known, since they are filtered out
// below.
void RpcServer::AddExternalAddresses(const char *text) {
  external_ip_count_ = 0;
  has_external_ips_ = false;
  external_port_ = 0;
  memset(external_ports_, 0, sizeof external_ports_);
  memset(external_port_counts_, 0, sizeof external_port_counts_);
  if (!text) return;

  IpAddr parsed[kMaxExternalIps];
  int parsed_count = 0;
  const bool ok = ParseExternalAddresses(this, text, kMaxExternalIps, parsed,
                                         external_ports_, external_port_counts_, &parsed_count);
  // Addresses this host owns are dropped and the others keep their order. This also runs when
  // parsing failed, for as many addresses as were parsed.
  for (int i = 0; i < parsed_count; ++i) {
    bool local = false;
    for (int j = 0; j < local_ip_count_ && !local; ++j) local = local_ips_[j] == parsed[i];
    if (!local) external_ips_[external_ip_count_++] = parsed[i];
  }
  // Stays false when the text named only local addresses.
  has_external_ips_ = external_ip_count_ > 0;
  if (trace_level() != 0) {
    for (int i = 0; i < external_ip_count_; ++i) {
      char address[kIpTextSize];
      external_ips_[i].Format(address, sizeof address);
      RpcLog(__LINE__, "External Ips: %s \n", address);
    }
    for (int instance = 0; instance < MAX_INSTANCES; ++instance) {
      for (uint32_t p = 0; p < external_port_counts_[instance]; ++p) {
        RpcLog(__LINE__, "External Ports: instance %d port %u \n", instance,
               external_ports_[instance][p]);
      }
    }
  }
  if (!ok) return;
  // Ports are handed out by thread index. With two ports for this instance, threads 0 and 1 take
  // the first and the second, while thread 2 keeps port 0.
  if (external_port_counts_[instance_] > static_cast<uint32_t>(thread_index_)) {
    external_port_ = external_ports_[instance_][thread_index_];
  }
  if (trace_level() != 0) {
    RpcLog(__LINE__, "External port for instance %d server %d : %u \n", instance_, thread_index_,
           external_port_);
  }
}

}  // namespace tesk
