// The container location cache of one cluster client: which file servers
// hold a container, which of them is master, and through which RPC binding
// each is reached. It asks the location server (program 2345) on a miss or
// after expiry, chooses a server for reads and updates, remembers failures,
// backs off and retries, and carries the client's other location-server
// requests (volumes, users) over its table of location-server bindings.
//
//   DefaultCidCacheClient owner;
//   CidCache cache("my.cluster", &owner);
//   CidCacheOptions options;  // location-server hosts from the clusters file
//   options.grixHosts = GrixHostsOfCluster(confPath, "my.cluster");
//   uint32_t rootCid = 0;
//   if (cache.Init("tesk.cluster.root", options, &rootCid) != 0) ...
//   int row = 0, error = 0;
//   RpcBinding *b = cache.GetBinding(cid, /*isUpd=*/true, &row, &error);
//   ... on a failed update: cache.ReportNodeFailure(cid, b, row);
//
// Every operation may be called from any thread without a lock held; those
// that ask the location server block the caller (back-offs included, all on
// the library's clock).
#pragma once

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cidcache/cid_cache_client.h"
#include "cidcache/cid_cache_settings.h"
#include "cidcache/memory_monitor.h"
#include "cidcache/hit_log.h"
#include "cidcache/hit_table.h"
#include "cidcache/volume_tier_info_cache.h"
#include "common.pb.h"
#include "grix.pb.h"
#include "nfsmon.pb.h"
#include "clientdebug.pb.h"
#include "clustermetrics.pb.h"
#include "platform/error_numbers.h"
#include "rpc/address/ip_addr.h"

namespace tesk {

class RpcBinding;
struct GrixRequestRules;
struct PosixClientState;

// Fixed sizes of the cache.
constexpr int kCidCacheEntries = 4096;
constexpr int kCidCacheBuckets = 1021;
constexpr int kVolumeNameBuckets = 513;
constexpr int kSnapMapBuckets = 2053;
constexpr int kSnapMapLimit = 131072;
constexpr int kMaxEntryServers = 7;
constexpr int kMaxServerBindings = 4;
constexpr int kMaxGatewayBindings = 4;
constexpr int kGrixTabSz = 50;
constexpr uint16_t kFirstLocalServicePort = 5660;
constexpr int kLocalServiceBindings = 32;
constexpr uint64_t kGrixInvalidationMs = 120000;
constexpr uint64_t kGrixRefreshThrottleMs = 30000;
constexpr uint64_t kNoGrixBindingPauseMs = 5000;
constexpr uint32_t kGrixRereadIntervalSeconds = 600;
constexpr uint32_t kGrixBindingFlags = 43;
// Try-again answers that end a location-server request: answers 2 and 11
// of the generic request on any mount; answers 3 and 119 on a soft mount
// only (a hard mount waits them out).
constexpr int kMaxTryAgainAnswers = 30;

// Location-server statuses and errors the cache reacts to.
constexpr int kGrixNoSuchContainer = kNoEntry;
constexpr int kGrixRetry = kNoSuchProcess;
constexpr int kGrixNotMaster = kReadOnly;
constexpr int kGrixTryAgain = kAgain;
constexpr int kGrixServerRetry = kNotAvailable;
constexpr int kGrixResolutionDisabled = kOwnerDead;
constexpr int kTicketExpired = kKeyExpired;
constexpr int kNoGrixBinding = kBrokenPipe;

// "expired ticket", "no ticket", "invalid ticket" or "unknown reason".
const char *TicketErrorName(int error);
bool IsTicketError(int error);

// One location-server binding described by the location server's list:
// valid while it is reachable and this client did not find it failing.
struct GrixNodeRecord {
  std::vector<IpAddr> addresses;
  uint16_t port = 0;
  int32_t hostIndex = 0;
  bool valid = true;
};

// One location-server host: its addresses and port.
struct GrixHostEntry {
  std::vector<IpAddr> addresses;
  uint16_t port = 7222;
};

// The location-server hosts of `cluster` in the clusters file at `path`
// (empty when the file or the cluster is missing).
std::vector<GrixHostEntry> GrixHostsOfCluster(const std::string &path, const std::string &cluster);

struct CidCacheOptions {
  std::vector<GrixHostEntry> grixHosts;
  fs::ServerKeyType grixKeyType = fs::ServerKey;
  // Bindings are made secure for this cluster.
  bool secure = false;
  // Use only each server's main file-server port.
  bool useSingleKrellPort = false;
  // The open's cache-off switch: a volume lookup leaves no entry in the
  // volume-name table, so every lookup asks the location server.
  bool keepNoVolumeNames = false;
  // Container lookups go to the master location server and ask for the
  // servers' tiering-gateway information (table clients).
  bool needBraskGw = false;
  // Bindings per file server (1..4).
  uint16_t bindingsPerServer = 1;
  // RPC instance and thread slot the bindings belong to (-1: the calling
  // thread's instance).
  int rpcInstance = -1;
  int rpcSlot = 0;
  // The clusters file watched for changes (empty: the install folder's).
  std::string clusterConfPath;
  // The install folder that holds the global clusters file (empty: the
  // library's install folder).
  std::string installFolder;
  // Where the user's private folder for the unreachable location-server
  // file is made (empty: $TEMP, else /tmp).
  std::string tempFolder;
  // The client may reach servers through internal (bit 0) and external
  // (bit 1) addresses; 0 until the start-up lookup says.
  int addressKinds = 1;
  // Percentage of the machine's memory above which the process ends (0:
  // off); sets the memory monitor's thresholds.
  uint64_t memoryDiePercent = 0;
};

// The volume-link kinds of GetCidForVolume.
enum VolLinkType { kVolLinkDefault = 0, kVolLinkWritable = 1, kVolLinkMirror = 2 };

class CidCache {
 public:
  CidCache(const std::string &clusterName, CidCacheClient *client);
  ~CidCache();
  CidCache(const CidCache &) = delete;
  CidCache &operator=(const CidCache &) = delete;

