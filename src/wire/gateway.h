// Tiering gateways and location-server nodes: the records the library turns
// into server records or text.
#pragma once

#include <string>

#include "common.pb.h"

namespace tesk {

// The server record through which the library binds to a gateway: server
// id, internal and external addresses and ports are carried over; the
// gateway's other fields are not.
void GatewayInfoToServer(const fs::GatewayInfo &gateway, fs::Server *server);

// How logs name a gateway: its first internal address with that address's
// port, and its id ("10.0.0.1:7660 gwId 42"), or "no gwId" for a record
// without id.
std::string DescribeGateway(const fs::GatewayInfo &gateway);

// The addresses of location-server nodes as one line of the cluster-group
// configuration: per node the IPv4 addresses of `ipports`, then those of
// `list2`, each "a.b.c.d:port;"; nodes are separated by one blank, which
// replaces the node's last semicolon, and the line ends without one.
std::string GrixNodesToText(
    const google::protobuf::RepeatedPtrField<fs::GRIXNodeIpPorts> &nodes);

}  // namespace tesk
