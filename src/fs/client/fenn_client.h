// The per-cluster file-system client. One object for each cluster the
// process has opened, listed process-wide. It holds the cluster's names,
// the root container, the default identity, its location seam and the
// switches of the reply policy; its operations send file-server requests
// through one call loop.
#pragma once

#include <pthread.h>
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cidcache/policy_caches.h"
#include "clustermetrics.pb.h"
#include "fs/client/host_stats_args.h"
#include "common.pb.h"
#include "fs/client/client_locations.h"
#include "fs/client/reply_policy.h"
#include "fs/client/request_line.h"
#include "fs/client/rpc_event_queue.h"
#include "fs/client/server_addresses.h"
#include "platform/stop_signal.h"
#include "rpc/address/ip_addr.h"
#include "security.pb.h"

namespace tesk {

class ClientUidCache;
class Inode;
class RpcBinding;
struct KrellAsyncRpcCtx;
class UidCache;
struct FennClientInitParams;
struct ThreadUserInfo;
struct TicketRefreshRequest;

namespace fs {
class ClusterConfEntry;
class SetattrMsg;
}  // namespace fs

// Asynchronous file-server calls (krell_async_call.h): the status a reply
// of (program, procedure) carries; the owner's completion, whose result is
// what the start of a call returns when the call never reached the
// network; and the callback told of a reply's bulk-data bytes (and the
// call's flag byte), which fills the buffers that take them.
using KrellReplyCheck = int (*)(uint16_t program, uint16_t procedure,
                                const google::protobuf::MessageLite &reply);
using KrellAsyncCompletion = int (*)(void *data, int result);
using KrellGetDataCallback = void (*)(void *data, uint64_t pending, uint8_t flag,
                                      std::vector<iovec> *buffers);

// The server a client is opened on in direct and container mode.
struct RootServer {
  IpAddr address;
  uint16_t port = 0;
};

// The client's default identity: the process user, or the ticket's user.
// What the tier file tasks keep on a client (tier/tier_tasks.h).
class TierTaskStateBase {
 public:
  virtual ~TierTaskStateBase() = default;
};

struct DefaultIdentity {
  uint32_t uid = 0;
  uint32_t realUid = 0;
  uint32_t gid = 0;
  uint32_t primaryGid = 0;
  std::vector<uint32_t> gids;  // primaryGid first
};

class FennClient {
 public:
  static constexpr uint32_t kHostStatsPort = 1111;
  static constexpr int kMaxHostStatsServers = 50;
  static constexpr int kMaxHostStatsAddrs = 100;

  // Cannot fail; a null cluster name gives a client without names.
  FennClient(const char *clusterName, const char *jwtTokenPath);
  ~FennClient();
  FennClient(const FennClient &) = delete;
  FennClient &operator=(const FennClient &) = delete;

  // Cluster mode (entry given, no root container or server), container
  // mode (containerMode) or direct mode (root container or server given).
  int Init(const fs::ClusterConfEntry *entry, uint32_t rootCid, const RootServer *rootServer,
           bool cacheOff, bool separateAuditPath, bool useSingleKrellPort,
           bool disableDirentCache, bool containerMode);