  // Client open: builds the location-server bindings and looks up the root
  // volume. 0 with *rootCid, 11 without location-server hosts, else the
  // lookup's error.
  int Init(const std::string &rootVolume, const CidCacheOptions &options, uint32_t *rootCid);
  // On a secure cluster, installs the key of the cluster's server ticket
  // as the file-server utility key unless one is installed already (Init
  // does, before it builds its bindings).
  void SetKrellUtilKey();
  // Client open on a given root container held by `server` (its only
  // server and master); the location servers are optional.
  int InitWithServer(uint32_t rootCid, const fs::Server &server, const CidCacheOptions &options,
                     uint32_t *rootCidOut);

  // ---- Server choice (every file-server request) ----
  // A binding of a server of `cid`: the master for an update, the first
  // usable replica for a read. Null with *error: 22 (cid 0, bad forced
  // index), 19 (no usable server), 1 (no location server) or the fill's.
  RpcBinding *GetBinding(uint32_t cid, bool isUpd, int *serverRow, int *error,
                         bool failFast = false);
  // All bindings of the chosen server (owned by the cache).
  RpcBinding *const *GetAllBindings(uint32_t cid, bool isUpd, int *count, int *error);
  // What a caller turning over such bindings adds to the container id it
  // starts from, so that clients spread over them: nothing in selection
  // mode 1, the process's random value in mode 2, else the hash of the
  // first local address.
  uint32_t BindingSpreadOffset() const;
  // The first binding of a server row, or null.
  RpcBinding *GetBindingAt(int row);
  bool IsServerUsable(int row);
  // Servers of the entry that are usable and did not fail in the last 60 s.
  int NumUsableServers(uint32_t cid);

  // A cached binding to a service of this node on a port of 5660..5691
  // (null with *error 22 outside them).
  RpcBinding *GetLocalServiceBinding(uint16_t port, int *error);
  // The same binding with the file-server utility key, made anew each call.
  RpcBinding *MakeLocalServiceBinding(uint16_t port);

  // ---- Failure reports ----
  // Takes a failed server out of the container's entry and marks it dead;
  // the servers left (0 when the entry was dropped or is not cached).
  int RemoveServer(uint32_t cid, RpcBinding *failed, bool isUpd, int row);
  // A server answered that it does not hold the container.
  void HandleEnodevForCid(uint32_t cid, RpcBinding *binding, bool isUpd, int row);
  // Tells the location server that a server of `cid` failed and installs
  // the container's new master. 0, -1 (no address) or an error number.
  int ReportNodeFailure(uint32_t cid, RpcBinding *failed, int row);
  // Drops the container's entry (stale or moved container).
  void InvalidateCid(uint32_t cid);

