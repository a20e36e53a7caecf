// The address state of one RPC server: the local addresses found on the
// interfaces, the allowed subnets and the external addresses, with the
// queries the transport makes over them. The server owns one and touches it
// only on its RPC thread (or before its select loop starts).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/address/external_addresses.h"
#include "rpc/address/ip_addr.h"
#include "rpc/runtime/rpc_log.h"
#include "rpc/address/socket_addr.h"
#include "rpc/address/subnets.h"

namespace tesk {

constexpr int kMaxLocalIps = 16;
constexpr size_t kInterfaceNameSize = 16;

class ServerAddresses {
 public:
  // Where the queries write their log lines.
  void SetLog(RpcLogTarget log) { log_ = log; }
  RpcLogTarget log() const { return log_; }

  // --- set-up ---
  void Clear();
  // Appends a local address with its interface name (cut to 15 characters);
  // false when the list is full or the address is invalid or already listed.
  bool AddLocal(const IpAddr &address, const char *interface_name);
  SubnetList &subnets() { return subnets_; }
  const SubnetList &subnets() const { return subnets_; }
  void SetHonourSubnets(bool honour) { honour_subnets_ = honour; }
  bool honour_subnets() const { return honour_subnets_; }
  // Whether connections choose their source address by the subnets.
  bool UsesSourceSubnets() const { return honour_subnets_ && subnets_.count > 0; }
  // Takes the parsed external addresses that are not local, and the ports.
  void SetExternal(const IpAddr *addresses, int count, const ExternalPorts &ports);

  // --- queries ---
  int local_count() const { return local_count_; }
  const IpAddr &local(int index) const { return local_[index]; }
  const char *interface_name(int index) const { return interface_names_[index]; }
  // Usable local addresses (no loopback, no link-local), of one family when
  // `family` is not 0.
  int GetLocalIpAddresses(IpAddr *out, int maximum, int family) const;
  // Local addresses to try as sources for a connection to `target`: those
  // in a subnet that holds the target first, each group shuffled.
  int GetLocalIpSources(IpAddr *out, int maximum, const IpAddr *target) const;
  bool IsLocalIP(const IpAddr &address) const;
  bool IsLocalIPv4(uint32_t ipv4) const { return IsLocalIP(IpAddr(ipv4)); }
  // The server keeps no interface state: every valid address counts as up.
  bool IsInterfaceUp(const IpAddr *address) const;
  bool AddressInSubnets(const IpAddr &address) const {
    return tesk::AddressInSubnets(&address, subnets_);
  }
  // Whether an interface address may join the local list: loopback always,
  // any other when the subnets allow it (a TESK_SUBNETS that held only
  // invalid tokens allows none).
  bool AllowsLocal(const IpAddr &address) const {
    return address.IsLoopback() || AddressInSubnets(address);
  }
  int GetExternalIps(IpAddr *out, int maximum) const;
  void GetExternalPorts(ExternalPorts *out) const { *out = external_ports_; }
  int external_count() const { return external_count_; }
  bool has_external_addresses() const { return external_ports_.has_external_addresses; }

 private:
  // Whether the local list holds `address` (no log line).
  bool InLocalList(const IpAddr &address) const;

  RpcLogTarget log_;
  IpAddr local_[kMaxLocalIps];
  char interface_names_[kMaxLocalIps][kInterfaceNameSize] = {};
  int local_count_ = 0;
  SubnetList subnets_;
  bool honour_subnets_ = false;
  IpAddr external_[kMaxExternalIps];
  int external_count_ = 0;
  ExternalPorts external_ports_;
};

// The address state of the server of (instance, RPC slot), published by the
// server when it starts (null to withdraw it).
void PublishServerAddresses(int instance, int slot, const ServerAddresses *addresses);
const ServerAddresses *FindServerAddresses(int instance, int slot);

// The same queries of the server of (instance 0, RPC slot 0); 0 addresses
// before that server started.
int RpcGetLocalIpAddresses(IpAddr *out, int maximum);
int GetExternalIps(IpAddr *out, int maximum);
bool GetExternalPorts(ExternalPorts *out);

// The peer of a connection as "%s:%u" or "[%s]:%u"; an address without a
// family is first read from the socket. "INVALID IP:PORT" and false when
// there is still none.
bool FormatPeer(IpAddr *address, uint16_t port, int socket, char *buffer,
                size_t size);
// The peer address and port of a socket (getpeername); on failure a log line
// and `out` unchanged.
bool GetPeerIp(int socket, SocketAddr *out);
// The same, and a log line too when the peer has no IPv4/IPv6 address or
// no port; false then.
bool GetPeer(int socket, SocketAddr *out);
// The socket's IPv4 peer in host order, 0 for none.
uint32_t GetPeerIpv4(int socket);

}  // namespace tesk
