// The gateway addresses of a gateway-lookup reply.
#pragma once

#include "dbserver.pb.h"
#include "table/admin/tablet_maintenance_rpc.h"

namespace tesk {

// Per gateway its IPv4 addresses (field 1) then its other addresses
// (field 4), each with the gateway's port. 0, or 22 (outputs cleared) for
// a port outside 0 to 65535.
int GatewayAddressesFromReply(const fs::GatewayLookupResponse &reply, GatewayAddresses *out);

}  // namespace tesk