  // ---- Entries from container information received elsewhere ----
  RpcBinding *InsertEntry(uint32_t cid, const fs::grix::ContainerInfo &info, bool useMaster,
                          bool isMirror, const char *srcCluster, bool onMasterFailover,
                          bool onlyIfNew, bool checkPorts, const char *callerName);
  RpcBinding *AddEntriesForCid(uint32_t cid, const std::vector<IpAddr> &addresses,
                               const std::vector<uint16_t> &ports, bool useMaster,
                               const char *callerName);
  RpcBinding *AddEntryForCid(uint32_t cid, int32_t volumeId, const fs::Server &server,
                             bool useMaster);
  void SetEntryVolId(uint32_t cid, int64_t volId);
  // Sets or clears the no-delete bit of the cached entry of `cid` (an
  // expired entry counts as absent): a flagged entry is never invalidated,
  // expired or dropped for failed servers. Nothing for an uncached cid.
  void SetNoDelete(uint32_t cid, bool on);

  // ---- Container and volume facts ----
  // Host names (copies) and ports of the container's servers, and the
  // master's. 0 or a negated error.
  int GetServerHostsForCid(uint32_t cid, std::vector<std::string> *hostNames,
                           std::vector<uint16_t> *ports, std::string *masterHost,
                           uint16_t *masterPort);
  int GetServerAddressesForCid(uint32_t cid, std::vector<IpAddr> *addresses,
                               std::vector<uint16_t> *ports);
  int64_t GetVolIdForCid(uint32_t cid, int *error);
  bool IsMirrorCid(uint32_t cid, int *error);
  bool IsMirrorOrSnapshotCid(uint32_t cid);

  // ---- Snapshot containers ----
  void AddSnapMapEntry(uint32_t snapCid, uint32_t rwCid);
  uint32_t GetRWCid(uint32_t snapCid);
  void RemoveSnapMapEntry(uint32_t snapCid);

  // ---- Volume names ----
  // The root container of a volume; `linkAttr` and `parent` may be null.
  // *cached (when given) tells whether the answer came from the table.
  int GetCidForVolume(const std::string &name, int linkType, const fs::AttrMsg *linkAttr,
                      uint32_t *cid, const fs::FidMsg *parent, bool startup, bool withGrixInfo,
                      bool *cached);
  void SetVolumeNameCid(const std::string &name, uint32_t cid);
  void RemoveVolumeName(const std::string &name);
  void ResetVolumeNameEntry(const std::string &name, uint32_t cid);
  void PurgeVolumeNamesForCid(uint32_t cid);

  // ---- Location-server queries ----
  int GetContainerInfo(const std::vector<uint32_t> &cids, fs::grix::ContainerLookupResponse *reply);
  int IsMirror(uint32_t cid, bool *mirror);
  int GetVolumeProperties(int32_t volumeId, fs::grix::VolumePropertiesLookupResponse *reply);
  int ListVolumeContainers(uint32_t cid, uint32_t startCid,
                           fs::grix::VolumeContainersMapResponse *reply);
  // A tier's properties (procedure 244): 0, the reply's status or an error.
  int LookupTier(int32_t tierId, fs::grix::TierLookupResponse *reply);
  // Where volume `volumeId` is mounted: the mount point in its parent
  // volume, the volume's name and whether it is the cluster's root volume.
  // 0, or -2 when its properties cannot be read or it is not mounted.
  int GetVolumeMountPoint(uint32_t volumeId, fs::FidMsg *mountFid, std::string *name,
                          bool *isRoot);
  // User and group names to ids at the location server.
  int GetUserCredsFromGrix(const char *user, const char *group, int32_t *uid, uint32_t *gid);
  // A user's record by name or (name null) by uid; 2 when the answer has no
  // uid or no group.
  int GetUserInfoFromGrix(const char *user, int32_t uidIn, int32_t *uid,
                          std::vector<uint32_t> *gids, std::string *bytes, bool *hasBytes,
                          std::string *userName);

