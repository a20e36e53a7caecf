/*
 * Copies selected gateway fields into a server record.
 */
#include "wire/gateway.h"

namespace tesk {

void GatewayInfoToServer(const fs::GatewayInfo &gateway, fs::Server *server) {
  // Clearing first drops whatever the record held before, so a gateway without an id leaves
  // serverid absent.
  server->Clear();
  if (gateway.has_gwid()) server->set_serverid(gateway.gwid());
  server->mutable_ips()->CopyFrom(gateway.ips());
  server->mutable_secondaryports()->CopyFrom(gateway.ports());
  server->mutable_externalips()->CopyFrom(gateway.externalips());
  server->mutable_externalports()->CopyFrom(gateway.externalports());
}

}  // namespace tesk
