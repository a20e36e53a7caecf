// Cluster commands handed to the host-stats service of the cluster's nodes
// (program 33), trying the known servers in turn from the last one that
// accepted a command.
#include "cidcache/grix_peer_text.h"
#include "fs/client/fenn_client.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/binding/rpc_binding.h"

namespace tesk {

namespace {
constexpr uint16_t kHostStatsProgram = 33;
constexpr uint16_t kExecuteCommandProc = 3;
constexpr uint32_t kHostStatsBindingFlags = 8;
}  // namespace

void FennClient::SetHostStatsServers(const std::vector<std::vector<IpAddr>> &servers) {
  std::lock_guard<std::mutex> lock(hostStatsLock_);
  hostStatsServers_.clear();
  size_t addresses = 0;
  for (const auto &server : servers) {
    if (hostStatsServers_.size() >= size_t(kMaxHostStatsServers)) break;
    if (server.empty() || addresses + server.size() > size_t(kMaxHostStatsAddrs)) break;
    addresses += server.size();
    hostStatsServers_.push_back(server);
  }
  if (hostStatsReady_) BuildHostStatsBindings();
}

void FennClient::BuildHostStatsBindings() {
  hostStatsBindings_.clear();
  for (const auto &server : hostStatsServers_) {
    fs::RpcBindingRequest request;
    for (const IpAddr &address : server) address.ToIPAddress(request.add_ips());
    request.set_port(hostStatsPort_);
    if (hasClusterName_) request.set_clustername(clusterName_);
    request.set_flags(kHostStatsBindingFlags);
    hostStatsBindings_.push_back(GetBindingTo(request));
  }
  if (hostStatsNextIndex_ >= hostStatsBindings_.size()) hostStatsNextIndex_ = 0;
}

fs::clustermetrics::ExecuteCommandResponse FennClient::ExecuteCommand(
    fs::clustermetrics::CommandId command, const std::string &args) {
  fs::clustermetrics::ExecuteCommandResponse reply;
  if (!fs::clustermetrics::CommandId_IsValid(command)) {
    reply.set_status(kInvalid);
    return reply;
  }
  std::vector<RpcBinding *> bindings;
  uint32_t first = 0;
  {
    std::lock_guard<std::mutex> lock(hostStatsLock_);
    if (!hostStatsReady_) {
      fs::RpcBindingRequest local;
      IpAddr(0x7f000001u).ToIPAddress(local.add_ips());
      local.set_port(hostStatsPort_);
      if (hasClusterName_) local.set_clustername(clusterName_);
      hostStatsLocalBinding_ = GetBindingTo(local);
      BuildHostStatsBindings();
      hostStatsReady_ = true;
    }
    bindings = hostStatsBindings_;
    first = hostStatsNextIndex_;
  }
  fs::clustermetrics::ExecuteCommandRequest request;
  request.set_commandid(command);
  request.set_args(args);
  // Commands are never sent without the caller's credentials.
  if (const int error = AddCredentials(request.mutable_creds(), nullptr, nullptr, nullptr)) {
    reply.set_status(error);
    return reply;
  }
  const size_t count = bindings.size();
  for (size_t tried = 0; tried < count; ++tried) {
    const size_t index = (first + tried) % count;
    reply.Clear();
    const int error = bindings[index]->SendRequest(kHostStatsProgram, kExecuteCommandProc,
                                                   &request, &reply);
    if (error == 0 && reply.status() == 0) {
      char server[kPeerTextSize];
      GrixPeerText(bindings[index], server, sizeof server);
      TESK_TRACE(Client, Debug, "cmd: %d is scheduled in %s hoststats with args: %s",
                 static_cast<int>(command), server, args.c_str());
      std::lock_guard<std::mutex> lock(hostStatsLock_);
      hostStatsNextIndex_ = static_cast<uint32_t>(index);
      return reply;
    }
  }
  reply.Clear();
  reply.set_status(-1);
  return reply;
}

}  // namespace tesk