  // ---- Cluster capacity (cluster_queries.cpp) ----
  // The cluster information from the master location server (a cleared
  // reply when the exchange failed).
  void GetClusterInfo(fs::grix::ClusterInfoResponse *reply, bool flag);
  // Capacity and used space in bytes; an output the reply lacks keeps the
  // caller's value; used never exceeds capacity.
  void GetClusterCapacity(uint64_t *capacity, uint64_t *used);
  // The ZooKeeper connect string from the current location server (a
  // cleared reply when the exchange failed or the server lacks it).
  void GetZkConnectInfo(fs::grix::GetZkConnectStringResponse *reply);
  // The connect string, else the cluster information's; a malloc'ed copy
  // the caller frees, or null.
  char *GetZkConnectString();
  // Capacity and use in bytes of the volume holding `fid` (the quota when
  // it has one), the cluster's when the volume is unknown. 0 or an error.
  int GetDiskStatusForFid(const fs::FidMsg *fid, uint64_t *capacity, uint64_t *used);
  // Removes a snapshot at the master: the reply's status or an error.
  int DeleteSnapshot(uint32_t snapshotId, const fs::CredentialsMsg &creds);

  // ---- Cluster group (cluster_group.cpp) ----
  // Asks the master location server for the cluster group and writes the
  // global clusters file from it; the reply, or an empty one carrying the
  // request's error (status and text).
  fs::grix::ClusterGroupListResponse GetCGInfoAndUpdateGlobalConf();
  // Writes the global clusters file from `group` (entries whose name or
  // host list break the file's syntax are dropped) and the local clusters
  // file's other clusters; tickets of the entries are installed when asked.
  void WriteGlobalClustersConf(
      const google::protobuf::RepeatedPtrField<fs::grix::ClusterGroupConf> &group,
      bool installTickets);
  std::string GlobalClustersConfPath() const;

  // ---- Location-server requests ----
  // One exchange on the current (or master) binding. 0 when a reply came,
  // 32 without a binding, else the RPC error; *used is the binding used.
  int SendToGrix(uint16_t program, uint16_t procedure, const google::protobuf::MessageLite &request,
                 google::protobuf::MessageLite *reply, bool master, RpcBinding **used);
  using StatusOf = int (*)(const google::protobuf::MessageLite &reply);
  // The generic request with retries: 0 when the reply's status is one the
  // caller reads itself, else the error or status that ended it.
  int SendReqToGrixWithErrorHandling(uint16_t program, uint16_t procedure,
                                     const google::protobuf::MessageLite &request,
                                     google::protobuf::MessageLite *reply, bool master,
                                     RpcBinding **used, StatusOf statusOf);
  // The generic call to the location-server program: procedures that
  // change the cluster go to the master. 0 when a reply came (its status
  // is the caller's to read), 40 when the server lacks the procedure, else
  // the error that ended it.
  int MakeGrixRpcCall(uint16_t procedure, const google::protobuf::MessageLite &request,
                      google::protobuf::MessageLite *reply);
  // A request sent again by the rules of `call` (grix_request_rules.h): 0 when the
  // answer's status is 0, else the error or status that ended it.
  int CallGrix(const GrixRequestRules &rules, const google::protobuf::MessageLite &request,
               google::protobuf::MessageLite *reply);
  // Moves past a failed location-server binding; true when none is usable
  // (after a 5 s pause). Advances *numTries.
  bool MoveToNextGrix(RpcBinding *failed, int *numTries, bool master, bool invalidate);
  // The same move for a caller that must not block (a dispatcher slot):
  // true at once when none is usable, without the pause, the re-read of the
  // clusters file or the refresh; the caller backs off with a timer.
  bool MoveToNextGrixWithoutPause(RpcBinding *failed, int *numTries, bool master,
                                  bool invalidate);
  RpcBinding *GetGrixBindingChecked(bool master);
  int NumGrixBindings();