  // Identity and credentials.
  int AddCredentials(fs::CredentialsMsg *creds, const char *userName, fs::SetattrMsg *sattr,
                     const int32_t *capability);
  int ResolveUserByName(const char *name, uint32_t *uid, std::vector<uint32_t> *gids,
                        std::string *bytes);
  int GetUidForUser(const char *name, uint32_t *uid);
  // Owner and group names to ids: 0, or -1 with errno set.
  int GetUidGidForNames(const char *user, const char *group, uint32_t *uid, uint32_t *gid);
  bool UserValidForOperation(uint32_t uid, const char *name) const;
  bool ImpersonationAllowed() const;
  // Whether the RDMA data path may be used: true until the location
  // server's heartbeat answer or the reply policy says otherwise.
  void SetRdmaAllowed(bool allowed) { switches_.rdmaAllowed.store(allowed); }
  bool RdmaAllowed() const { return switches_.rdmaAllowed.load(); }
  void SetThreadUserFromCredentials(const fs::CredentialsMsg *creds);
  DefaultIdentity Identity() const;
  // Differs between clients and changes with the default identity: a
  // thread that took this stamp's identity need not take it again.
  uint64_t IdentityStamp() const { return identityStamp_.load(std::memory_order_acquire); }
  // The uid cache, and whether `gid` is among the groups it gives `uid`.
  UidCache *uidCache();
  bool IsUserInGroup(uint32_t uid, uint32_t gid);
  // Whether a tiered read of `inode` found backend container `cid`
  // unreachable within the last five minutes (false for a file that never
  // read through the tier).
  bool IsContainerOffline(Inode *inode, uint32_t cid);

  // The reply policy and the call loop.
  int HandleRpcReply(int rpcError, int status, int program, int procedure, RpcBinding *binding,
                     int serverIndex, const fs::FidMsg &fid, bool isUpdate, RetryBudget &budget,
                     bool failFast, AttrRefresher *inode);
  // One synchronous file-server call: `creds` (inside `request`) is filled
  // first; `statusOf` reads the status of a parsed reply.
  int CallFileServer(const char *name, uint16_t procedure, const fs::FidMsg &fid, bool isUpdate,
                     bool failFast, google::protobuf::MessageLite *request,
                     fs::CredentialsMsg *creds, google::protobuf::MessageLite *reply,
                     int (*statusOf)(const google::protobuf::MessageLite &),
                     const RequestLine &requestLine = nullptr);
  // The procedure of one try of a call and its name.
  struct TryProcedure {
    uint16_t procedure;
    const char *name;
  };
  // Where one call goes and how it is retried, and its credentials step.
  struct CallShape {
    fs::FidMsg fid;              // its container is bound to; the reply policy repairs it
    bool bindForUpdate = false;  // a binding to the container's master
    bool isUpdate = false;       // told to the reply policy
    bool failFast = false;
    // Filled before the first try (for `userName`, null: the calling
    // thread's user; `sattr` and `capability` when given); null when the
    // request carries its credentials already or has none.
    fs::CredentialsMsg *creds = nullptr;
    const char *userName = nullptr;
    fs::SetattrMsg *sattr = nullptr;
    const int32_t *capability = nullptr;
    // Names the call in the line of a missing binding when that line's
    // name differs from the procedure's (null: the procedure's name).
    const char *noBindingName = nullptr;
  };
  // The call loop itself: the credentials step, then tries until the reply
  // policy gives a result of 0, 40, 127 or 20020, or the tries run out.
  int RunCallLoop(const CallShape &shape, const std::function<TryProcedure()> &procedureOfTry,
                  google::protobuf::MessageLite *request, google::protobuf::MessageLite *reply,
                  int (*statusOf)(const google::protobuf::MessageLite &),
                  const RequestLine &requestLine = nullptr);
  // The same loop with the procedure chosen anew on every try (so a policy
  // that changes the client's switches changes the next try), and `creds`
  // filled for `userName` (null: the calling thread's user).
  int CallFileServerAs(const char *userName, const std::function<TryProcedure()> &procedureOfTry,
                       const fs::FidMsg &fid, bool isUpdate, bool failFast,
                       google::protobuf::MessageLite *request, fs::CredentialsMsg *creds,
                       google::protobuf::MessageLite *reply,
                       int (*statusOf)(const google::protobuf::MessageLite &),
                       const RequestLine &requestLine = nullptr);
  // Calls on a binding the caller holds: three tries for 11, 119, 20025.
  int MakeRpcBindingCall(RpcBinding *binding, uint16_t procedure, uint16_t program,
                         const google::protobuf::MessageLite *request,
                         google::protobuf::MessageLite *reply,
                         int (*statusOf)(const google::protobuf::MessageLite &), const char *name);
  bool HardMountAndNotFailFast(bool failFast) const;
  // One asynchronous call: fills `record` and starts it; 0. The record
  // comes back finished through `queue` (to `callback` when given).
  int SubmitAsyncFileServerRpc(const fs::FidMsg &fid, uint16_t program, uint16_t procedure,
                               const char *name, const google::protobuf::MessageLite *request,
                               google::protobuf::MessageLite *reply, bool isUpdate,
                               AsyncRpcCallback callback, void *userData, fs::RpcEventQueue *queue,
                               AsyncFileServerRequest *record, bool failFast, RpcBinding *binding);
  // The end of one try of an asynchronous call.
  void AsyncRpcDone(AsyncFileServerRequest *record);

