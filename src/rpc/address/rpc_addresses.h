// rpc/address: addresses and where they come from: IPv4 and IPv6 values
// and their wire messages, addresses with ports, subnets, a server's local
// and external addresses, and the peer addresses read from messages.
// Uses rpc/runtime only.
//
// Everything an RPC server needs of its address lists: the allowed subnets
// (SubnetList, ParseSubnets, AddressInSubnets), the external addresses and
// ports (ExternalPorts, ParseExternalAddresses), and the local list with its
// queries (ServerAddresses, PublishServerAddresses, RpcGetLocalIpAddresses,
// GetExternalIps, GetExternalPorts, FormatPeer, GetPeerIp).
#pragma once

#include "rpc/address/external_addresses.h"
#include "rpc/address/local_addresses.h"
#include "rpc/address/subnets.h"
