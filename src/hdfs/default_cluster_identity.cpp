#include "hdfs/default_cluster_identity.h"

#include <mutex>

#include "fs/client/fenn_client.h"
#include "fs/client/location_identity.h"
#include "hdfs/client_registry.h"

namespace tesk {

namespace {

// The port and flag with which the identity questions name the default
// cluster: the shared client, not a private instance.
constexpr uint16_t kAnyPort = 65535;
constexpr bool kSharedClient = false;

FennClient *TakeDefaultClient() {
  HdfsClient *parts = ConnectToCluster("default", kAnyPort, kSharedClient);
  return parts != nullptr ? parts->client : nullptr;
}

// The question's reference goes back without marking the client released:
// it stays the cluster's shared client for the next question.
void GiveBackDefaultClient(FennClient *client) { client->refCount_.fetch_sub(1); }

}  // namespace

void UseDefaultClusterForIdentities() {
  static std::once_flag once;
  std::call_once(once, [] {
    DefaultClusterClient access;
    access.take = TakeDefaultClient;
    access.give_back = GiveBackDefaultClient;
    AskDefaultClusterForIdentities(access);
  });
}

}  // namespace tesk
