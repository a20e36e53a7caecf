/*
 * Keeps a server's local and external addresses, picks source addresses for outgoing connections
 * and reads the peers of sockets. Set-up fills the local list through AddLocal before SetExternal,
 * because the external list is filtered against the local one. Source selection first drops
 * unusable addresses, then ranks the rest by the subnets they share with the target. A server
 * publishes a pointer to its state in a table, and the free query functions read the entry for
 * instance 0, slot 0. The peer functions use only the socket and their arguments, not that table.
 */
#include "rpc/address/local_addresses.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/bounded_format.h"
#include "rpc/runtime/rpc_assert.h"

namespace tesk {

namespace {

// Static storage starts as null, which the lookups treat as a server that has not started. The
// table does not own the objects, so an entry must be withdrawn before its object is destroyed.
const ServerAddresses *g_published[kRpcLogInstances][kRpcLogSlots];

void Shuffle(IpAddr *list, int n) {
  // Walking down from the end, each position swaps with a random one at or below it, itself
  // included. Lists of 0 or 1 entries skip the loop, so no modulo by zero can arise.
  for (int k = n - 1; k >= 1; --k) std::swap(list[k], list[rand() % (k + 1)]);
}

std::string AddressText(const IpAddr &address) {
  char text[kIpTextSize];
  address.Format(text, sizeof text);
  // Formatting cuts like _snprintf, which may leave a full buffer without a terminator, so the
  // last byte is forced to zero before the string is built.
  text[sizeof text - 1] = '\0';
  return text;
}

}  // namespace

void ServerAddresses::Clear() {
  // The log target is the one setting that survives; lists, ports, subnets and the honour flag all
  // return to their defaults.
  RpcLogTarget log = log_;
  *this = ServerAddresses();
  log_ = log;
}

bool ServerAddresses::InLocalList(const IpAddr &address) const {
  for (int i = 0; i < local_count_ && local_[i].IsValid(); ++i) {
    if (local_[i] == address) return true;
  }
  return false;
}

bool ServerAddresses::AddLocal(const IpAddr &address, const char *interface_name) {
  // The checks come before any write, so a refused address leaves the list untouched. The
  // duplicate test ignores the interface name: an address seen on two interfaces keeps the first
  // name.
  if (!address.IsValid() || local_count_ >= kMaxLocalIps || InLocalList(address)) return false;
  local_[local_count_] = address;
  FormatText(interface_names_[local_count_], kInterfaceNameSize, "%s",
             interface_name != nullptr ? interface_name : "");
  // The address and its name share one index, and the count moves only after both are stored.
  ++local_count_;
  return true;
}

void ServerAddresses::SetExternal(const IpAddr *addresses, int count,
                                  const ExternalPorts &ports) {
  external_count_ = 0;
  for (int i = 0; i < count && external_count_ < kMaxExternalIps; ++i) {
    // Skipped entries do not use up room: with three addresses of which the second is local, the
    // first and third land at indexes 0 and 1.
    if (!InLocalList(addresses[i])) external_[external_count_++] = addresses[i];
  }
  external_ports_ = ports;
  // The flag passed in is overridden by what was really kept, so it is false when every given
  // address turned out to be local.
  external_ports_.has_external_addresses = external_count_ > 0;
}

int ServerAddresses::GetLocalIpAddresses(IpAddr *out, int maximum,
                                         int family) const {
  int found = 0;
  // The limit applies to accepted addresses, not to those examined, so skipped ones do not reduce
  // what the caller gets.
  for (int i = 0; i < local_count_ && local_[i].IsValid() && found < maximum; ++i) {
    const IpAddr &address = local_[i];
    if (address.IsLoopback()) {
      RPC_LOG_TO(log_, 3, "GetLocalIpAddresses: Skipping Loopback IP %s\n",
                 AddressText(address).c_str());
    } else if (address.IsLinkLocal()) {
      RPC_LOG_TO(log_, 3, "GetLocalIpAddresses: Skipping LinkLocal IP %s\n",
                 AddressText(address).c_str());
    } else if (family != 0 && family != address.family()) {
      RPC_LOG_TO(log_, 3, "GetLocalIpAddresses: Skipping IP %s filtered by family %d\n",
                 AddressText(address).c_str(), family);
    } else {
      out[found] = address;
      RPC_LOG_TO(log_, 3, "GetLocalIpAddresses: Adding IP[%d]: %s\n", found,
                 AddressText(address).c_str());
      ++found;
    }
  }
  return found;
}

int ServerAddresses::GetLocalIpSources(IpAddr *out, int maximum,
                                       const IpAddr *target) const {
  if (target == nullptr || !target->IsValid()) {
    RPC_LOG_TO(log_, 0,
               "GetLocalIpSources: Invalid remote target cannot find local sources\n");
    return 0;
  }
  IpAddr candidates[kMaxLocalIps];
  // The array is as large as the whole local list, so no candidate is lost before ranking; the
  // caller's maximum is applied only at the end. Filtering by the target's family leaves only
  // addresses of the same kind.
  const int n = GetLocalIpAddresses(candidates, kMaxLocalIps, target->family());
  if (n == 0) {
    RPC_LOG_TO(log_, 0, "GetLocalIpSources: No valid local sources found\n");
    return 0;
  }
  bool preferred_flag[kMaxLocalIps] = {};
  IpAddr preferred[kMaxLocalIps];
  IpAddr others[kMaxLocalIps];
  int preferred_count = 0;
  int other_count = 0;
  for (uint32_t s = 0; s < subnets_.count && s < kMaxSubnets; ++s) {
    const IpAddr &subnet = subnets_.subnets[s];
    const uint8_t prefix = subnets_.prefixes[s];
    if (!target->IsInSubnet(subnet, prefix)) continue;
    for (int c = 0; c < n; ++c) {
      if (!preferred_flag[c] && candidates[c].IsInSubnet(subnet, prefix)) {
        preferred_flag[c] = true;
        preferred[preferred_count++] = candidates[c];
      }
    }
  }
  for (int c = 0; c < n; ++c) {
    if (!preferred_flag[c]) others[other_count++] = candidates[c];
  }
  // Shuffling the groups separately varies the choice between calls without letting an unmatched
  // address move ahead of a preferred one.
  Shuffle(preferred, preferred_count);
  Shuffle(others, other_count);
  int written = 0;
  for (int i = 0; i < preferred_count && written < maximum; ++i) {
    out[written++] = preferred[i];
  }
  // The others get only the room the preferred ones left: with a maximum of 2 and three preferred,
  // none of them is returned.
  for (int i = 0; i < other_count && written < maximum; ++i) {
    out[written++] = others[i];
  }
  // Testing the level once avoids walking the result list when these lines would not be logged.
  if (RpcTraceAtLeast(log_, 5)) {
    RPC_LOG_TO(log_, 5, "GetLocalIpSources: For remote target %s local sources: %u\n",
               AddressText(*target).c_str(), static_cast<unsigned>(written));
    for (int i = 0; i < written; ++i) {
      RPC_LOG_TO(log_, 5, "Local Source IP[%u]: %s\n", static_cast<unsigned>(i),
                 AddressText(out[i]).c_str());
    }
  }
  return written;
}

bool ServerAddresses::IsLocalIP(const IpAddr &address) const {
  const bool found = InLocalList(address);
  // Both format strings take exactly one %s, so the argument list fits whichever is chosen.
  RPC_LOG_TO(log_, 3, found ? "IsLocalIP: %s found in Local IPs\n"
                            : "IsLocalIP: %s NOT found in Local IPs\n",
             AddressText(address).c_str());
  return found;
}

bool ServerAddresses::IsInterfaceUp(const IpAddr *address) const {
  if (address == nullptr || !address->IsValid()) return false;
  RPC_LOG_TO(log_, 3, "No interface found for IP %s, assuming status: up\n",
             AddressText(*address).c_str());
  return true;
}

int ServerAddresses::GetExternalIps(IpAddr *out, int maximum) const {
  int copied = 0;
  for (; copied < external_count_ && copied < maximum; ++copied) {
    out[copied] = external_[copied];
  }
  return copied;
}

void PublishServerAddresses(int instance, int slot,
                            const ServerAddresses *addresses) {
  TESK_RPC_ASSERT(instance >= 0 && instance < kRpcLogInstances, "iid <= MAX_INSTANCES");
  TESK_RPC_ASSERT(slot >= 0 && slot < kRpcLogSlots,
                  "rsIdx <= MAX_RPC_THREADS_PER_INSTANCE");
  g_published[instance][slot] = addresses;
}

const ServerAddresses *FindServerAddresses(int instance, int slot) {
  // Bad indexes give null here, whereas PublishServerAddresses asserts on them.
  if (instance < 0 || instance >= kRpcLogInstances || slot < 0 ||
      slot >= kRpcLogSlots) {
    return nullptr;
  }
  return g_published[instance][slot];
}

int RpcGetLocalIpAddresses(IpAddr *out, int maximum) {
  const ServerAddresses *server = FindServerAddresses(0, 0);
  return server != nullptr ? server->GetLocalIpAddresses(out, maximum, 0) : 0;
}

int GetExternalIps(IpAddr *out, int maximum) {
  const ServerAddresses *server = FindServerAddresses(0, 0);
  return server != nullptr ? server->GetExternalIps(out, maximum) : 0;
}

bool GetExternalPorts(ExternalPorts *out) {
  const ServerAddresses *server = FindServerAddresses(0, 0);
  if (server == nullptr) return false;
  server->GetExternalPorts(out);
  return true;
}

namespace {

// The socket's peer into `out`: 0, or the errno of a failed getpeername
// with `out` unchanged.
int ReadPeerName(int socket, SocketAddr *out) {
  // sockaddr_storage has room for either family, and length must hold its size on entry because
  // getpeername reads it as the buffer's capacity.
  sockaddr_storage name{};
  socklen_t length = sizeof name;
  if (getpeername(socket, reinterpret_cast<sockaddr *>(&name), &length) != 0) return errno;
  out->FromSockaddr(reinterpret_cast<sockaddr *>(&name));
  return 0;
}

}  // namespace

bool GetPeerIp(int socket, SocketAddr *out) {
  if (const int error = ReadPeerName(socket, out)) {
    RPC_LOG(0, "GetPeerIp getpeername: error %d for socket %d\n", error, socket);
    return false;
  }
  // A peer without an IP address returns false with no log line, although the output has already
  // been passed to the conversion. The port is not checked here; GetPeer does that.
  return out->ip.IsValid();
}

bool GetPeer(int socket, SocketAddr *out) {
  if (!out) return false;
  if (const int error = ReadPeerName(socket, out)) {
    RPC_LOG(0, "GetPeer getpeername: error %d for socket %d\n", error, socket);
    return false;
  }
  if (!out->ip.IsValid() || out->port == 0) {
    char text[kIpTextSize];
    out->ip.Format(text, sizeof text);
    RPC_LOG(0, "GetPeer ERROR getpeername: address %s port %u for socket %d\n", text, out->port,
            socket);
    return false;
  }
  return true;
}

uint32_t GetPeerIpv4(int socket) {
  SocketAddr peer;
  // An IPv6 peer also gives 0, the same result as a failed read.
  return GetPeerIp(socket, &peer) && peer.ip.IsIpv4() ? peer.ip.Ipv4() : 0;
}

bool FormatPeer(IpAddr *address, uint16_t port, int socket, char *buffer,
                size_t size) {
  if (!address->IsValid() && socket >= 0) {
    SocketAddr peer;
    // The address found is stored in the caller's object, so a later call with it needs no socket
    // query. The port is not taken from the socket: the text shows the argument.
    if (GetPeerIp(socket, &peer)) *address = peer.ip;
  }
  // The zeroed buffer is offered one byte short, so its last byte stays zero and ends the text
  // even when formatting fills the rest.
  char text[kIpTextSize] = {};
  if (address->IsIpv4()) {
    address->Format(text, sizeof text - 1);
    _snprintf(buffer, size, "%s:%u", text, port);
  } else if (address->IsIpv6()) {
    IpAddr::FormatIpv6(address->Ipv6Bytes(), text, sizeof text - 1);
    // The brackets keep the colons of the address apart from the one before the port, the form
    // ParseIpPort also accepts.
    _snprintf(buffer, size, "[%s]:%u", text, port);
  } else {
    _snprintf(buffer, size, "INVALID IP:PORT");
    return false;
  }
  return true;
}

}  // namespace tesk
