#include "hdfs/client_registry.h"

#include <pthread.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "async/async_client.h"
#include "async/steps/fenn_async_client.h"
#include "config/client_init_params.h"
#include "config/client_services.h"
#include "config/fc_cluster_conf.h"
#include "fs/client/client_creation_lock.h"
#include "fs/client/client_locations.h"
#include "fs/ops/cid_cache_volumes.h"
#include "hdfs/hdfs_library.h"
#include "hdfs/hdfs_paths.h"
#include "hdfs/hdfs_volumes.h"
#include "platform/clock.h"
#include "platform/clock_lease.h"
#include "platform/trace.h"
#include "platform/trace/gtrace.h"
#include "platform/trace/trace_long_text.h"
#include "security/cluster_conf_parser.h"

namespace tesk {
namespace {

constexpr uint32_t kIdleHardMountMs = 1800000;
// The object-store variant of the asynchronous API's client.
constexpr int32_t kObjectStoreRpcThreads = 4;
constexpr uint32_t kObjectStorePoolThreads = 64;
constexpr int32_t kObjectStoreWriters = 64;
constexpr const char *kObjectStoreCoreSite = "/conf/zarn-core-site.xml";
constexpr uint32_t kStaleMs = 3600000;

HdfsClient *registryHead = nullptr;  // under LibraryLock()
int32_t cleanerInterval = 0;

// Under LibraryLock().
bool Registered(const HdfsClient *parts) {
  for (HdfsClient *at = registryHead; at != nullptr; at = at->nextRegistered) {
    if (at == parts) return true;
  }
  return false;
}

void AppendLocked(HdfsClient *parts) {
  if (Registered(parts)) return;
  TESK_TRACE(LibHdfsApiSupport, Debug, "AddClient: new client %p is created", parts->client);
  HdfsClient **tail = &registryHead;
  while (*tail != nullptr) tail = &(*tail)->nextRegistered;
  *tail = parts;
}

void UnlinkLocked(HdfsClient *parts) {
  for (HdfsClient **at = &registryHead; *at != nullptr; at = &(*at)->nextRegistered) {
    if (*at == parts) {
      *at = parts->nextRegistered;
      parts->nextRegistered = nullptr;
      return;
    }
  }
}

// The parts around a client made elsewhere or just now.
HdfsClient *MakeParts(FennClient *client) {
  auto *parts = new HdfsClient;
  parts->client = client;
  // A cluster-mode client walks volumes through its location cache; a
  // client opened on one server knows its root volume alone.
  parts->volumes = MakeCidCacheVolumes(client);
  if (parts->volumes == nullptr) parts->volumes = std::make_unique<HdfsVolumes>(client);
  parts->volumeNames.Init(false);
  parts->data = std::make_unique<DataPath>(client);
  parts->ops = std::make_unique<NamespaceClient>(client, parts->volumes.get(),
                                                 &parts->data->inodes());
  return parts;
}

void DestroyParts(HdfsClient *parts) {
  if (parts->entry != nullptr && ProcessClusterConf() != nullptr) {
    ProcessClusterConf()->ForgetClusterClient(parts->entry, parts->client);
  }
  FennClient *client = parts->client;
  parts->DropAsync();
  parts->ops.reset();
  parts->data.reset();
  parts->volumes.reset();
  delete parts;
  DeleteFennClient(client);
}

// The shared client attached to `entry` and still usable, under the
// registry lock; a reclaimable client (released while the cleaner runs) is
// dropped by its entry.
HdfsClient *AttachedClientLocked(FcClusterEntry *entry) {
  for (HdfsClient *at = registryHead; at != nullptr; at = at->nextRegistered) {
    if (at->entry != entry || at->newInstance || !at->attached) continue;
    if (at->client->IsReclaimable()) {
      at->attached = false;
      if (ProcessClusterConf() != nullptr) {
        ProcessClusterConf()->ForgetClusterClient(entry, at->client);
      }
      continue;
    }
    return at;
  }
  return nullptr;
}

HdfsClient *TakeAttached(FcClusterEntry *entry) {
  std::lock_guard<std::mutex> lock(LibraryLock());
  HdfsClient *parts = AttachedClientLocked(entry);
  if (parts != nullptr) {
    parts->client->refCount_.fetch_add(1);
    parts->lastUseMs = NowMs();
  }
  return parts;
}

// Under the creation lock: the client another front end opened for the
// cluster and recorded on its entry, which is the cluster's shared client
// too; registered here when it was not yet. Its parts know the entry, so
// that whoever destroys them takes the client off the entry.
HdfsClient *TakeEntryClient(FcClusterEntry *entry) {
  FennClient *client = entry->GetClient();
  if (client == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(LibraryLock());
  HdfsClient *parts = nullptr;
  for (HdfsClient *at = registryHead; at != nullptr && parts == nullptr; at = at->nextRegistered) {
    if (at->client == client) parts = at;
  }
  if (parts == nullptr) {
    parts = MakeParts(client);
    AppendLocked(parts);
  }
  if (parts->entry == nullptr) parts->entry = entry;
  client->refCount_.fetch_add(1);
  parts->lastUseMs = NowMs();
  return parts;
}

void *CleanerMain(void *) {
  TESK_TRACE(LibHdfsApiSupport, Debug,
             "Started stale clients cleaner with clean up interval %d seconds", cleanerInterval);
  for (;;) {
    {
      // The thread outlives any clock a test installs.
      ClockLease lease;
      lease.clock().SleepNanos(static_cast<int64_t>(cleanerInterval) * 1000000000LL);
    }
    CleanStaleClients(NowMs());
  }
  return nullptr;
}

}  // namespace

int64_t NowMs() { return LeasedRealtimeNanos() / 1000000; }

HdfsClient::HdfsClient() = default;
HdfsClient::~HdfsClient() = default;

FennAsyncClient *HdfsClient::Async() {
  std::call_once(asyncOnce_, [this] {
    async_ = std::make_unique<FennAsyncClient>(client, ops.get(), &data->fidMap());
  });
  return async_.get();
}

void HdfsClient::DropAsync() { async_.reset(); }

HdfsClient *HdfsClientOf(FennClient *client) {
  std::lock_guard<std::mutex> lock(LibraryLock());
  for (HdfsClient *at = registryHead; at != nullptr; at = at->nextRegistered) {
    if (at->client == client) return at;
  }
  return nullptr;
}

HdfsClientUse::HdfsClientUse(HdfsClient *parts) : parts_(parts) {
  parts_->callsInProgress.fetch_add(1);
  parts_->lastUseMs = NowMs();
}

HdfsClientUse::~HdfsClientUse() {
  parts_->lastUseMs = NowMs();
  parts_->callsInProgress.fetch_sub(1);
}

HdfsClient *GetOrCreateClient(FcClusterEntry *entry, bool newInstance, int *err,
                              int32_t numRpcThreads) {
  if (entry == nullptr) return nullptr;
  if (!newInstance) {
    if (HdfsClient *parts = TakeAttached(entry)) return parts;
  }
  std::unique_lock<std::mutex> creation(ClientCreationLock());
  if (!newInstance) {
    if (HdfsClient *parts = TakeAttached(entry)) return parts;
    if (HdfsClient *parts = TakeEntryClient(entry)) return parts;
  }
  if (entry->hosts.empty()) return nullptr;
  const char *threads = getenv("TESK_CLIENT_NUM_RPC_THREADS");
  if (threads != nullptr && atoi(threads) > 0) numRpcThreads = atoi(threads);
  fs::ClusterConfEntry confEntry;
  confEntry.set(entry->name.c_str(), &entry->hosts, entry->hash);
  FennClient *client = NewFennClient(entry->name.c_str(), &confEntry, 0, nullptr,
                                     HdfsLibrarySettings().disableNameCache,
                                     ProcessClientInitParams(), err, numRpcThreads, false);
  if (client == nullptr) return nullptr;
  HdfsClient *parts = MakeParts(client);
  parts->entry = entry;
  parts->newInstance = newInstance;
  parts->attached = !newInstance;
  if (!newInstance) ProcessClusterConf()->SetClusterClient(entry, client);
  client->refCount_.fetch_add(1);
  parts->lastUseMs = NowMs();
  {
    std::lock_guard<std::mutex> lock(LibraryLock());
    AppendLocked(parts);
  }
  return parts;
}

HdfsClient *ConnectToCluster(const char *host, uint16_t port, bool newInstance) {
  if (const int err = InitLibrary(1, nullptr)) {
    errno = err > 0 ? err : EINVAL;
    return nullptr;
  }
  if (host == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  FcClusterConf *conf = ProcessClusterConf();
  FcClusterEntry *entry = nullptr;
  if (strcasecmp(host, "default") == 0) {
    entry = conf->GetDefaultCluster();
  } else {
    entry = conf->FindClusterByHostPort(host, port);
    if (entry == nullptr) {
      conf->UpdateClustersFromGNS();
      conf->RereadClustersFile();
      entry = conf->FindClusterByHostPort(host, port);
    }
    if (entry == nullptr && conf->QueryDns(host) == 0)
      entry = conf->FindClusterByHostPort(host, port);
    if (entry == nullptr) entry = conf->AddClusterForHostPort(host, port);
  }
  if (entry == nullptr) {
    // The user's fix is in the clusters file: name it.
    const std::string &file = conf->clustersFilePath();
    TESK_TRACE(LibHdfsApi, Error, "Cluster %s not found in the clusters file %s%s%s", host,
               TracePiece(file, 0), TracePiece(file, 1), TracePiece(file, 2));
    errno = ENOENT;
    return nullptr;
  }
  int err = 0;
  HdfsClient *parts = GetOrCreateClient(entry, newInstance, &err, 1);
  if (parts == nullptr) errno = err > 0 ? err : EINVAL;
  return parts;
}

namespace {

// The shared client of the cluster named `name` (ignoring case); the
// clusters file is read again and the name service asked when the name is
// not known yet. Null with *err: 22 for no name, 2 for an unknown cluster,
// else the factory's error (22 when it gave none).
HdfsClient *ClientForName(const char *name, int *err, int32_t numRpcThreads) {
  if (name == nullptr || *name == '\0') {
    *err = EINVAL;
    return nullptr;
  }
  FcClusterConf *conf = ProcessClusterConf();
  FcClusterEntry *entry = conf->FindCluster(name);
  if (entry == nullptr) {
    conf->RereadClustersFile();
    conf->QueryDns(name);
    entry = conf->FindCluster(name);
  }
  if (entry == nullptr) {
    *err = ENOENT;
    return nullptr;
  }
  *err = 0;
  HdfsClient *parts = GetOrCreateClient(entry, false, err, numRpcThreads);
  if (parts == nullptr && *err == 0) *err = EINVAL;
  return parts;
}

// A failed lookup leaves its reason on disk before it returns.
void FlushForFailure() {
  if (GTrace *trace = CurrentTrace()) trace->FlushAll(true, true);
  fflush(stdout);
  fflush(stderr);
}

// The cluster entry a host list names: "default", else the first known
// cluster with one of its host[:port] items, else one added for the list.
FcClusterEntry *EntryForHostList(const char *name) {
  FcClusterConf *conf = ProcessClusterConf();
  if (strcasecmp(name, "default") == 0) return conf->GetDefaultCluster();
  FcClusterEntry *entry = conf->FindClusterByHostList(name);
  return entry != nullptr ? entry : conf->AddClusterFromHostList(name);
}

}  // namespace

HdfsClient *GetClusterClient(const char *name) {
  int err = InitLibrary(1, nullptr);
  HdfsClient *parts = err == 0 ? ClientForName(name, &err, 1) : nullptr;
  if (parts == nullptr) {
    FlushForFailure();
    errno = err > 0 ? err : EINVAL;
  }
  return parts;
}

HdfsClient *GetClientForClusterName(const char *name, int *err, int32_t numRpcThreads,
                                    uint32_t poolThreads, uint32_t highPriThreads,
                                    uint32_t dbAsyncThreads, int32_t defaultWriters,
                                    const char *coreSitePath) {
  FennClientInitParams *options = ProcessClientInitParams();
  if (poolThreads != 0) options->numThreadPoolThreads = static_cast<int>(poolThreads);
  if (highPriThreads != 0) options->highPriThreadPoolThreads = static_cast<int>(highPriThreads);
  if (dbAsyncThreads != 0) options->dbAsyncWorkThreads = static_cast<int>(dbAsyncThreads);
  options->SetDefaultWriterThreads(defaultWriters);
  if ((*err = InitLibrary(numRpcThreads, coreSitePath)) != 0) return nullptr;
  return ClientForName(name, err, numRpcThreads);
}

HdfsClient *GetClientForTables(const char *name, int *err, int32_t numRpcThreads,
                               uint32_t poolThreads) {
  if (poolThreads != 0) {
    ProcessClientInitParams()->numThreadPoolThreads = static_cast<int>(poolThreads);
  }
  if ((*err = InitLibrary(numRpcThreads, nullptr)) != 0) return nullptr;
  return ClientForName(name, err, numRpcThreads);
}

HdfsClient *GetClientForCluster(const char *name, int *err, int32_t numRpcThreads) {
  if ((*err = InitLibrary(numRpcThreads, nullptr)) != 0) return nullptr;
  return ClientForName(name, err, numRpcThreads);
}

HdfsClient *GetClientForAsyncApi(const char *name, bool objectStore, int *err) {
  HdfsClient *parts =
      objectStore ? GetClientForClusterName(name, err, kObjectStoreRpcThreads,
                                            kObjectStorePoolThreads, 0, 0,
                                            kObjectStoreWriters, kObjectStoreCoreSite)
                  : GetClientForClusterName(name, err, 1, 0, 0, 0, 0, nullptr);
  if (parts == nullptr) FlushForFailure();
  return parts;
}

HdfsClient *GetClientWithDbClientConf(const char *name) {
  if (ReadDbClientConf() != 0 || InitLibrary(1, nullptr) != 0 || name == nullptr) {
    return nullptr;
  }
  int err = 0;
  return GetOrCreateClient(EntryForHostList(name), false, &err, 1);
}

HdfsClient *GetClientForHostList(const char *name) {
  if (const int err = InitLibrary(1, nullptr)) {
    errno = err > 0 ? err : EINVAL;
    return nullptr;
  }
  if (name == nullptr) {
    const char *cluster = ProcessClusterConf()->GetDefaultClusterName();
    if (cluster == nullptr) errno = ENOENT;
    return cluster != nullptr ? GetClusterClient(cluster) : nullptr;
  }
  return GetClientWithDbClientConf(name);
}

void ReleaseClient(HdfsClient *parts) {
  if (parts == nullptr) return;
  parts->lastUseMs = NowMs();
  parts->client->MarkReleased();
  parts->client->refCount_.fetch_sub(1);
}

namespace {

// Under the registry lock: takes a new-instance client that no handle
// holds and no file uses out of the registry; whether it did.
bool UnlinkIfUnusedLocked(HdfsClient *parts) {
  if (!parts->newInstance || parts->client->refCount_.load() != 0 ||
      parts->openFiles.load() != 0 || !Registered(parts)) {
    return false;
  }
  UnlinkLocked(parts);
  return true;
}

}  // namespace

void ReleaseHandleClient(HdfsClient *parts) {
  if (parts == nullptr) return;
  {
    // Under the registry lock, so that the cleaner never frees the client
    // between the release and the test.
    std::lock_guard<std::mutex> lock(LibraryLock());
    ReleaseClient(parts);
    if (!UnlinkIfUnusedLocked(parts)) return;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug, "new-instance client %p destroyed at its last disconnect",
             parts->client);
  DestroyParts(parts);
}

bool CountFileOpen(HdfsClient *parts, const HdfsClient *handle) {
  parts->openFiles.fetch_add(1);
  if (parts == handle) return false;
  parts->client->refCount_.fetch_add(1);
  return true;
}

void CountFileClosed(HdfsClient *parts, bool heldReference) {
  {
    // The count and the test under one hold of the registry lock: a
    // disconnect at the same time sees either the file or its end.
    std::lock_guard<std::mutex> lock(LibraryLock());
    parts->openFiles.fetch_sub(1);
    if (heldReference) ReleaseClient(parts);
    if (!UnlinkIfUnusedLocked(parts)) return;
  }
  TESK_TRACE(LibHdfsApiSupport, Debug,
             "new-instance client %p destroyed with its last file after its disconnect",
             parts->client);
  DestroyParts(parts);
}

int AddClient(FennClient *client) {
  if (client == nullptr) {
    TESK_TRACE(LibHdfsApiSupport, Debug, "Cannot add null client to the global list");
    return -1;
  }
  std::lock_guard<std::mutex> lock(LibraryLock());
  for (HdfsClient *at = registryHead; at != nullptr; at = at->nextRegistered) {
    if (at->client == client) return 0;
  }
  AppendLocked(MakeParts(client));
  return 0;
}

int RemoveClient(HdfsClient *parts) {
  if (parts == nullptr) {
    TESK_TRACE(LibHdfsApiSupport, Debug, "null client");
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(LibraryLock());
    if (!Registered(parts)) {
      TESK_TRACE(LibHdfsApiSupport, Debug, "client not found");
      return 0;
    }
    UnlinkLocked(parts);
  }
  DestroyParts(parts);
  return 0;
}

int CleanStaleClients(int64_t nowMs) {
  std::vector<HdfsClient *> stale;
  {
    std::lock_guard<std::mutex> lock(LibraryLock());
    for (HdfsClient *at = registryHead; at != nullptr;) {
      HdfsClient *next = at->nextRegistered;
      // A client somebody holds, or one a call or an open file still
      // uses, is never touched.
      const bool inUse = at->client->refCount_.load() != 0 ||
                         at->callsInProgress.load() != 0 || at->openFiles.load() != 0;
      if (!inUse) {
        const uint32_t idle =
            static_cast<uint32_t>(nowMs) - static_cast<uint32_t>(at->lastUseMs.load());
        ClientLocations *locations = at->client->locations();
        if (idle > kIdleHardMountMs && locations != nullptr && locations->HardMount()) {
          // An idle client's calls are tried 3 times instead of 10.
          locations->SetHardMount(false);
        } else if (idle > kStaleMs) {
          UnlinkLocked(at);
          at->attached = false;
          stale.push_back(at);
        }
      }
      at = next;
    }
  }
  for (HdfsClient *parts : stale) DestroyParts(parts);
  return static_cast<int>(stale.size());
}

void StartStaleClientCleaner(int32_t intervalSeconds) {
  // The switch says the cleaner runs: released clients are reclaimable.
  if (SetClientReclaimSwitch(true)) return;
  cleanerInterval = intervalSeconds;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, CleanerMain, nullptr) == 0) {
    pthread_detach(thread);
  } else {
    SetClientReclaimSwitch(false);
  }
}

namespace {

// The asynchronous API finds the process's clients in the registry.
class RegistryAsyncDirectory : public AsyncClientDirectory {
 public:
  AsyncClient *GetClientForAsyncApi(const char *cluster, bool objectStore, int *error) override {
    HdfsClient *parts = ::tesk::GetClientForAsyncApi(cluster, objectStore, error);
    return parts != nullptr ? parts->Async() : nullptr;
  }
  std::string DefaultClusterName() override {
    std::string name;
    bool global = false;
    return GetClusterNameFromPathEx("/", &name, &global) ? name : std::string();
  }
  std::string ClusterNameFromPath(const std::string &path, bool *isGlobal) override {
    std::string name;
    return GetClusterNameFromPathEx(path, &name, isGlobal) ? name : std::string();
  }
};

// The client of the cluster-group update: the registry's shared client,
// borrowed for the update that follows at once (the entry keeps it).
FennClient *ClientForClusterGroup(const char *name, int *error) {
  HdfsClient *parts = GetClientForCluster(name, error, 1);
  if (parts == nullptr) return nullptr;
  parts->client->refCount_.fetch_sub(1);
  return parts->client;
}

}  // namespace

void InstallRegistryServices() {
  static RegistryAsyncDirectory *directory = new RegistryAsyncDirectory;
  SetAsyncClientDirectory(directory);
  ClientServices services{};
  services.get_client_for_cluster = ClientForClusterGroup;
  SetClientServices(services);
}

}  // namespace tesk
