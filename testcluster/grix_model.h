// What the simulated location servers know: file servers, containers with
// their replicas and master, volumes with their root containers, groups,
// the client topology, and which location server is master. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tesk {
namespace testcluster {

struct SimFileServer {
  uint64_t id = 0;
  std::string address;  // dotted quad
  uint16_t port = 0;
  std::string hostname;
  std::string topology;
  bool reachable = true;  // false: listed among the container's unreachable servers
  // The tiering gateway the server's record names (0: none), told to
  // lookups that ask for it: its address and one port per address group.
  uint64_t gwid = 0;
  std::string gw_address;
  std::vector<uint16_t> gw_ports;
};

struct SimContainer {
  uint32_t cid = 0;
  int32_t volid = 0;
  uint64_t master = 0;             // server id; 0: no master
  std::vector<uint64_t> replicas;  // server ids, master included
  bool snapshot = false;
  int32_t rwvolid = 0;
  uint32_t mirrorcid = 0;
};

struct SimVolume {
  std::string name;
  int32_t volid = 0;
  uint32_t rootcid = 0;
  bool mirror = false;
  bool mounted = true;
  uint64_t quotaMb = 0;  // 0: no quota
  uint64_t usedMb = 0;
  // The entry of the parent volume the volume is mounted at (cid 0: none
  // told, as for the cluster's root volume).
  uint32_t mountCid = 0, mountCinum = 0, mountUniq = 0;
};

// The tiering gateway of a volume the location servers tell of
// (procedure 260), and whether the volume's tier is erasure coded.
struct SimVolumeTier {
  uint64_t gwid = 0;  // 0: the volume has no gateway
  std::string gw_address;
  uint16_t gw_port = 0;
  bool ec = false;
  uint64_t ec_stripe_mb = 0;
  // What the volume's properties (procedure 17) tell of its tier: the tier
  // id (0: none) and, when `ec_layout` is set, the erasure-coding columns,
  // stripe depth and wire security (left out of the reply otherwise).
  uint32_t tier_id = 0;
  bool ec_layout = false;
  int32_t data_columns = 0;
  int32_t parity_columns = 0;
  int32_t local_parity_columns = 0;
  int32_t stripe_depth_mb = 0;
  bool wire_security = true;
};

// A POSIX client or NFS server registered with the location server.
struct SimRegistrant {
  uint64_t fsid = 0;
  std::string hostname;
  std::string mountpath;
  bool nfs = false;
  uint32_t heartbeats = 0;
};

struct SimGrixEndpoint {
  std::string address;
  uint16_t port = 0;
  bool reachable = true;  // false: listed last and among the unreachable ones
};

// One cluster of the cluster group the location servers tell of, in the
// group list and to registrants.
struct SimClusterGroupEntry {
  std::string name;
  std::string hostText;                 // sent as the host text
  std::vector<SimGrixEndpoint> nodes;   // one address each
  std::string encodedTicket;            // empty: none
  std::string trustStore;               // empty: none
};

class SimStore;

class GrixModel {
 public:
  // Keeps servers, containers, volumes and snapshots in `store` from now
  // on, replacing what it holds with what the store holds (before the
  // servers start).
  void Persist(SimStore *store);
  void AddFileServer(const SimFileServer &server);
  void AddContainer(const SimContainer &container);
  void AddVolume(const SimVolume &volume);
  void AddGroup(const std::string &name, uint32_t gid);

  bool FindContainer(uint32_t cid, SimContainer *out) const;
  // Whether the server at `address:port` holds a replica of `cid`; true
  // for a container the location servers do not know, or whose replicas
  // name no known server (nothing tells otherwise).
  bool ServesContainer(uint32_t cid, const std::string &address, uint16_t port) const;
  bool FindFileServer(uint64_t id, SimFileServer *out) const;
  bool FindVolume(const std::string &name, SimVolume *out) const;
  bool FindVolumeById(int32_t volid, SimVolume *out) const;
  bool FindGroup(const std::string &name, uint32_t *gid) const;
  bool FindGroupName(uint32_t gid, std::string *name) const;
  // Volume tiers; an unknown volume is false.
  void SetVolumeTier(int32_t volid, const SimVolumeTier &tier);
  bool FindVolumeTier(int32_t volid, SimVolumeTier *out) const;
  // The meta-volume path a tier lookup (procedure 244) tells of a tier.
  void SetTierPath(uint32_t tierId, const std::string &path);
  bool FindTierPath(uint32_t tierId, std::string *out) const;
  // Snapshots by id; removing one that is not there is false.
  void AddSnapshot(int32_t snapshotId);
  bool RemoveSnapshot(int32_t snapshotId);
  bool HasSnapshot(int32_t snapshotId) const;
  // Marks volume `name` mounted (at the entry {cid, cinum, uniq} of its
  // parent volume when `at` gives three numbers) or not; false for an
  // unknown volume.
  bool SetVolumeMounted(const std::string &name, bool mounted, const uint32_t *at = nullptr);
  // Whether a file server still answers, as its heartbeats tell a real
  // location server (unset: none answers).
  using ServerProbe = std::function<bool(const SimFileServer &server)>;
  void SetServerProbe(ServerProbe probe);
  // A client reported the server of `cid` at `address:port` failed. One that
  // still answers stays (`*alive` true, the record unchanged); one that does
  // not leaves the replicas until it answers again and, when it was master,
  // the next replica becomes master. The record after; false for an unknown
  // container.
  bool FailServer(uint32_t cid, const std::string &address, uint16_t port, SimContainer *out,
                  bool *alive);
  // Servers taken out of containers that answer again are replicas again,
  // and master of a container left without one.
  void ReadmitAnswering();