  // ---- Tiering gateways (program 38) ----
  // Bindings to the gateway a server record names, one per address group
  // (at most `max`); the number made.
  int GetBindingToBraskGw(const fs::Server &server, RpcBinding **out, int max);
  // The binding of the server a gateway record describes (its first port
  // bucket's), made when needed; null when it has no address.
  RpcBinding *GetBindingForServer(const fs::GatewayInfo &gateway);
  // The gateways of the container's servers, in server order. 0, 22 (cid
  // 0) or 14 (no entry).
  int GetBraskGatewayInfo(uint32_t cid, fs::GatewayInfo *out, int max, int *count);
  // A binding to gateway `gwId` of a server of `cid`, or null (with *err
  // 22 for cid 0 or the fill's error; none when no server has it).
  RpcBinding *GetBraskGwBinding(uint32_t cid, uint64_t gwId, int *serverIndex, int *err);
  // A location-server request of the tiering code, with its own retries.
  int BraskGwSendReqToGrix(uint16_t procedure, const google::protobuf::MessageLite &request,
                           google::protobuf::MessageLite *reply, bool toMaster);
  // The status field of a location-server reply for the procedures whose
  // status the tiering loop reads; 0 for the others.
  static int GetGrixReplyStatus(uint16_t procedure, const google::protobuf::MessageLite &reply);
  // The status of a gateway reply (procedures 2, 4 and 10); 0 for others.
  static int GetBraskGwReplyStatus(uint16_t procedure, const google::protobuf::MessageLite &reply);
  // Erasure coding of the container's volume: *isEc and, when it is set,
  // *props. 0 or an error number.
  int GetEcPropsForCid(uint32_t cid, uint8_t *isEc, VolumeEcProps *props);
  // The binding to the gateway of the container's volume, or null with
  // *error set.
  RpcBinding *GetBraskGwBindingForCid(uint32_t cid, int *error);
  // Gets the reply data of a gateway request.
  using BraskGwDataCallback = void (*)(void *context, const char *data, uint64_t length);
  // One request (program 38) to the gateway of the volume of `fid`, sent
  // again on a renewed binding after a transport error (25 tries, 5 s
  // apart) or status 19. Reply data goes to `callback`, else into `buffer`
  // (at most `length` bytes). 0, the reply status, an RPC error or the
  // error of the gateway lookup.
  int SendReqToBraskGw(const fs::FidMsg &fid, uint16_t procedure,
                       const google::protobuf::MessageLite &request,
                       google::protobuf::MessageLite *reply, uint64_t length, void *buffer,
                       BraskGwDataCallback callback, void *context);
  // Where the reply data of a gateway request goes: into `buffers`, or
  // into the buffers `sizer` chooses once the reply message is parsed and
  // the data's length known. Data longer than the buffers fails the
  // request at once with 22.
  struct GatewayReplyData {
    std::vector<iovec> buffers;
    void (*sizer)(void *sizerData, uint64_t pending, std::vector<iovec> *buffers) = nullptr;
    void *sizerData = nullptr;
  };
  int SendReqToBraskGw(const fs::FidMsg &fid, uint16_t procedure,
                       const google::protobuf::MessageLite &request,
                       google::protobuf::MessageLite *reply, const GatewayReplyData &data);
  VolumeTierInfoCache &TierInfo() { return tierInfo_; }

  // ---- POSIX client or NFS server registration (master location server) ----
  // Registers with the host name of "<home>/hostname" and, for fsid 0, an
  // fsid made from "<home>/hostid". 0 (with *notRegistered set when the
  // server did not admit the client), 22 (host-name path too long), 2 (no
  // host name or host id) or the RPC error or reply status.
  int RegisterPosixClient(const char *mountPath, int kind, uint64_t *fsid, int *notRegistered,
                          bool nfsServer, const char *home);
  // One heartbeat; *reregister is set when the server asks to register
  // again, *out2 gets the reply's number. 0 or the RPC error or status.
  // In NFS-server mode it reports the held virtual-IP state and, once
  // answered with status 0, empties it.
  int PosixClientHeartbeat(uint64_t fsid, int *reregister, bool nfsServer, uint32_t *out2);
  // The virtual-IP monitor's state an NFS server reports in its heartbeats
  // (empty until its monitor hands one over).
  void HoldVirtualIps(const fs::VirtualIPMonitorResponse &state);
  fs::VirtualIPMonitorResponse HeldVirtualIps();
  int HandleServerCommands(
      const google::protobuf::RepeatedPtrField<fs::grix::FileServerCommand> &commands,
      const fs::Key *key, int *reregister);
  // The first line of a host-name file into a 256-byte buffer; 0 or -1.
  static int ReadHostNameFile(const char *path, char *buffer);

