#include "streams/stream_clusters.h"

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "config/fc_cluster_conf.h"
#include "hdfs/client_registry.h"
#include "hdfs/hdfs_handles.h"
#include "hdfs/hdfs_library.h"
#include "hdfs/hdfs_paths.h"
#include "platform/trace.h"
#include "streams/stream_load_time_values.h"

namespace tesk {

namespace {

constexpr int32_t kStreamWriterThreads = 64;

// Guarded by StreamMutex(); entries are never removed.
struct StreamClusters {
  std::unordered_map<std::string, HdfsClient *> byName;
  std::unordered_set<const FennClient *> countSlots;
  HdfsClient *defaultClient = nullptr;
  std::string defaultPath;
};

StreamClusters &Clusters() {
  static StreamClusters *clusters = new StreamClusters;  // lives until the process ends
  return *clusters;
}

}  // namespace

std::mutex &StreamMutex() {
  static std::mutex mutex;
  return mutex;
}

int OpenDefaultStreamCluster(int32_t rpcTimeoutMs, bool hardMount) {
  std::lock_guard<std::mutex> lock(StreamMutex());
  StreamClusters &clusters = Clusters();
  if (clusters.defaultClient != nullptr) return 0;
  const bool propertiesLoaded = false;
  SetLibraryParams(nullptr, nullptr, kStreamWriterThreads, 0, rpcTimeoutMs / 1000, &hardMount,
                   &propertiesLoaded);
  // The library starts here when it has not yet; errno tells why not.
  errno = 0;
  HdfsClient *client = GetClientForHostList(nullptr);
  if (client == nullptr) return errno != 0 ? errno : -1;
  const char *name = ProcessClusterConf()->GetDefaultClusterName();
  clusters.byName.emplace(name, client);
  clusters.defaultPath = StreamPathPrefix() + name;
  TESK_TRACE(StreamsClient, Info, "Opening default cluster (%s) prefix (%s) fennclient (%p)", name,
             clusters.defaultPath, static_cast<const void *>(client->client));
  clusters.defaultClient = client;
  return 0;
}

HdfsClient *DefaultStreamCluster() {
  std::lock_guard<std::mutex> lock(StreamMutex());
  return Clusters().defaultClient;
}

std::string DefaultClusterPath() {
  std::lock_guard<std::mutex> lock(StreamMutex());
  return Clusters().defaultPath;
}

HdfsClient *StreamClusterForPath(const std::string &path) {
  std::string name;
  if (!GetClusterNameFromPath(path, &name)) {
    TESK_TRACE(StreamsClient, Error, "Cannot open cluster, %s", path);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(StreamMutex());
  StreamClusters &clusters = Clusters();
  auto it = clusters.byName.find(name);
  if (it != clusters.byName.end()) return it->second;
  int err = 0;
  HdfsClient *client = GetClientForCluster(name.c_str(), &err, 1);
  if (client == nullptr) {
    TESK_TRACE(StreamsClient, Error, "Cannot open cluster, %s", name);
    return nullptr;
  }
  TESK_TRACE(StreamsClient, Info, "Open cluster (%s) fennclient (%p)", name,
             static_cast<const void *>(client->client));
  clusters.byName.emplace(name, client);
  return client;
}

std::string PathInCluster(const std::string &path) {
  const std::string &prefix = StreamPathPrefix();
  if (path.compare(0, prefix.size(), prefix) != 0) return path;
  const size_t slash = path.find('/', prefix.size());
  return slash == std::string::npos ? path : path.substr(slash);
}

bool MessageCountSlot(const FennClient *client) {
  std::lock_guard<std::mutex> lock(StreamMutex());
  return Clusters().countSlots.count(client) != 0;
}

void SetMessageCountSlot(const FennClient *client) {
  std::lock_guard<std::mutex> lock(StreamMutex());
  Clusters().countSlots.insert(client);
}

size_t StripClusterPrefix(std::string_view path, std::string_view *rest) {
  const std::string prefix = DefaultClusterPath();
  if (!prefix.empty() && path.size() > prefix.size() + 1 &&
      path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/') {
    *rest = path.substr(prefix.size());
    return prefix.size();
  }
  *rest = path;
  return 0;
}

}  // namespace tesk
