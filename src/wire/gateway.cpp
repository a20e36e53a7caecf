#include "wire/gateway.h"

#include "wire/ip_text.h"

namespace tesk {

void GatewayInfoToServer(const fs::GatewayInfo &gateway, fs::Server *server) {
  server->Clear();
  if (gateway.has_gwid()) server->set_serverid(gateway.gwid());
  server->mutable_ips()->CopyFrom(gateway.ips());
  server->mutable_secondaryports()->CopyFrom(gateway.ports());
  server->mutable_externalips()->CopyFrom(gateway.externalips());
  server->mutable_externalports()->CopyFrom(gateway.externalports());
}

std::string DescribeGateway(const fs::GatewayInfo &gateway) {
  if (!gateway.has_gwid()) return "no gwId";
  std::string text;
  if (gateway.ips_size() > 0) {
    const fs::IPAddress &first = gateway.ips(0);
    text = IPAddressToString(first) + ":" + std::to_string(first.port()) + " ";
  }
  return text + "gwId " + std::to_string(gateway.gwid());
}

namespace {

void AppendIpPorts(const google::protobuf::RepeatedPtrField<fs::IPPort> &list,
                   std::string *node) {
  for (const fs::IPPort &endpoint : list) {
    for (int32_t ip : endpoint.ips()) {
      *node += Ipv4ToString(static_cast<uint32_t>(ip)) + ":" +
               std::to_string(static_cast<uint32_t>(endpoint.port())) + ";";
    }
  }
}

}  // namespace

std::string GrixNodesToText(
    const google::protobuf::RepeatedPtrField<fs::GRIXNodeIpPorts> &nodes) {
  std::string line;
  for (const fs::GRIXNodeIpPorts &node : nodes) {
    std::string text;
    AppendIpPorts(node.ipports(), &text);
    AppendIpPorts(node.list2(), &text);
    if (text.empty()) continue;
    text.back() = ' ';
    line += text;
  }
  if (!line.empty()) line.pop_back();
  return line;
}

}  // namespace tesk