  // File-server calls through a call context (krell_async_call.h), judged
  // without sleeping. SendKrellRpcAsync fills the context (InitKrellRpcAsync
  // alone: without sending) and starts the call on `binding`: what the start
  // returns, or the completion's result (with 11) when the server is known
  // unusable. ResendKrellRpcAsync starts the described call again.
  int SendKrellRpcAsync(RpcBinding *binding, int serverIndex, const fs::FidMsg *fid,
                        bool failFast, bool isUpd, uint16_t program, uint16_t procedure,
                        const google::protobuf::MessageLite *request,
                        google::protobuf::MessageLite *reply, KrellReplyCheck replyCheck,
                        KrellAsyncCompletion completion, void *completionData,
                        KrellAsyncRpcCtx *ctx);
  void InitKrellRpcAsync(RpcBinding *binding, int serverIndex, const fs::FidMsg *fid,
                         bool failFast, int isUpd, uint16_t program, uint16_t procedure,
                         const google::protobuf::MessageLite *request,
                         google::protobuf::MessageLite *reply, KrellReplyCheck replyCheck,
                         KrellAsyncCompletion completion, void *completionData,
                         KrellAsyncRpcCtx *ctx);
  int ResendKrellRpcAsync(KrellAsyncRpcCtx *ctx);
  void SetKrellRpcGetDataCallback(KrellAsyncRpcCtx *ctx, KrellGetDataCallback callback,
                                  void *data);
  // The outcome of one try: 0 done, 11 try again (after *delayMs when set),
  // else the result to report (3, 19, 108, 20022 and 20023 may come with a
  // delay). The container locations are repaired as the outcome asks;
  // nothing sleeps.
  int HandleKrellRpcResult(uint16_t program, uint16_t procedure, RpcBinding *binding,
                           int serverIndex, const fs::FidMsg &fid, int rpcError, int status,
                           bool isUpd, int *numTries, int maxTries, bool hard, bool failFast,
                           uint64_t *delayMs);
  int ClassifyKrellRpcError(uint16_t program, uint16_t procedure, RpcBinding *binding,
                            int serverIndex, const fs::FidMsg &fid, int error, bool isUpd,
                            int *numTries, int maxTries, bool hard, bool failFast,
                            uint64_t *delayMs);
  int HandleKrellReplyStatus(uint16_t program, uint16_t procedure, RpcBinding *binding,
                             int serverIndex, const fs::FidMsg &fid, int status, bool isUpd,
                             int *numTries, int maxTries, bool hard, uint64_t *delayMs);
  // The same for a context's try: completion(data, result) at once, or
  // after the delay on the calling slot (the context's binding then
  // cleared); the completion's result, or 0 when it was scheduled.
  int HandleKrellRpcResultAsync(int rpcError, bool isUpd, int *numTries,
                                KrellAsyncCompletion completion, void *completionData,
                                KrellAsyncRpcCtx *ctx);
  // Bindings to the servers, then the cluster's server ticket and key.
  int PopulateServerTicketAndKey(const ServerAddressSet &servers, const char *clusterName);