  // ---- State ----
  fs::IPType GetIpType() const;
  int AddressKinds() const { return addressKinds_.load(); }
  bool hardMount() const { return hardMount_.load(); }
  // The hard mount the retry loops follow (the same as hardMount()).
  bool HardMountNow() const { return hardMount_.load(); }
  void SetHardMount(bool on) { hardMount_.store(on); }
  const std::string &clusterName() const { return clusterName_; }
  std::string Topology();
  bool entriesChanged() const { return entriesChanged_.load(); }
  static void SetExpirySeconds(uint32_t seconds);

  // Diagnostics (ERROR lines of module Cidcache).
  void DumpEntry(uint32_t cid);

  // ---- Debug and inspection (debug_access.cpp); nothing is sent ----
  // Statuses: 0 done, 2 no such container or row.
  void GetCidInfo(uint32_t cid, fs::GetCidInfoResponse *reply);
  void RefreshCid(uint32_t cid, fs::ClientDebugResponse *reply);
  void SetServerInvalid(int64_t row, fs::ClientDebugResponse *reply);
  // Row 0: the master, the current and every location server.
  void GetGrixInfo(int64_t row, fs::GetGrixInfoResponse *reply);
  // Modification time of the unreachable location-server file (seconds),
  // 0 when it cannot be read.
  int64_t GetUnreachableFileMtime();
  void FillWriteGrixInfoCommand(fs::clustermetrics::ExecuteCommandRequest *request);

  // Compares the process's resident size with the memory thresholds set at
  // Init; raises or clears the alarm, ends the process above the highest.
  void CheckMemoryUsage() { memory_.Check(); }
  MemoryMonitor &Memory() { return memory_; }

  // The cache's records (cid_cache_types.h).
  struct Entry;
  struct ServerRow;
  struct Waiter;
  struct VolumeNameEntry;
  struct SnapNode;

 private:
  // The index walk of a move; true when no binding is usable (*reread: the
  // clusters file should be read again).
  bool AdvanceGrixIndex(RpcBinding *failed, int *numTries, bool master, bool invalidate,
                        bool *reread);
  friend class CidCacheTestPeer;
  friend class VolumeTierInfoCache;  // credentials of its location-server requests
  struct GrixBindingInfo {
    int32_t hostIndex = -1;
    uint64_t invalTimeMs = 0;
  };

  // Entry table (cache lock held).
  Entry *LookupEntryLocked(uint32_t cid);
  Entry *FindInBucketLocked(uint32_t cid);
  Entry *GetOrAllocEntry(uint32_t cid, bool *needsFill);
  Entry *LockAndGetEntry(uint32_t cid, bool *isNew, std::unique_lock<std::mutex> *lock);
  void RemoveAndDeleteUnlocked(Entry *entry);
  void UnlinkFromLru(Entry *entry);
  void AppendToLru(Entry *entry);
  void PushMostRecentLocked(Entry *entry);
  void AppendToLruTail(Entry *entry);
  void UnlinkFromBucket(Entry *entry);
  void ResetEntry(Entry *entry);
  bool IsExpired(const Entry &entry) const;
  void WakeEntryWaiters(Entry *entry);
  bool RowUsableLocked(uint16_t row) const;
  // Rows the server table has room for (in use included): 8, then grown by
  // 32 at a time as rows are added.
  int ServerTableSizeLocked() const;
  // Lock-free answers for known containers (hit_path.cpp).
  void NoteChangeLocked() { changeGeneration_.fetch_add(1, std::memory_order_release); }
  void PublishHitLocked(Entry *entry);
  bool FindHit(uint32_t cid, bool isUpd, int *serverRow, RpcBinding **binding);
  // Moves the entries hit without the lock to the most recently used end,
  // in the order of their hits.
  void ApplyLoggedHitsLocked();
  int RowOfBindingLocked(RpcBinding *binding) const;

