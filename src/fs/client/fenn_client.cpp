// Construction, initialisation in the three modes, the process-wide client
// list and destruction.
#include "fs/client/fenn_client.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "async/steps/krell_comm.h"
#include "cidcache/cid_cache.h"
#include "cidcache/cid_cache_settings.h"
#include "config/client_init_params.h"
#include "fs/client/client_debug.h"
#include "fs/client/client_settings.h"
#include "fs/client/client_uid_cache.h"
#include "fs/client/direct_locations.h"
#include "fs/client/library_startup.h"
#include "fs/client/location_identity.h"
#include "fs/client/server_addresses.h"
#include "fs/client/thread_user.h"
#include "fs/client/user_lookup.h"
#include "fs/client/version_text.h"
#include "fs/data/flush_queue.h"
#include "platform/api_common_error_string.h"
#include "platform/error_numbers.h"
#include "platform/trace.h"
#include "rpc/runtime/murmur_hash.h"
#include "security/security.h"
#include "wire/cluster_defaults.h"
#include "wire/object_store_defaults.h"

namespace tesk {

namespace {

constexpr uint64_t kClusterHashSeed = 0x7fffffff;
constexpr int kInitFlusherThreads = 16;

const char *NameOrNone(const char *name) { return name ? name : "(no-name)"; }

// The first location server of a configuration entry for log lines: its
// address ("Invalid IP" without one), its port and the number of servers.
struct FirstGrix {
  char ip[kIpTextSize] = "Invalid IP";
  unsigned port = 0;
  int count = 0;
};

// The port and count are filled even when the address is not usable: three servers whose first has
// no address give "Invalid IP", that server's port and 3.
FirstGrix FirstGrixOf(const fs::ClusterConfEntry *entry) {
  FirstGrix first;
  if (entry == nullptr) return first;
  const ServerAddressSet servers = GrixServersOf(*entry);
  first.count = static_cast<int>(servers.size());
  if (!servers.empty()) {
    first.port = servers[0].port;
    if (!servers[0].addresses.empty() && servers[0].addresses[0].IsValid()) {
      servers[0].addresses[0].Format(first.ip, sizeof first.ip);
    }
  }
  return first;
}

// access() checks with the real uid, not the effective one. A token path that fails here is not
// stored, and the client then behaves as if none had been given.
bool Readable(const char *path) { return path != nullptr && access(path, R_OK) == 0; }

}  // namespace

// The process-wide list of clients, in order of construction.
struct ClientList {
  // A function-local static is built at first use, so the lock is ready even for a client created
  // during static initialisation.
  static std::mutex &Lock() {
    static std::mutex lock;
    return lock;
  }
  static FennClient *head;
  static FennClient *tail;
  static int count;

  // The links live in the clients themselves. With A alone in the list, appending B sets B's prev_
  // to A, A's next_ to B and the tail to B, while the head stays A.
  static void Append(FennClient *client) {
    std::lock_guard<std::mutex> lock(Lock());
    client->prev_ = tail;
    client->next_ = nullptr;
    if (tail) tail->next_ = client;
    tail = client;
    if (!head) head = client;
    ++count;
  }