  // Tickets and the monitor.
  int EnsureTicket();
  int CheckTicketExpiry(uint64_t marginSeconds);
  int ReadTicketIdentity(bool reload);
  bool CheckServerTicket();
  int ReloadTicketCredentials();
  int FetchTicketFromToken();
  bool ShouldMonitorRun() const { return !containerMode_; }
  void StartMonitorThread();
  // The table side's threads, started once each on demand (the put-buffer
  // flusher only for a client with a root volume name).
  void StartPeriodicFlusher();
  void StartPeriodicIndexSyncStateTracker();
  bool putFlusherStarted() const { return putFlusherStarted_; }
  bool indexTrackerStarted() const { return indexTrackerStarted_; }
  // One pass of the monitor (the thread runs them until stopThreads_ is raised).
  void MonitorPass();


  // Cluster commands through the host-stats service.
  fs::clustermetrics::ExecuteCommandResponse ExecuteCommand(fs::clustermetrics::CommandId command,
                                                            const std::string &args);
  void SetHostStatsServers(const std::vector<std::vector<IpAddr>> &servers);

  // Which server addresses the client can use (IPType numbering), as its
  // location seam knows them: 3 both networks, 2 the external one, else 1.
  uint32_t GetIpType() const;
  const char *clusterName() const { return hasClusterName_ ? clusterName_.c_str() : nullptr; }
  const std::string &clusterPath() const { return clusterPath_; }
  const std::string &clusterPathSlash() const { return clusterPathSlash_; }
  // The Java side's default text (a JNI global reference the opener
  // owns), handed back in file statuses without a link text; null: none.
  void *javaDefaultText() const { return javaDefaultText_; }
  void SetJavaDefaultText(void *globalRef) { javaDefaultText_ = globalRef; }
  uint64_t clusterNameHash() const { return clusterNameHash_; }
  uint32_t rootCid() const { return rootCid_.load(); }
  // The root container, looked up again through the location seam on every
  // call when the client always looks it up, else once the container
  // cache's expiry has passed since the last lookup (0: never); a failed
  // lookup keeps the one known.
  uint32_t GetRootCid();
  // Asks the location server for the root volume's container now and keeps
  // the answer: 0 or the lookup's error.
  int RefreshRootCid();
  // Keeps `cid` as the root container, stamped with the time of the store.
  void SetRootCid(uint32_t cid);
  bool isSecure() const { return isSecure_; }
  bool containerMode() const { return containerMode_; }
  // The open's cache-off switch (cluster mode): the root volume and the
  // volume names are looked up at the location server every time.
  bool alwaysLookupRootCid() const { return alwaysLookupRootCid_; }
  // The open's choice of one file-server port per server.
  bool useSingleKrellPort() const { return useSingleKrellPort_; }
  const char *rootVolumeName() const {
    return rootVolumeName_.empty() ? nullptr : rootVolumeName_.c_str();
  }
  const std::string &jwtTokenPath() const { return jwtTokenPath_; }
  const std::string &userTicketFile() const { return userTicketFile_; }
  const std::string &userName() const { return userName_; }
  bool impersonationEnabled() const { return impersonationEnabled_; }
  // Whether an impersonated uid is checked against the client's rule.
  bool impersonationChecked() const { return checkImpersonation_; }
  bool monitorStarted() const { return monitorStarted_; }
  ClientLocations *locations() { return cidCache_.get(); }
  ProcedureSwitches &switches() { return switches_; }
  bool direntCacheDisabled() const { return direntCacheDisabled_; }
  bool separateAuditPath() const { return separateAuditPath_; }
  FennClient *next() const { return next_; }