  // Fill.
  Entry *AllocateAndFillEntry(uint32_t cid, bool isUpd, std::unique_lock<std::mutex> *lock,
                              int *error, bool wantGateway, bool quiet);
  int ContainerLookup(uint32_t cid, bool useMaster, bool isUpd, bool quiet,
                      fs::grix::ContainerInfo *info);
  bool ValidateContainerInfo(uint32_t cid, const fs::grix::ContainerInfo &info, bool needMaster);
  void PopulateEntry(Entry *entry, const fs::grix::ContainerInfo &info, const char *srcCluster,
                     bool checkPorts, const char *callerName);
  uint16_t PlaceServerLocked(const fs::Server &server, RpcBinding *const *bindings, int count,
                             const std::string &hostName, bool checkPorts, const char *callerName);
  void InvalidateServerRowsLocked(RpcBinding *const *bindings, int count);
  void UpdateServerGatewayInfo(uint16_t row, const fs::GatewayInfo &info,
                               RpcBinding *const *bindings, int count);
  void AttachGatewayLocked(uint32_t cid, uint16_t row, const fs::Server &server);
  // Replaces the failed gateway binding of the container's volume.
  int RenewBraskGwBinding(uint32_t cid, RpcBinding **binding);

  // Bindings of a file server.
  int GetBindingTo(uint32_t cid, const fs::Server &server, RpcBinding **bindings);
  // With DEBUG on: the server's counts and each port bucket.
  void LogServerBuckets(uint32_t cid, const fs::Server &server);
  RpcBinding *BindingFor(const fs::RpcBindingRequest &request);

  // Server choice.
  uint16_t ChooseServer(Entry *entry, bool isUpd);
  bool ShouldDropEntry(Entry *entry, bool isUpd, int row);
  bool HasRecentFailure(const Entry &entry, int position, int64_t now) const;
  RpcBinding *RowBindingFor(uint16_t row, uint32_t cid);
  void WaitBeforeRetry(Entry *entry, uint32_t cid, bool isUpd, int tries, bool failFast,
                       std::unique_lock<std::mutex> *lock, const char *function);
  // "binding: %s is being used for cid:%u" at DEBUG.
  void LogBindingUsed(RpcBinding *binding, uint32_t cid);

  // Location-server table.
  void InitGrixBindings(const std::vector<GrixHostEntry> &hosts);
  // The binding to one location server (its first 16 addresses).
  RpcBinding *GrixBindingForHost(const GrixHostEntry &host);
  void BuildGrixBindingsLocked(const std::vector<GrixHostEntry> &hosts);
  // The bindings of one host: its port and the additional ports after it
  // (known bindings skipped when asked); true when one was added.
  bool AddGrixHostBindingsLocked(const GrixHostEntry &host, bool skipKnown);
  // Additional ports of a location server from the unreachable file's
  // record of the cluster (0 without one).
  int GetNumAdditionalPorts();
  void ShuffleGrixBindingsLocked(int first, int count);
  RpcBinding *GetGrixBinding(bool master);
  void InvalidateGrixHostLocked(int slot);
  bool ShouldRereadGrixInfoLocked(bool intervalTest);
  bool RereadGrixInfo();
  int RefreshGrixInfo();
  int UpdateGrixInfoLocked(const fs::grix::ContainerRootLookupResponse &reply, int kinds);

  // Unreachable location-server file (unreachable_grixs.cpp).
  void SetUnreachableGrixFilePath();
  void RearrangeUnreachableGrixsLocked();
  // With DEBUG on: "grix %s at index %d" (or "Rearranged grix ...") per slot.
  void LogGrixBindingsLocked(bool rearranged);
  int PersistUnreachableGrixsLocked(const std::vector<GrixNodeRecord> &records,
                                    int additionalPorts);
  int GetClientClass(const fs::grix::ContainerRootLookupResponse &reply);
  void StartRereadIfIdle();
  int64_t ClusterConfMtime() const;

  // Volume names.
  static int VolumeNameBucket(const std::string &name);
  VolumeNameEntry *FindVolumeNameLocked(const std::string &name, const std::string *src);
  void RemoveVolumeNameEntryLocked(VolumeNameEntry *entry);
  int RootLookupLoop(const std::string &name, fs::grix::ContainerRootLookupRequest *request,
                     fs::grix::ContainerRootLookupResponse *reply, bool startup,
                     bool withGrixInfo, int linkType, bool wantMirror);

  // Debug records (cache lock, or location-server lock, held).
  void FillServerEntryInfoLocked(fs::ServerEntryInfo *info, uint16_t row);
  void FillGrixEntryInfoLocked(fs::GrixEntryInfo *info, int row);

