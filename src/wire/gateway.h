// Tiering gateways: the server record the library binds through.
#pragma once

#include "common.pb.h"

namespace tesk {

// The server record through which the library binds to a gateway: server
// id, internal and external addresses and ports are carried over; the
// gateway's other fields are not.
void GatewayInfoToServer(const fs::GatewayInfo &gateway, fs::Server *server);

}  // namespace tesk