  // Test and front-end switches.
  void set_forceLocalResolution(bool on) { forceLocalResolution_ = on; }
  void set_credentialsFlag11(bool on) { credentialsFlag11_ = on; }
  void set_asyncSubscriptionCallbackEnabled(bool on) { asyncSubscriptionCallbackEnabled_ = on; }
  void set_separateAuditPath(bool on) { separateAuditPath_ = on; }
  void set_scanPrefetchBytes(uint64_t bytes) { scanPrefetchBytes_ = bytes; }
  // Asynchronous scanners refill ahead of their reader unless switched off.
  void set_scanBackgroundFetchDisabled(bool off) { scanBackgroundFetchDisabled_ = off; }
  bool scanBackgroundFetchDisabled() const { return scanBackgroundFetchDisabled_; }
  bool asyncSubscriptionCallbackEnabled() const { return asyncSubscriptionCallbackEnabled_; }
  uint64_t scanPrefetchBytes() const { return scanPrefetchBytes_; }
  // Replaces the location seam (cluster mode plugs the cache in here).
  void SetLocations(std::unique_ptr<ClientLocations> locations);
  // The security-policy caches, made at Init (null before), together and
  // one by one.
  PolicyCaches *policyCaches() { return policyCaches_.get(); }
  PolicyNameToIdCache *GetPolicyNameToIdCache() {
    return policyCaches_ ? &policyCaches_->nameToId : nullptr;
  }
  PolicyIdToNameCache *GetPolicyIdToNameCache() {
    return policyCaches_ ? &policyCaches_->idToName : nullptr;
  }
  CompositeIdToPolicyIdCache *GetCompositeIdToPolicyIdCache() {
    return policyCaches_ ? &policyCaches_->compositeToIds : nullptr;
  }
  PolicyIdToCompositeIdCache *GetPolicyIdToCompositeIdCache() {
    return policyCaches_ ? &policyCaches_->idsToComposite : nullptr;
  }
  // The tiering gateway of the client's tier file tasks (no addresses:
  // none yet); read and written under tierGatewayLock().
  std::mutex &tierGatewayLock() { return tierGatewayLock_; }
  fs::GatewayInfo &tierGatewayInfo() { return tierGatewayInfo_; }
  // The tier file tasks' state, made by `make` on first use.
  TierTaskStateBase *TierTasks(std::unique_ptr<TierTaskStateBase> (*make)());
  // The client of the process's most recent tier file task (null once any
  // client is created, or when that client is gone).
  static std::atomic<FennClient *> &CurrentTierTaskClient();

  std::atomic<int> refCount_{0};
  // Whether the C API's stale-client cleaner may take the client back: the
  // process-wide reclaim switch is on (the cleaner runs) and the client's
  // last front-end user released it. A cluster entry then hands it out no
  // more.
  bool IsReclaimable() const;
  // A front-end user of the client gave it back (hdfsDisconnect).
  void MarkReleased() { reclaimable_.store(true); }

 private:
  friend struct ClientList;
  friend class ActiveCall;
  friend class ClientUidResolver;
  static void *MonitorThreadMain(void *self);
  // The end of one RPC thread slot's adoption of a reloaded ticket.
  static void RefreshTicketCB(TicketRefreshRequest *request, int error);
  static void *PeriodicPutFlusherThread(void *self);
  static void *IndexSyncStateTrackerThread(void *self);
  void JoinThreads();
  bool EnterCall();
  void LeaveCall();
  bool StartAsyncTry(AsyncFileServerRequest *record);
  int InitCreds();
  void BuildHostStatsBindings();
  bool ServerResolutionRule() const;
  int FillThreadIdentity(ThreadUserInfo *info, fs::CredentialsMsg *creds,
                         fs::SetattrMsg *sattr);

  // Process-wide list.
  FennClient *prev_ = nullptr;
  FennClient *next_ = nullptr;

  // Host-stats service.
  std::vector<std::vector<IpAddr>> hostStatsServers_;
  bool hostStatsReady_ = false;
  RpcBinding *hostStatsLocalBinding_ = nullptr;
  std::vector<RpcBinding *> hostStatsBindings_;
  std::mutex hostStatsLock_;
  uint32_t hostStatsNextIndex_ = 0;
  uint32_t hostStatsPort_ = kHostStatsPort;