  // Location servers: their endpoints (set when the cluster starts) and the
  // index of the master.
  void SetGrixEndpoints(const std::vector<SimGrixEndpoint> &endpoints);
  std::vector<SimGrixEndpoint> GrixEndpoints() const;
  void SetMasterGrix(int index);
  // Location servers tell clients that server `index` is (un)reachable.
  void SetGrixReachable(int index, bool reachable);
  int MasterGrix() const;

  // The topology the location servers tell clients.
  void SetClientTopology(const std::string &topology);
  std::string ClientTopology() const;
  void SetZkConnectString(const std::string &text);
  void SetClusterGroup(const std::vector<SimClusterGroupEntry> &group);
  void AddClusterGroupEntry(const SimClusterGroupEntry &entry);
  // Capacity and use in MiB the cluster information tells (-1: left out).
  void SetClusterSpace(int64_t capacityMb, int64_t usedMb);
  // Until SetClusterSpace, the cluster tells `capacityMb` and the bytes
  // `usedBytes` gives, rounded up to whole MiB.
  void SetDefaultSpace(int64_t capacityMb, std::function<uint64_t()> usedBytes);
  void ClusterSpace(int64_t *capacityMb, int64_t *usedMb) const;
  std::vector<SimClusterGroupEntry> ClusterGroup() const;
  std::string ZkConnectString() const;

  // Registration and heartbeat of POSIX clients and NFS servers.
  void SetPosixAdmission(bool admit);
  bool PosixAdmission() const;
  // The next registration or heartbeat answer carries these commands.
  void QueueServerCommand(int32_t work);
  std::vector<int32_t> TakeServerCommands();
  void AddExternalNfsServer(const std::string &name, const std::string &ips);
  std::vector<std::pair<std::string, std::string>> ExternalNfsServers() const;
  void Register(const SimRegistrant &registrant);
  // Counts a heartbeat of `fsid`; false for an fsid never registered.
  bool Heartbeat(uint64_t fsid, uint32_t *count);
  bool FindRegistrant(uint64_t fsid, SimRegistrant *out) const;
  // Heartbeat answers to registrants carry this RDMA mark (unset: none).
  void SetRdmaAllowed(int allowed);  // -1 unset, 0 or 1
  int RdmaAllowed() const;

 private:
  // Write-through to the store (grix_model_persist.cpp), under the lock,
  // inside the store's change.
  void SaveServerLocked(uint64_t id);
  void SaveContainerLocked(uint32_t cid);
  void SaveVolumeLocked(const std::string &name);
  void SaveTakenOutLocked(uint32_t cid, uint64_t server);
  void SaveSnapshotLocked(int32_t snapshotId);

  SimStore *store_ = nullptr;  // null: memory only
  mutable std::mutex mutex_;
  std::map<uint64_t, SimFileServer> servers_;
  std::map<uint32_t, SimContainer> containers_;
  ServerProbe probe_;
  std::vector<std::pair<uint32_t, uint64_t>> taken_out_;  // (cid, server id)
  std::map<std::string, SimVolume> volumes_;
  std::map<int32_t, SimVolumeTier> tiers_;
  std::map<uint32_t, std::string> tierPaths_;
  int rdma_allowed_ = -1;
  std::map<std::string, uint32_t> groups_;
  std::set<int32_t> snapshots_;
  std::vector<SimGrixEndpoint> grix_;
  int master_grix_ = 0;
  std::string topology_;
  std::string zk_;
  bool admit_posix_ = true;
  std::vector<int32_t> commands_;
  std::vector<std::pair<std::string, std::string>> ext_nfs_;
  std::map<uint64_t, SimRegistrant> registrants_;
  std::vector<SimClusterGroupEntry> group_;
  int64_t capacity_mb_ = -1;
  int64_t used_mb_ = -1;
  std::function<uint64_t()> used_bytes_;
};

}  // namespace testcluster
}  // namespace tesk