  // Removing the sole client leaves head and tail null; removing one from the middle changes
  // neither, only its neighbours' links.
  static void Unlink(FennClient *client) {
    std::lock_guard<std::mutex> lock(Lock());
    if (client->prev_) client->prev_->next_ = client->next_;
    if (client->next_) client->next_->prev_ = client->prev_;
    if (head == client) head = client->next_;
    if (tail == client) tail = client->prev_;
    client->prev_ = client->next_ = nullptr;
    --count;
  }
};

namespace {
// Must be set before a cluster-mode Init, which without a factory has no way to make its locations
// and fails. The other two modes do not use it.
std::atomic<ClusterLocationsFactory> clusterLocationsFactory{nullptr};
}  // namespace

void SetClusterLocationsFactory(ClusterLocationsFactory factory) {
  clusterLocationsFactory = factory;
}

ClusterLocationsFactory GetClusterLocationsFactory() { return clusterLocationsFactory.load(); }

FennClient *ClientList::head = nullptr;
FennClient *ClientList::tail = nullptr;
int ClientList::count = 0;

int FennClientCount() {
  std::lock_guard<std::mutex> lock(ClientList::Lock());
  return ClientList::count;
}

// The lock is released on return and does not keep the client alive, so the caller must make sure
// that it is not deleted meanwhile.
FennClient *FirstFennClient() {
  std::lock_guard<std::mutex> lock(ClientList::Lock());
  return ClientList::head;
}

// The names, security state and identity are settled before the uid cache is made, and joining the
// list comes last. A client found through the list is therefore constructed, but it has no
// locations until Init or SetLocations provides them.
FennClient::FennClient(const char *clusterName, const char *jwtTokenPath) {
  CurrentTierTaskClient().store(nullptr);
  if (Readable(jwtTokenPath)) jwtTokenPath_ = jwtTokenPath;
  InitCreds();
  CreateS3ServerDefaults();
  // A new client may try RDMA again at once.
  Settings().rdmaReenableCountdown.store(0);
  if (clusterName != nullptr) {
    hasClusterName_ = true;
    clusterName_ = clusterName;
    clusterNameHash_ = MurmurHash64A(clusterName, static_cast<int32_t>(strlen(clusterName)),
                                     kClusterHashSeed);
    // For a cluster named "alpha" the two paths are "/tesk/alpha" and "/tesk/alpha/".
    clusterPath_ = std::string("/tesk/") + clusterName;
    clusterPathSlash_ = clusterPath_ + "/";
    fs::Security *security = fs::Security::GetSecurityInstance();
    // On a secure cluster impersonation is enabled and unchecked, otherwise it is disabled and the
    // check is on. A client without a cluster name takes neither branch and keeps the member
    // defaults, which equal the second case.
    if (fs::Security::IsSecurityEnabled(clusterName)) {
      isSecure_ = secureDataTransfer_ = true;
      impersonationEnabled_ = true;
      checkImpersonation_ = false;
      // Has to run before Identity() is read below, so that a ticket's user, when there is one, is
      // the uid compared with the process's and looked up by name.
      ReadTicketIdentity(false);
      // One byte larger than the limit passed and zeroed, so a location that fills all 256 bytes
      // still ends in a zero.
      unsigned char location[257] = {};
      if (security->GetUserTicketAndKeyFileLocation(location, 256) == 0) {
        userTicketFile_ = reinterpret_cast<char *>(location);
      }
    } else {
      isSecure_ = secureDataTransfer_ = false;
      impersonationEnabled_ = false;
      checkImpersonation_ = true;
      TESK_TRACE(Client, Debug, "Security not enabled");
    }
  }
  const DefaultIdentity identity = Identity();
  // Settings() is not tied to a client, so this switches local I/O off beyond the client being
  // built.
  if (identity.uid != geteuid()) Settings().localIo = false;
  userName_ = GetUserNameForUid(identity.uid);
  uidCache_ = std::make_unique<ClientUidCache>(this);
  ClientList::Append(this);
}

// Tears down in a fixed order: refuse new calls, wait for running ones, join the threads, leave
// the list. The locations and caches are members and go only after this body, so the calls and
// threads waited for here can use them to their end.
FennClient::~FennClient() {
  TESK_TRACE(Client, Debug, "FennClient object destructor");
  // The exchange needs a variable to compare with and overwrites it on a mismatch. The slot is
  // cleared only if it still names this client; another client's entry stays.
  FennClient *self = this;
  CurrentTierTaskClient().compare_exchange_strong(self, nullptr);
  {
    // New calls are refused from here on; calls already in the loop end
    // after their current try and are waited for, and so are the RPC
    // thread slots still adopting a reloaded ticket.
    std::unique_lock<std::mutex> lock(stopMutex_);
    stopThreads_.Raise();
    callsDone_.wait(lock,
                    [this] { return activeCalls_ == 0 && pendingTicketRefreshes_ == 0; });
  }
  // Every thread that polls the stop flag is joined before anything it
  // uses goes away.
  JoinThreads();
  ClientList::Unlink(this);
  TESK_TRACE(Client, Debug, "FennClient object destroyed");
}

// The previous locations are destroyed at once, so pointers obtained from locations() before this
// call must no longer be used.
void FennClient::SetLocations(std::unique_ptr<ClientLocations> locations) {
  cidCache_ = std::move(locations);
}

uint32_t FennClient::GetIpType() const { return cidCache_ ? cidCache_->IpType() : 1; }

// A client without locations counts as not hard mounted, so the answer is false until they are
// set.
bool FennClient::HardMountAndNotFailFast(bool failFast) const {
  return !failFast && cidCache_ && cidCache_->HardMount();
}

// The policy object lives for one reply and borrows the locations and switches. What must last
// between tries is kept outside it: the switches in the client, the remaining tries in the
// caller's budget.
int FennClient::HandleRpcReply(int rpcError, int status, int program, int procedure,
                               RpcBinding *binding, int serverIndex, const fs::FidMsg &fid,
                               bool isUpdate, RetryBudget &budget, bool failFast,
                               AttrRefresher *inode) {
  ReplyPolicy policy(cidCache_.get(), &switches_);
  return policy.HandleRpcReply(rpcError, status, program, procedure, binding, serverIndex, fid,
                               isUpdate, budget, failFast, inode);
}

// Picks the mode, builds the matching locations, then stores the root container and starts the
// monitor. An error return leaves the members set so far in place; NewFennClient deletes such a
// client.
int FennClient::Init(const fs::ClusterConfEntry *entry, uint32_t rootCid,
                     const RootServer *rootServer, bool cacheOff, bool separateAuditPath,
                     bool useSingleKrellPort, bool disableDirentCache, bool containerMode) {
  useSingleKrellPort_ = useSingleKrellPort;
  InitThreadUserStore();
  separateAuditPath_ = separateAuditPath;
  const FirstGrix grix = FirstGrixOf(entry);
  const char *named = clusterName() != nullptr ? clusterName() : "(noname)";
  TESK_TRACE(Client, Debug, "Init: cluster %s pid %d", named, static_cast<int>(getpid()));
  TESK_TRACE(Client, Debug, "Init: cluster %s, Grix IP %s Port %d, numGrixs %d", named, grix.ip,
             static_cast<int>(grix.port), grix.count);
  WriteVersionText();
  const bool hardMount = !GetCidCacheSettings().softMount.load();
  const bool hasServer = rootServer != nullptr && rootServer->address.IsValid();
  // Container mode wins over everything else. Without it, no container and no valid server means
  // cluster mode, while either one alone, such as container 2049 without a server, goes to the
  // direct branch and is refused there with kInvalid.
  if (containerMode || (rootCid == 0 && !hasServer)) {
    rootVolumeName_ = ClusterDefaults().clusterrootvolume();
    alwaysLookupRootCid_ = cacheOff;
    // Unless the options started them already.
    FlushQueue::Instance().StartFlusherThreadsOnce(kInitFlusherThreads);
    if (!containerMode) {
      // Cluster mode: the container location cache behind the seam.
      int error = ClientLocations::kNoLocationServer;
      ClusterLocationsFactory factory = GetClusterLocationsFactory();
      // The factory gets the address of the local rootCid, so a container it stores there is the
      // one kept as the root further down.
      ClientLocations *locations = factory ? factory(this, entry, &rootCid, &error) : nullptr;
      if (locations == nullptr) {
        TESK_TRACE(Client, Error,
                   "Init: Failed to initialize cidCache for cluster %s, Grix [%s]:%u, error %lld",
                   NameOrNone(clusterName()), grix.ip, grix.port, static_cast<long long>(error));
        // A null result is a failure even when the factory reported 0, which is turned into
        // kInvalid so that the caller does not see success.
        return error != 0 ? error : kInvalid;
      }
      // The client owns the locations from here, so the error return below leaks nothing: they go
      // with the client.
      cidCache_.reset(locations);
      if (isSecure_ && entry != nullptr) {
        TESK_TRACE(Client, Info, "Populating Server Ticket And Key");
        if (const int populated =
                PopulateServerTicketAndKey(GrixServersOf(*entry), clusterName())) {
          TESK_TRACE(Client, Error,
                     "Error %d returned during population of server ticket and key.", populated);
          return populated;
        }
        TESK_TRACE(Client, Info, "Populated the server key and ticket successfully");
      }
    } else {
      // A container-mode open names its container: 0 is the caller's error.
      if (rootCid == 0 || !hasServer) {
        TESK_TRACE(Client, Error, "Init: container mode needs a root container and server %s",
                   NameOrNone(clusterName()));
        return kInvalid;
      }
      // DirectLocations copies the server and the cluster name, so the caller's rootServer need
      // not outlive Init.
      cidCache_ = std::make_unique<DirectLocations>(rootCid, *rootServer, clusterName(),
                                                    isSecure_, hardMount);
    }
  } else {
    if (!hasServer || rootCid == 0) {
      TESK_TRACE(Client, Error, "Init: direct mode needs a root container and server %s",
                 NameOrNone(clusterName()));
      return kInvalid;
    }
    rootVolumeName_.clear();
    alwaysLookupRootCid_ = false;
    // For every location cache of the process.
    CidCache::SetExpirySeconds(0);
    cidCache_ = std::make_unique<DirectLocations>(rootCid, *rootServer, clusterName(), isSecure_,
                                                  hardMount);
  }
  // Either switch is enough. Unlike the root lookup, which direct mode turns off regardless,
  // cacheOff disables this cache in every mode.
  direntCacheDisabled_ = cacheOff || disableDirentCache;
  TESK_TRACE(Client, Debug, "set disableDirentCache to %lld",
             static_cast<long long>(direntCacheDisabled_));
  // A container-mode client opens the cluster root without a lookup.
  SetRootCid(containerMode ? ClusterDefaults().num3() + 1 : rootCid);
  // Set before the monitor is started, because ShouldMonitorRun() answers from this field.
  containerMode_ = containerMode;
  policyCaches_ = std::make_unique<PolicyCaches>();
  StartMonitorThread();
  TESK_TRACE(Client, Debug, "Init: cluster %s, Grix [%s]:%u", NameOrNone(clusterName()), grix.ip,
             grix.port);
  RegisterClientDebugProgram();
  return 0;
}

// The caller owns the returned client and ends it with DeleteFennClient. Failures after
// construction delete it here, which also takes it off the process-wide list.
FennClient *NewFennClient(const char *clusterName, const fs::ClusterConfEntry *entry,
                          uint32_t rootCid, const RootServer *rootServer, bool cacheOff,
                          FennClientInitParams *params, int *error, int numRpcThreads,
                          bool containerMode) {
  int ignored = 0;
  // A caller that passes no error pointer gets a local one, so the stores below need no test.
  if (error == nullptr) error = &ignored;
  *error = 0;
  // Stays in force until the function returns, through start-up, construction and Init. It needs
  // its name: an unnamed temporary would end with this statement.
  const LocationIdentityPause systemNamesOnly;
  // Only a negative result is a failure; a positive one is accepted like 0.
  const int started = JavaInit(params, nullptr, numRpcThreads);
  if (started < 0) {
    TESK_TRACE(Client, Error, "JavaInit: failed with err: %d", started);
    *error = started;
    return nullptr;
  }
  // The environment variable wins over the parameters whenever it is set. Set but empty, it still
  // hides ssoTokenPath, and as no file can be read at an empty path the client ends up without a
  // token.
  const char *tokenPath = getenv("TESK_JWT_TOKEN_LOCATION");
  if (tokenPath == nullptr && params != nullptr && params->ssoTokenPath) {
    tokenPath = params->ssoTokenPath->c_str();
  }
  // The nothrow form gives null when there is no memory for the object, which the next test turns
  // into kNoMemory.
  auto *client = new (std::nothrow) FennClient(clusterName, tokenPath);
  if (client == nullptr) {
    TESK_TRACE(Client, Error, "Failed to allocate client for cluster %s", NameOrNone(clusterName));
    *error = kNoMemory;
    return nullptr;
  }
  // A token file that could not be read left jwtTokenPath() empty, so this step is skipped rather
  // than failed. It runs before Init, which on a secure cluster goes on to fetch the server ticket
  // and key.
  if (!client->jwtTokenPath().empty() && !containerMode) {
    if (const int result = client->EnsureTicket()) {
      TESK_TRACE(Client, Error, "Failed to Get Ticket for cluster %s, error %s(%lld)",
                 NameOrNone(clusterName), ApiCommonErrorString(result),
                 static_cast<long long>(result));
      *error = result;
      delete client;
      return nullptr;
    }
  }
  // Null parameters mean false for all three options.
  const bool separate = params != nullptr && params->setSeperateAuditPath;
  const bool single = params != nullptr && params->useSingleKrellPort;
  const bool noDirents = params != nullptr && params->disableDirentCache;
  const int result = client->Init(entry, rootCid, rootServer, cacheOff, separate, single,
                                  noDirents, containerMode);
  // Applied before Init's result is looked at; after a failure the values go with the client
  // deleted below.
  if (params != nullptr) {
    client->set_asyncSubscriptionCallbackEnabled(params->asyncSubscriptionCallbackEnabled);
    client->set_scanPrefetchBytes(static_cast<uint64_t>(params->scanPrefetchBytes));
    client->set_scanBackgroundFetchDisabled(params->disableScanBackgroundFetch);
    TESK_TRACE(Client, Debug,
               "Initialized client asyncSubscriptionCallbackEnabled %d, scanPrefetchBytes %u",
               params->asyncSubscriptionCallbackEnabled ? 1 : 0,
               static_cast<unsigned>(params->scanPrefetchBytes));
  }
  if (result != 0) {
    TESK_TRACE(Client, Error, "Failed to initialize client for cluster %s, error %s(%lld)",
               NameOrNone(clusterName), ApiCommonErrorString(result),
               static_cast<long long>(result));
    *error = result;
    delete client;
    return nullptr;
  }
  // The asynchronous file-server calls time themselves against the same
  // threshold (the monitor refreshes it).
  SetKrellSlowOpsThreshold(Settings().slowOpsThresholdMs.load());
  return client;
}

// A null client is allowed, since deleting null does nothing.
void DeleteFennClient(FennClient *client) { delete client; }

// Returned by reference so that callers can store and compare-exchange in place, as the destructor
// does to clear only its own entry.
std::atomic<FennClient *> &FennClient::CurrentTierTaskClient() {
  static std::atomic<FennClient *> current{nullptr};
  return current;
}

// Threads racing for the first use wait until one `make` has finished and then share its state.
// Later calls ignore their argument, and a null made the first time is kept. If `make` throws, the
// next call tries again.
TierTaskStateBase *FennClient::TierTasks(std::unique_ptr<TierTaskStateBase> (*make)()) {
  std::call_once(tierTasksOnce_, [&] { tierTasks_ = make(); });
  return tierTasks_.get();
}

}  // namespace tesk