  // Names, root, identity.
  std::string userName_;
  mutable std::mutex userNameLock_;
  std::string ticketUserName_;
  std::atomic<bool> impersonationEnabled_{false};
  bool checkImpersonation_ = true;
  bool hasClusterName_ = false;
  std::string clusterName_;
  std::string clusterPath_;
  std::string clusterPathSlash_;
  void *javaDefaultText_ = nullptr;
  uint64_t clusterNameHash_ = 0;
  std::string rootVolumeName_;
  std::atomic<uint32_t> rootCid_{0};
  std::atomic<uint32_t> rootCidTime_{0};  // seconds since 1970 of the last store
  bool isSecure_ = false;
  bool secureDataTransfer_ = false;
  bool containerMode_ = false;
  bool alwaysLookupRootCid_ = false;
  bool useSingleKrellPort_ = false;
  std::atomic<bool> separateAuditPath_{false};
  bool credentialsFlag11_ = false;
  bool forceLocalResolution_ = false;
  std::atomic<bool> ticketFlag11_{false};
  std::atomic<bool> ticketHasIdLists_{false};
  static uint64_t NewIdentityStamp();
  mutable std::mutex identityLock_;  // the default identity and id lists
  DefaultIdentity identity_;
  std::atomic<uint64_t> identityStamp_{NewIdentityStamp()};
  std::vector<uint32_t> ticketIdListA_;
  std::vector<uint32_t> ticketIdListB_;
  std::string jwtTokenPath_;
  std::string userTicketFile_;
  fs::ServerKeyType keyType_ = fs::ServerKey;
  bool direntCacheDisabled_ = false;
  std::atomic<bool> asyncSubscriptionCallbackEnabled_{false};
  uint64_t scanPrefetchBytes_ = 0;
  bool scanBackgroundFetchDisabled_ = false;

  // Calls.
  std::unique_ptr<ClientLocations> cidCache_;
  std::unique_ptr<PolicyCaches> policyCaches_;
  std::unique_ptr<ClientUidCache> uidCache_;  // after cidCache_, which it uses
  ProcedureSwitches switches_;
  std::atomic<uint32_t> mcRetryCount_{0};
  std::mutex tierGatewayLock_;
  fs::GatewayInfo tierGatewayInfo_;  // under tierGatewayLock_
  std::once_flag tierTasksOnce_;
  std::unique_ptr<TierTaskStateBase> tierTasks_;

  // Threads.
  StopSignal stopThreads_;
  std::mutex stopMutex_;
  std::condition_variable callsDone_;
  int activeCalls_ = 0;  // calls inside the call loop (under stopMutex_)
  int pendingTicketRefreshes_ = 0;  // RPC thread slots still adopting a ticket (the same)
  bool monitorStarted_ = false;
  pthread_t monitorThread_{};
  bool putFlusherStarted_ = false;
  pthread_t putFlusherThread_{};
  bool indexTrackerStarted_ = false;
  pthread_t indexSyncTrackerThread_{};
  std::atomic<int64_t> lastTicketRefreshTime_{0};
  std::atomic<bool> reclaimable_{false};
};

// The process-wide switch of FennClient::IsReclaimable, turned on when the
// C API's stale-client cleaner starts; the previous setting.
bool SetClientReclaimSwitch(bool on);

// The clients of the process in order of construction.
int FennClientCount();
FennClient *FirstFennClient();

// The one factory of clients: library start-up, construction, the ticket
// from a single sign-on token when one is configured, then Init. Null with
// *error set on failure.
FennClient *NewFennClient(const char *clusterName, const fs::ClusterConfEntry *entry,
                          uint32_t rootCid, const RootServer *rootServer, bool cacheOff,
                          FennClientInitParams *params, int *error, int numRpcThreads,
                          bool containerMode);
void DeleteFennClient(FennClient *client);

}  // namespace tesk