  int AddCredentials(fs::CredentialsMsg *creds);
  bool IsKvStoreClient() const;
  PosixClientState &Posix();
  int LocalAddresses(IpAddr *out, int maximum) const;
  int PosixExchange(uint16_t procedure, const google::protobuf::MessageLite &request,
                    google::protobuf::MessageLite *reply, StatusOf statusOf,
                    const char *mountPath, const std::string &user, RpcBinding **used);
  void UpgradeToHardMountOn3();
  // Counts one more answer 3 or 119 of a request: true when a soft mount
  // has had kMaxTryAgainAnswers of them; never on a hard mount.
  bool SoftMountTryAgainSpent(int *answers) const {
    return !HardMountNow() && ++*answers >= kMaxTryAgainAnswers;
  }
  // numTries + 1 (held at 9 on a hard mount) and the back-off.
  void CappedGrixBackoff(int *numTries, const char *function, int line);
  // One location-server query loop of the volume queries (volume_queries.cpp).
  int RootLookupSend(const fs::grix::ContainerRootLookupRequest &request,
                     fs::grix::ContainerRootLookupResponse *reply, bool master, bool withGrixInfo,
                     RpcBinding **used);
  // Memory thresholds from NFS4_HEAPSIZE and the options (memory_usage.cpp).
  void InitMemoryThresholds();

  const std::string clusterName_;
  CidCacheClient *client_;
  CidCacheOptions options_;
  std::atomic<bool> hardMount_{false};
  std::atomic<bool> entriesChanged_{false};
  std::atomic<bool> volNamesChanged_{false};
  std::atomic<int> addressKinds_{1};
  std::atomic<int> invalidServerCount_{0};
  uint32_t randomValue_ = 0;
  uint64_t localAddressHash_ = 0;

  // Cache lock: entries, LRU list, buckets, server rows, the binding rows.
  std::mutex cacheLock_;
  std::vector<Entry> entries_;
  Entry *lruOld_ = nullptr;  // least recently used end
  Entry *lruNew_ = nullptr;  // most recently used end
  std::array<Entry *, kCidCacheBuckets> buckets_{};
  std::deque<ServerRow> rows_;  // row 0 unused
  std::unordered_map<RpcBinding *, uint16_t> bindingRow_;
  std::string topology_;
  int64_t topologyTime_ = 0;
  // Moved on (under the cache lock) by every change to entries or rows.
  std::atomic<uint64_t> changeGeneration_{0};
  CidHitTable hits_{kCidCacheEntries};
  CidHitLog hitLog_{kCidCacheEntries};

  // Volume-name lock (also fills the local-service slots).
  std::mutex volNameLock_;
  std::array<std::atomic<RpcBinding *>, kLocalServiceBindings> localServiceBindings_{};
  std::array<VolumeNameEntry *, kVolumeNameBuckets> volBuckets_{};

  // Volumes' tiering gateways and erasure coding.
  VolumeTierInfoCache tierInfo_{this};

  // Snapshot-map lock.
  std::mutex snapLock_;
  std::array<SnapNode *, kSnapMapBuckets> snapBuckets_{};
  int snapMapCount_ = 0;

  // Location-server lock and table.
  std::mutex grixLock_;
  std::condition_variable grixRefreshDone_;
  std::array<RpcBinding *, kGrixTabSz> grixBindings_{};
  std::array<GrixBindingInfo, kGrixTabSz> grixBindingInfo_{};
  std::vector<GrixHostEntry> grixHosts_;
  std::atomic<int> numGrixBindings_{0};  // read without the lock on hits
  int curGrix_ = 0;
  int masterGrixIdx_ = -1;
  uint16_t grixHostCounter_ = 0;
  int numAdditionalPorts_ = 0;
  bool rereadingGrixInfo_ = false;
  bool grixRefreshing_ = false;
  std::thread::id grixRefresher_;
  uint64_t lastGrixRefreshMs_ = 0;
  uint32_t lastGrixConfCheck_ = 0;
  uint32_t lastGrixReread_ = 0;
  int64_t grixConfMtime_ = -1;

  // Registration and heartbeat state, made on first use.
  std::once_flag posixOnce_;
  std::unique_ptr<PosixClientState> posix_;
  // Unreachable location-server file (its path is fixed at start).
  std::string unreachableGrixFile_;
  int64_t unreachableFileMtime_ = 0;
  MemoryMonitor memory_;
};

}  // namespace tesk
