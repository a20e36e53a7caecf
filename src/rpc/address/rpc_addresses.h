// Everything an RPC server needs of its address lists: the allowed subnets
// (SubnetList, ParseSubnets, AddressInSubnets), the external addresses and
// ports (ExternalPorts, ParseExternalAddresses), and the local list with its
// queries (ServerAddresses, PublishServerAddresses, RpcGetLocalIpAddresses,
// GetExternalIps, GetExternalPorts, FormatPeer, GetPeerIp).
#pragma once

#include "rpc/address/external_addresses.h"
#include "rpc/address/local_addresses.h"
#include "rpc/address/subnets.h"
